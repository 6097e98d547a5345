#include "tools/converter/console.h"

#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/far.h"

namespace kestrin {

void WriteChar(char c) { dos::WriteChar(c); }
void Write(const char* text) {
  while (*text != 0) dos::WriteChar(*text++);
}
void WriteLn(const char* text) {
  Write(text);
  Write("\r\n");
}
void ClearLine() {
  uint8_t row = 0, column = 0;
  bios::GetCursor(row, column);
  if (column < 80) bios::WriteCharAttribute(' ', 7, static_cast<uint16_t>(80 - column));
}
char ReadKeyChar() { return static_cast<char>(bios::ReadKey() & 0xFF); }

namespace {
bool Blank(uint8_t c) { return c == ' ' || c == '\t'; }
}  // namespace

// Words of the command tail at PSP:80h, separated by blanks.
void ParamStr(uint16_t index, char* out, uint16_t size) {
  platform::FarPtr tail(dos::CurrentPsp(), 0x80);
  uint8_t length = platform::PeekByte(tail);
  uint16_t n = 0, word = 0;
  uint8_t i = 1;
  out[0] = 0;
  while (i <= length) {
    while (i <= length && Blank(platform::PeekByte(tail + i))) ++i;
    if (i > length) break;
    ++word;
    while (i <= length && !Blank(platform::PeekByte(tail + i))) {
      uint8_t c = platform::PeekByte(tail + i);
      if (c == '\r') { i = static_cast<uint8_t>(length + 1); break; }
      if (word == index && n + 1 < size) out[n++] = static_cast<char>(c);
      ++i;
    }
    if (word == index) break;
  }
  out[n] = 0;
}
uint16_t ParamCount() {
  platform::FarPtr tail(dos::CurrentPsp(), 0x80);
  uint8_t length = platform::PeekByte(tail);
  uint16_t words = 0;
  bool inWord = false;
  for (uint8_t i = 1; i <= length; ++i) {
    uint8_t c = platform::PeekByte(tail + i);
    if (c == '\r') break;
    if (Blank(c)) inWord = false;
    else if (!inWord) { inWord = true; ++words; }
  }
  return words;
}

}  // namespace kestrin
