// Reads a Linux console font (PSF version 1 or 2, already decompressed) and picks, through its
// Unicode table, the glyph of every code page 437 character. Used at build time to turn a Debian
// console font into the text mode's character generator.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pc::fontgen {

using Glyph = std::array<uint8_t, 16>;  // 16 rows, bit 7 the leftmost pixel

// Fails unless the font is 8 pixels wide and 16 high and has a glyph for all 256 characters.
// A font without a Unicode table is taken to be in code page 437 order already.
bool Cp437FromPsf(const std::vector<uint8_t>& psf, std::array<Glyph, 256>& out, std::string* error);

}  // namespace pc::fontgen
