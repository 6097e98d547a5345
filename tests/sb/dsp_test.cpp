#include <gtest/gtest.h>

#include "tests/sb/sb_driver.h"

namespace {

using pc::CardSpec;
using sbtest::Card;

constexpr CardSpec::Type kAllTypes[] = {CardSpec::kSb1, CardSpec::kSb2, CardSpec::kSbPro, CardSpec::kSb16};

TEST(DspReset, AnswersAaAbout100MicrosecondsAfterTheResetEnds) {
  for (CardSpec::Type type : kAllTypes) {
    Card c(type);
    sbtest::Out8(c.P(6), 1);
    EXPECT_TRUE(c.Busy()) << type;
    sbtest::Out8(c.P(6), 0);
    const uint64_t fell = c.Now();
    uint64_t seen = 0;
    for (int i = 0; i < 1000 && seen == 0; ++i) {
      if (c.DataReady()) seen = c.Now();
    }
    ASSERT_NE(seen, 0u) << type;
    EXPECT_GE(seen - fell, 100 * pc::kMicrosecond) << type;
    EXPECT_LE(seen - fell, 103 * pc::kMicrosecond) << type;
    EXPECT_EQ(sbtest::In8(c.P(0x0A)), 0xAA) << type;
    EXPECT_FALSE(c.DataReady()) << type;
    EXPECT_FALSE(c.Busy()) << type;
  }
}

TEST(DspReset, VersionOfEachGeneration) {
  const uint16_t expected[] = {0x0105, 0x0201, 0x0302, 0x0405};
  for (int i = 0; i < 4; ++i) {
    Card c(kAllTypes[i]);
    ASSERT_TRUE(c.Reset());
    c.Write(0xE1);
    auto major = c.Read(), minor = c.Read();
    ASSERT_TRUE(major && minor);
    EXPECT_EQ((*major << 8) | *minor, expected[i]);
  }
}

}  // namespace
