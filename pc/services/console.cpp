/*
 * Keeps a full in-memory copy of the bytes a program writes and passes them on to host streams as
 * they arrive. Output and Error append to their capture first, then run the hook and hand over to
 * Mirror, which converts or copies the bytes and flushes. Note takes text that skips the
 * conversion, and relies on the line-start flag that Output maintains.
 */
#include "pc/services/console.h"

#include <unistd.h>

#include <cerrno>

#include "pc/core/cp437.h"

namespace pc {
namespace {

// Built from the shared code page 437 table on first use.
struct Utf8Table {
  char text[256][5];
  Utf8Table() : text{} {
    for (int c = 0; c < 256; ++c) {
      char32_t u = Cp437ToUnicode(static_cast<uint8_t>(c));
      if (c == 0x07 || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D) u = static_cast<char32_t>(c);
      std::string utf8;
      AppendUtf8(utf8, u);
      // At most four bytes go into a zeroed array of five, so each entry ends in a zero byte.
      utf8.copy(text[c], sizeof text[c] - 1);
    }
  }
};
}  // namespace

const char* Cp437ToUtf8(uint8_t c) {
  static const Utf8Table table;
  return table.text[c];
}

void Console::Mirror(FILE* f, bool utf8, const uint8_t* bytes, size_t count) {
  if (f == nullptr) return;
  if (utf8) {
    for (size_t i = 0; i < count; ++i) std::fputs(Cp437ToUtf8(bytes[i]), f);
  } else {
    std::fwrite(bytes, 1, count, f);
  }
  // Only the first failure on the output stream is kept. EIO stands in when errno is 0, because a
  // stored 0 means that nothing failed.
  if ((std::fflush(f) != 0 || std::ferror(f) != 0) && f == out_ && outFailure_ == 0)
    outFailure_ = errno != 0 ? errno : EIO;
}

void Console::Output(const uint8_t* bytes, size_t count) {
  output_.append(reinterpret_cast<const char*>(bytes), count);
  if (out_ != nullptr && count > 0) {
    if (beforeMirror_) beforeMirror_();
    Mirror(out_, utf8_, bytes, count);
    outAtLineStart_ = bytes[count - 1] == '\n' || bytes[count - 1] == '\r';
  }
}

void Console::Error(const uint8_t* bytes, size_t count) {
  error_.append(reinterpret_cast<const char*>(bytes), count);
  if (err_ != nullptr && count > 0 && beforeMirror_) beforeMirror_();
  Mirror(err_, errUtf8_, bytes, count);
}

void Console::Note(const std::string& text) {
  error_ += text;
  if (noteSink_) {
    noteSink_(text);
    return;
  }
  if (err_ != nullptr) {
    if (!outAtLineStart_ && out_ != nullptr && isatty(fileno(out_)) && isatty(fileno(err_))) {
      std::fputc('\n', err_);
      outAtLineStart_ = true;
    }
    std::fputs(text.c_str(), err_);
    std::fflush(err_);
  }
}

}  // namespace pc
