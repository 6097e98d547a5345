#include "pc/host/font.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "pc/core/cp437.h"
#include "pc/host/fontgen/psf.h"

namespace kirvel::test {
namespace {

using pc::fontgen::Glyph;

int Ink(const uint8_t* glyph) {
  int n = 0;
  for (int row = 0; row < 16; ++row) n += std::popcount(glyph[row]);
  return n;
}

TEST(Font, BuiltFontHasCodePage437Shapes) {
  EXPECT_EQ(Ink(pc::kFont8x16[0x00]), 0);
  EXPECT_EQ(Ink(pc::kFont8x16[0x20]), 0);
  EXPECT_EQ(Ink(pc::kFont8x16[0xDB]), 128) << "full block";
  // Lower half block: ink only in the bottom rows; upper half block the opposite.
  for (int row = 0; row < 16; ++row) {
    EXPECT_EQ(pc::kFont8x16[0xDC][row] != 0, pc::kFont8x16[0xDF][row] == 0) << "row " << row;
  }
  // Light, medium and dark shade get denser in that order.
  EXPECT_LT(Ink(pc::kFont8x16[0xB0]), Ink(pc::kFont8x16[0xB1]));
  EXPECT_LT(Ink(pc::kFont8x16[0xB1]), Ink(pc::kFont8x16[0xB2]));
  // The horizontal box line runs the whole width on some row, and the vertical one on every row.
  bool fullRow = false;
  for (int row = 0; row < 16; ++row) fullRow |= pc::kFont8x16[0xC4][row] == 0xFF;
  EXPECT_TRUE(fullRow);
  for (int row = 0; row < 16; ++row) EXPECT_NE(pc::kFont8x16[0xB3][row], 0) << "row " << row;
  // Letters are distinct glyphs with ink (a Latin-1 ordered font would fail the 80h-FFh checks).
  EXPECT_GT(Ink(pc::kFont8x16['A']), 10);
  EXPECT_NE(std::vector<uint8_t>(pc::kFont8x16['A'], pc::kFont8x16['A'] + 16),
            std::vector<uint8_t>(pc::kFont8x16['B'], pc::kFont8x16['B'] + 16));
}

TEST(Font, Cp437AsUtf8) {
  std::string s;
  for (uint8_t c : std::initializer_list<uint8_t>{0x41, 0x01, 0xB0, 0xC4, 0xE1, 0x7F, 0xFF})
    pc::AppendUtf8(s, pc::Cp437ToUnicode(c));
  EXPECT_EQ(s, "A☺░─ß⌂\u00A0");
}

// A PSF2 font of `glyphs` glyphs, glyph g filled with byte g, and a Unicode table from `table`
// (one string of UTF-8 per glyph; "\xFE" inside starts a sequence).
std::vector<uint8_t> Psf2(uint32_t glyphs, const std::vector<std::string>& table, uint32_t height = 16) {
  std::vector<uint8_t> d;
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  le32(0x864AB572);
  le32(0);
  le32(32);
  le32(table.empty() ? 0 : 1);
  le32(glyphs);
  le32(height);
  le32(height);
  le32(8);
  for (uint32_t g = 0; g < glyphs; ++g) d.insert(d.end(), height, static_cast<uint8_t>(g));
  for (const std::string& entry : table) {
    d.insert(d.end(), entry.begin(), entry.end());
    d.push_back(0xFF);
  }
  return d;
}

TEST(Font, GlyphsAreFoundThroughTheUnicodeTable) {
  // 300 glyphs in reverse order: glyph 299 - c holds character c; glyph 299 also carries a
  // sequence for U+0041 that must not count as 'A'.
  std::vector<std::string> table(300);
  for (int c = 0; c < 256; ++c) {
    std::string utf8;
    pc::AppendUtf8(utf8, pc::Cp437ToUnicode(static_cast<uint8_t>(c)));
    table[299 - c] = utf8;
  }
  table[299] +=
      "\xFE"
      "A\xCC\x81";
  std::array<Glyph, 256> out;
  std::string error;
  ASSERT_TRUE(pc::fontgen::Cp437FromPsf(Psf2(300, table), out, &error)) << error;
  for (int c : {0x01, 0x20, 0x41, 0xB0, 0xFF}) EXPECT_EQ(out[c][7], static_cast<uint8_t>(299 - c)) << c;
  EXPECT_EQ(out[0x00], out[0x20]) << "00h shows as a blank";
}

TEST(Font, Psf1WithTableAndWithout) {
  // PSF1, 256 glyphs, with a table mapping glyph g to character 255 - g.
  std::vector<uint8_t> d = {0x36, 0x04, 0x02, 16};
  for (int g = 0; g < 256; ++g) d.insert(d.end(), 16, static_cast<uint8_t>(g));
  std::vector<uint8_t> plain = d;
  plain[2] = 0;  // no table: taken as code page 437 order
  for (int g = 0; g < 256; ++g) {
    char32_t cp = pc::Cp437ToUnicode(static_cast<uint8_t>(255 - g));
    d.push_back(static_cast<uint8_t>(cp));
    d.push_back(static_cast<uint8_t>(cp >> 8));
    d.push_back(0xFF);
    d.push_back(0xFF);
  }
  std::array<Glyph, 256> out;
  std::string error;
  ASSERT_TRUE(pc::fontgen::Cp437FromPsf(d, out, &error)) << error;
  EXPECT_EQ(out[0x41][0], 255 - 0x41);
  ASSERT_TRUE(pc::fontgen::Cp437FromPsf(plain, out, &error)) << error;
  EXPECT_EQ(out[0x41][0], 0x41);
}

TEST(Font, RejectsUnsuitableFonts) {
  std::vector<std::string> partial(256, "a");  // every glyph claims 'a' only
  std::vector<uint8_t> truncated = Psf2(256, {});
  truncated.resize(100);
  struct Case {
    const char* what;
    std::vector<uint8_t> font;
    const char* message;
  } cases[] = {
      {"garbage", {1, 2, 3, 4, 5}, "not a PSF"},
      {"8x14", Psf2(256, {}, 14), "not 8x16"},
      {"missing characters", Psf2(256, partial), "no glyph for code page 437 character 00h"},
      {"truncated", truncated, "truncated"},
  };
  for (const Case& c : cases) {
    std::array<Glyph, 256> out;
    std::string error;
    EXPECT_FALSE(pc::fontgen::Cp437FromPsf(c.font, out, &error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
}  // namespace kirvel::test
