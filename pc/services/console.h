// What DOS programs write to the console, as tests and the host's terminal see it: captured in
// full, and mirrored to host streams (CP437 shown as UTF-8 for a terminal, or passed as bytes).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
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
  // A message of the machine itself (host text, already UTF-8), to the error stream; on a
  // terminal shared with the output, started on a line of its own when the program's last
  // output left the cursor behind a prompt.
  void Note(const std::string& text);

  // Host glue: called before the program's text is mirrored (to take a progress line away), and
  // where notes go instead of the error stream (held back while a screen is drawn there).
  void SetBeforeMirror(std::function<void()> before) { beforeMirror_ = std::move(before); }
  void SetNoteSink(std::function<void(const std::string&)> sink) { noteSink_ = std::move(sink); }
  // Whether the mirrored output stands at the start of a line (nothing written yet, or a line end
  // or carriage return last).
  bool OutAtLineStart() const { return outAtLineStart_; }
  // The errno of the first mirror write to the output stream that failed (a full disk); 0 while
  // every one went through.
  int OutFailure() const { return outFailure_; }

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
  bool outAtLineStart_ = true;
  int outFailure_ = 0;
  std::function<void()> beforeMirror_;
  std::function<void(const std::string&)> noteSink_;
};

}  // namespace pc
