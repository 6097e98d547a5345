// An std::ostream that writes through a C stream (stdout, stderr): in order with everything else
// written there, and without the standard stream objects, whose set-up before main would cost
// every start of a program (a lone --version most of all).
#pragma once
#include <cstdio>
#include <ostream>
#include <streambuf>

namespace pc {

class StdioBuffer : public std::streambuf {
 public:
  explicit StdioBuffer(FILE* file) : file_(file) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return std::fputc(traits_type::to_char_type(c), file_) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<size_t>(n), file_));
  }
  int sync() override { return std::fflush(file_) == 0 ? 0 : -1; }

 private:
  FILE* file_;
};

class StdioStream : private StdioBuffer, public std::ostream {
 public:
  explicit StdioStream(FILE* file) : StdioBuffer(file), std::ostream(static_cast<StdioBuffer*>(this)) {}
};

}  // namespace pc
