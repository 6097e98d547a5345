// The text console of program code. Text goes out through DOS (a handle write to standard output,
// or standard error once chosen), so that the screen and everything watching DOS output see it;
// colours and clearing act on the text screen through the BIOS video service: the attribute
// applies to what is written after it. Keys come from the BIOS keyboard service, without echo.
#pragma once
#include <cstdint>

namespace platform::runtime {

// Colours 0 to 15 for text (16 and above add blinking), 0 to 7 for the background.
void TextColor(uint8_t color);
void TextBackground(uint8_t color);
uint8_t TextAttribute();                   // background in bits 4-6, text colour in 0-3, blink in 7
void ClrScr();                             // whole screen in the background colour, cursor top left
void ClrEol();                             // from the cursor to the end of its line; the cursor stays
void GotoXY(uint8_t column, uint8_t row);  // 1-based, as the programs count
uint8_t WhereX();
uint8_t WhereY();
// Whether the console's last text ended with a line end (or none came since ClrScr): also where
// the output goes to a file, which the cursor does not follow.
bool AtLineStart();

// Where console text goes: DOS handle 1 (standard output, the default) or 2 (standard error).
void SetConsoleHandle(uint16_t handle);

void Write(const char* text);
void WriteBytes(const char* text, uint16_t count);
void WriteChar(char c);
// Numbers right-aligned in `width` characters; a longer number is written whole.
void WriteInt(int32_t value, uint8_t width = 0);
void WriteUInt(uint32_t value, uint8_t width = 0);
void WriteHex(uint32_t value, uint8_t digits);  // zero-padded upper-case digits, no suffix
// Fixed notation with `decimals` decimals, right-aligned in `width`: (1.7, 3, 2) gives "1.70".
void WriteReal(double value, uint8_t width, uint8_t decimals);
void WriteLn();  // CR LF
void WriteLn(const char* text);

// Waits for a key and returns its character without echo; an extended key (arrows, function
// keys) returns 0 first and its scan code at the next call.
char ReadKey();
bool KeyPressed();  // a key waits (it stays for ReadKey)

}  // namespace platform::runtime
