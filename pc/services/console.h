// What DOS programs write to the console, as tests and the host's terminal see it: captured in
// full, and mirrored to host streams (CP437 shown as UTF-8 for a terminal, or passed as bytes).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace pc {

// The UTF-8 text of a CP437 character as a terminal shows it. Line controls (07h bell, 08h
// backspace, 09h tab, 0Ah, 0Dh) stay controls; the other codes below 20h and 7Fh are the glyphs
// the text screen draws for them, so no byte can reach the terminal as an escape sequence.
const char* Cp437ToUtf8(uint8_t c);

class Console {
 public:
  Console(FILE* out, FILE* err, bool utf8) : Console(out, err, utf8, utf8) {}
  Console(FILE* out, FILE* err, bool utf8, bool errUtf8)
      : out_(out), err_(err), utf8_(utf8), errUtf8_(errUtf8) {}

  void Output(const uint8_t* bytes, size_t count);  // console output, handle 1
  void Error(const uint8_t* bytes, size_t count);   // handle 2
  // A message of the machine itself (host text, already UTF-8), to the error stream.
  void Note(const std::string& text);

  const std::string& output() const { return output_; }
  const std::string& error() const { return error_; }

 private:
  void Mirror(FILE* f, bool utf8, const uint8_t* bytes, size_t count);
  FILE* out_;
  FILE* err_;
  bool utf8_;
  bool errUtf8_;
  std::string output_;
  std::string error_;
};

}  // namespace pc
