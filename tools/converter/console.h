// Console text, keys and parameters as KESTRIN uses them.
#pragma once
#include <cstdint>

namespace kestrin {

void Write(const char* text);
void WriteChar(char c);
void WriteLn(const char* text);
void ClearLine();      // blanks from the cursor to the end of the line; the cursor stays
char ReadKeyChar();    // waits for a key, no echo; 0 for an extended key
uint16_t ParamCount();
void ParamStr(uint16_t index, char* out, uint16_t size);  // ASCIIZ, cut to size - 1

}  // namespace kestrin
