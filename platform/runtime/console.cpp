#include "platform/runtime/console.h"

#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/far.h"
#include "platform/program.h"
#include "platform/runtime/detail.h"
#include "platform/runtime/text.h"

namespace platform::runtime {
namespace {

// BIOS data area fields of the video state.
constexpr FarPtr kVideoMode(0x0040, 0x0049);
constexpr FarPtr kColumns(0x0040, 0x004A);
constexpr FarPtr kLastRow(0x0040, 0x0084);
constexpr uint8_t kDefaultAttribute = 0x07;  // light grey on black

DOS_STATE uint8_t attribute = kDefaultAttribute;
DOS_STATE uint16_t consoleHandle = dos::kStdout;
DOS_STATE bool scanPending = false;  // the second half of an extended key is due
DOS_STATE uint8_t pendingScan = 0;
DOS_STATE bool atLineStart = true;  // the last text written ended with a line end

bool TextMode() {
  uint8_t mode = PeekByte(kVideoMode);
  return mode <= 3 || mode == 7;
}
uint8_t Columns() {
  uint16_t n = PeekWord(kColumns);
  return n == 0 || n > 255 ? 80 : static_cast<uint8_t>(n);
}
uint8_t Rows() {
  uint8_t last = PeekByte(kLastRow);
  return last == 0 ? 25 : static_cast<uint8_t>(last + 1);
}

// The bytes that the console moves the cursor with instead of showing a glyph.
bool IsControl(char c) { return c == '\a' || c == '\b' || c == '\t' || c == '\n' || c == '\r'; }

void DosWrite(const char* text, uint16_t count) {
  uint16_t done = 0;
  dos::Write(consoleHandle, text, count, done);
}

// Writes `count` bytes. In text mode each run of visible characters first gets the current
// attribute painted under it, one screen row at a time, so the DOS output that follows (which
// keeps the cells' attributes) shows in the chosen colours.
void Emit(const char* text, uint16_t count) {
  detail::CheckBreak();
  if (count > 0) atLineStart = text[count - 1] == '\n';
  if (!TextMode()) {
    DosWrite(text, count);
    return;
  }
  uint16_t i = 0;
  while (i < count) {
    uint16_t j = i;
    if (IsControl(text[i])) {
      while (j < count && IsControl(text[j])) ++j;
      DosWrite(text + i, static_cast<uint16_t>(j - i));
      i = j;
      continue;
    }
    while (j < count && !IsControl(text[j])) ++j;
    while (i < j) {
      uint8_t row, column;
      bios::GetCursor(row, column);
      uint8_t columns = Columns();
      uint16_t room = column < columns ? static_cast<uint16_t>(columns - column) : 1;
      uint16_t chunk = static_cast<uint16_t>(j - i) < room ? static_cast<uint16_t>(j - i) : room;
      bios::WriteCharAttribute(' ', attribute, chunk);
      DosWrite(text + i, chunk);
      i = static_cast<uint16_t>(i + chunk);
    }
  }
}

}  // namespace

void TextColor(uint8_t color) {
  attribute = static_cast<uint8_t>((attribute & 0x70) | (color & 0x0F) | ((color & 0x10) << 3));
}
void TextBackground(uint8_t color) {
  attribute = static_cast<uint8_t>((attribute & 0x8F) | ((color & 0x07) << 4));
}
uint8_t TextAttribute() { return attribute; }

void ClrScr() {
  bios::ScrollUp(0, attribute, 0, 0, static_cast<uint8_t>(Rows() - 1), static_cast<uint8_t>(Columns() - 1));
  bios::SetCursor(0, 0);
  atLineStart = true;
}

bool AtLineStart() { return atLineStart; }

void ClrEol() {
  uint8_t row, column;
  bios::GetCursor(row, column);
  uint8_t columns = Columns();
  if (column < columns) bios::WriteCharAttribute(' ', attribute, static_cast<uint16_t>(columns - column));
}

void GotoXY(uint8_t column, uint8_t row) {
  if (column < 1 || row < 1 || column > Columns() || row > Rows()) return;
  bios::SetCursor(static_cast<uint8_t>(row - 1), static_cast<uint8_t>(column - 1));
}
uint8_t WhereX() {
  uint8_t row, column;
  bios::GetCursor(row, column);
  return static_cast<uint8_t>(column + 1);
}
uint8_t WhereY() {
  uint8_t row, column;
  bios::GetCursor(row, column);
  return static_cast<uint8_t>(row + 1);
}

void SetConsoleHandle(uint16_t handle) { consoleHandle = handle; }

void Write(const char* text) { Emit(text, Length(text)); }
void WriteBytes(const char* text, uint16_t count) { Emit(text, count); }
void WriteChar(char c) { Emit(&c, 1); }

namespace {
// A number field: blanks up to `width`, then the number (a field wider than the formatting
// buffer is padded here).
constexpr char kBlanks[] = "                ";
void EmitField(const char* text, uint8_t length, uint8_t width) {
  for (uint16_t pad = width > length ? static_cast<uint16_t>(width - length) : 0; pad > 0;) {
    uint16_t n = pad < sizeof kBlanks - 1 ? pad : static_cast<uint16_t>(sizeof kBlanks - 1);
    Emit(kBlanks, n);
    pad = static_cast<uint16_t>(pad - n);
  }
  Emit(text, length);
}
}  // namespace

void WriteInt(int32_t value, uint8_t width) {
  char text[kNumberTextSize];
  EmitField(text, FormatSigned(text, value), width);
}
void WriteUInt(uint32_t value, uint8_t width) {
  char text[kNumberTextSize];
  EmitField(text, FormatUnsigned(text, value), width);
}
void WriteHex(uint32_t value, uint8_t digits) {
  char text[kNumberTextSize];
  Emit(text, FormatHex(text, value, digits));
}
void WriteReal(double value, uint8_t width, uint8_t decimals) {
  char text[kNumberTextSize];
  EmitField(text, FormatReal(text, value, 0, decimals), width);
}

void WriteLn() { Emit("\r\n", 2); }
void WriteLn(const char* text) {
  Write(text);
  WriteLn();
}

char ReadKey() {
  detail::CheckBreak();
  if (scanPending) {
    scanPending = false;
    return static_cast<char>(pendingScan);
  }
  uint16_t key = bios::ReadKey();
  detail::CheckBreak();
  char c = static_cast<char>(key & 0xFF);
  if (c == '\0') {
    scanPending = true;
    pendingScan = static_cast<uint8_t>(key >> 8);
  }
  return c;
}

bool KeyPressed() {
  detail::CheckBreak();
  return scanPending || bios::KeyAvailable();
}

}  // namespace platform::runtime
