// The text mode's character generator: 256 glyphs of 8x16 pixels in code page 437 order, taken at
// build time from a Debian console font (console-data's default8x16, the VGA ROM's shapes).
#pragma once
#include <cstdint>

namespace pc {

constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 16;

extern const uint8_t kFont8x16[256][16];  // rows top to bottom, bit 7 the leftmost pixel
extern const char kFontSource[];          // the font file it was made from

}  // namespace pc
