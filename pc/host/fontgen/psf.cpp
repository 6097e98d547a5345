#include "pc/host/fontgen/psf.h"

#include <cstdio>
#include <map>

#include "pc/core/cp437.h"

namespace pc::fontgen {
namespace {

uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

// Decodes one UTF-8 sequence at `at`; returns its length, 0 when malformed.
size_t DecodeUtf8(const std::vector<uint8_t>& d, size_t at, char32_t& cp) {
  uint8_t b = d[at];
  size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || at + n > d.size()) return 0;
  cp = n == 1 ? b : b & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((d[at + i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (d[at + i] & 0x3F);
  }
  return n;
}

}  // namespace

bool Cp437FromPsf(const std::vector<uint8_t>& d, std::array<Glyph, 256>& out, std::string* error) {
  size_t glyphs = 0, height = 0, width = 0, bytesPerGlyph = 0, header = 0;
  bool psf2 = false, hasTable = false;
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
    glyphs = (d[2] & 0x01) != 0 ? 512 : 256;
    hasTable = (d[2] & 0x06) != 0;
    height = bytesPerGlyph = d[3];
    width = 8;
    header = 4;
  } else if (d.size() >= 32 && Le32(d, 0) == 0x864AB572u) {
    psf2 = true;
    header = Le32(d, 8);
    hasTable = (Le32(d, 12) & 1) != 0;
    glyphs = Le32(d, 16);
    bytesPerGlyph = Le32(d, 20);
    height = Le32(d, 24);
    width = Le32(d, 28);
  } else {
    *error = "not a PSF console font";
    return false;
  }
  if (width != 8 || height != 16 || bytesPerGlyph != 16) {
    *error = "the font is " + std::to_string(width) + "x" + std::to_string(height) + ", not 8x16";
    return false;
  }
  size_t tableAt = header + glyphs * bytesPerGlyph;
  if (glyphs < 256 || tableAt > d.size()) {
    *error = "the font file is truncated or has fewer than 256 glyphs";
    return false;
  }

  // Unicode -> glyph index, first mapping wins. PSF1 entries are 16-bit words ending in FFFFh
  // (FFFEh starts a sequence); PSF2 entries are UTF-8 ending in FFh (FEh starts a sequence).
  std::map<char32_t, size_t> byCodePoint;
  if (hasTable) {
    size_t at = tableAt;
    for (size_t g = 0; g < glyphs && at < d.size();) {
      bool inSequence = false;
      if (psf2) {
        uint8_t b = d[at];
        if (b == 0xFF) {
          ++g;
          ++at;
          continue;
        }
        if (b == 0xFE) {
          inSequence = true;
          ++at;
        }
        while (at < d.size() && d[at] != 0xFF && d[at] != 0xFE) {
          char32_t cp = 0;
          size_t n = DecodeUtf8(d, at, cp);
          if (n == 0) {
            *error = "malformed Unicode table";
            return false;
          }
          if (!inSequence) byCodePoint.emplace(cp, g);
          at += n;
        }
      } else {
        if (at + 2 > d.size()) break;
        uint16_t w = static_cast<uint16_t>(d[at] | d[at + 1] << 8);
        at += 2;
        if (w == 0xFFFF) {
          ++g;
          continue;
        }
        if (w == 0xFFFE) {
          // A sequence runs to the entry's end: skip it.
          while (at + 2 <= d.size() && (d[at] | d[at + 1] << 8) != 0xFFFF) at += 2;
          continue;
        }
        byCodePoint.emplace(w, g);
      }
    }
  }

  for (int c = 0; c < 256; ++c) {
    size_t g = static_cast<size_t>(c);
    if (hasTable) {
      auto it = byCodePoint.find(Cp437ToUnicode(static_cast<uint8_t>(c)));
      if (it == byCodePoint.end() && c == 0) it = byCodePoint.find(0);
      if (it == byCodePoint.end()) {
        char text[80];
        std::snprintf(text, sizeof text, "no glyph for code page 437 character %02Xh (U+%04X)", c,
                      static_cast<unsigned>(Cp437ToUnicode(static_cast<uint8_t>(c))));
        *error = text;
        return false;
      }
      g = it->second;
    }
    const uint8_t* src = d.data() + header + g * bytesPerGlyph;
    for (int row = 0; row < 16; ++row) out[c][row] = src[row];
  }
  return true;
}

}  // namespace pc::fontgen
