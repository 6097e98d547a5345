// Number formatting and the text helpers of the run time.
#include "platform/runtime/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kirvel::test {
namespace {

namespace rt = platform::runtime;

struct RealCase {
  double value;
  uint8_t width, decimals;
  const char* text;
};

TEST(FormatReal, WidthAndDecimals) {
  const RealCase cases[] = {
      {1.7, 3, 2, "1.70"},  // the version line: wider than the field, written whole
      {3.2, 4, 2, "3.20"},  // the tracker version
      {3.01, 4, 2, "3.01"},
      {3.2, 7, 2, "   3.20"},  // right-aligned
      {0.0, 0, 2, "0.00"},
      {0.05, 0, 1, "0.1"},  // half away from zero
      {0.125, 0, 2, "0.13"},
      {2.5, 0, 0, "3"},  // no decimals: no point
      {-0.5, 0, 0, "-1"},
      {-1.25, 6, 1, "  -1.3"},
      {-0.001, 0, 2, "0.00"},  // rounds to zero: no minus sign
      {0.5, 0, 3, "0.500"},
      {123456789.125, 0, 3, "123456789.125"},
      {4294967296.0, 0, 1, "4294967296.0"},  // past 32 bits
      {1.5, 0, 20, "1.500000000000000"},     // decimals capped at 15
      {1.5e20, 0, 2, "1.50E+20"},
      {9.999e19, 0, 1, "1.0E+20"},  // mantissa rounding carries into the exponent
      {-2e30, 0, 0, "-2E+30"},
  };
  for (const RealCase& c : cases) {
    char out[rt::kNumberTextSize];
    uint8_t n = rt::FormatReal(out, c.value, c.width, c.decimals);
    EXPECT_EQ(std::string(out), c.text) << c.value << ":" << int(c.width) << ":" << int(c.decimals);
    EXPECT_EQ(n, std::string(c.text).size());
  }
}

TEST(FormatReal, NotFinite) {
  char out[rt::kNumberTextSize];
  rt::FormatReal(out, std::numeric_limits<double>::quiet_NaN(), 5, 2);
  EXPECT_STREQ(out, "  NaN");
  rt::FormatReal(out, -std::numeric_limits<double>::infinity(), 0, 2);
  EXPECT_STREQ(out, "-Inf");
}

std::string Unsigned(uint32_t v, uint8_t width = 0) {
  char out[rt::kNumberTextSize];
  uint8_t n = rt::FormatUnsigned(out, v, width);
  EXPECT_EQ(n, std::string(out).size());
  return out;
}
std::string Signed(int32_t v, uint8_t width = 0) {
  char out[rt::kNumberTextSize];
  uint8_t n = rt::FormatSigned(out, v, width);
  EXPECT_EQ(n, std::string(out).size());
  return out;
}
std::string Hex(uint32_t v, uint8_t digits) {
  char out[rt::kNumberTextSize];
  rt::FormatHex(out, v, digits);
  return out;
}

TEST(FormatNumbers, IntegersRightAlignedInTheirWidth) {
  EXPECT_EQ(Unsigned(7, 3), "  7");
  EXPECT_EQ(Unsigned(1234, 2), "1234");
  EXPECT_EQ(Unsigned(4294967295u), "4294967295");
  EXPECT_EQ(Unsigned(1, 200).size(), rt::kNumberTextSize - 1u);  // width clamped to the buffer
  EXPECT_EQ(Signed(-42, 5), "  -42");
  EXPECT_EQ(Signed(std::numeric_limits<int32_t>::min()), "-2147483648");
  EXPECT_EQ(Signed(0), "0");
  EXPECT_EQ(Hex(0x2A, 2), "2A");
  EXPECT_EQ(Hex(0x1234ABCD, 2), "CD");
  EXPECT_EQ(Hex(0xE000, 4), "E000");
  EXPECT_EQ(Hex(0xDEADBEEF, 12), "DEADBEEF");
}

TEST(TextHelpers, CopyAppendCompare) {
  char buf[8];
  EXPECT_EQ(rt::CopyText(buf, "VELDRA.S3M", sizeof buf), 7);
  EXPECT_STREQ(buf, "VELDRA.");
  EXPECT_EQ(rt::CopyText(buf, "AB", sizeof buf), 2);
  EXPECT_EQ(rt::AppendText(buf, ".S3M", sizeof buf), 6);
  EXPECT_STREQ(buf, "AB.S3M");
  EXPECT_EQ(rt::AppendText(buf, "XYZ", sizeof buf), 7);
  EXPECT_STREQ(buf, "AB.S3MX");
  EXPECT_EQ(rt::Length(buf), 7);

  EXPECT_LT(rt::CompareText("ABC", "ABD"), 0);
  EXPECT_GT(rt::CompareText("ABC", "AB"), 0);
  EXPECT_EQ(rt::CompareTextNoCase("comspec", "COMSPEC"), 0);
  EXPECT_TRUE(rt::EqualTextNoCase("Mixer", "MIXER"));
  EXPECT_FALSE(rt::EqualText("Mixer", "MIXER"));
  EXPECT_TRUE(rt::StartsWithNoCase("dsp:10-1f", "DSP:"));
  EXPECT_FALSE(rt::StartsWithNoCase("DS", "DSP:"));

  char name[] = "song.s3m \x84";  // letters only: a CP437 byte stays
  rt::UpperCaseText(name);
  EXPECT_STREQ(name, "SONG.S3M \x84");
}

TEST(TextHelpers, MemoryCopiesOverlapBothWays) {
  char a[] = "abcdef";
  rt::CopyMemory(a + 1, a, 4);
  EXPECT_STREQ(a, "aabcdf");
  char b[] = "abcdef";
  rt::CopyMemory(b, b + 2, 4);
  EXPECT_STREQ(b, "cdefef");
  rt::FillMemory(b, 'x', 3);
  EXPECT_STREQ(b, "xxxfef");
  EXPECT_LT(rt::CompareMemory("ab\x01", "ab\xff", 3), 0);  // bytes compare unsigned
  EXPECT_EQ(rt::CompareMemory("abc", "abd", 2), 0);
}

}  // namespace
}  // namespace kirvel::test
