// Code page 437, the PC's character set, as Unicode: the glyph each byte shows on the text screen
// (the control range 00h-1Fh and 7Fh included, as the VGA character generator draws them).
#pragma once
#include <cstdint>
#include <string>

namespace pc {

char32_t Cp437ToUnicode(uint8_t c);
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace pc
