#include <gtest/gtest.h>

#include "pc/devices/sb/card.h"

namespace kirvel::test {
namespace {

using pc::CardSpec;

TEST(CardSpec, ParsesTypesAndResources) {
  struct Case {
    const char* text;
    CardSpec expected;
  } cases[] = {
      {"sb16", {CardSpec::kSb16, 0x220, 7, 1, 5}},
      {"none", {CardSpec::kNone, 0x220, 7, 1, 5}},
      {"sb1", {CardSpec::kSb1, 0x220, 7, 1, 5}},
      {"SBPro", {CardSpec::kSbPro, 0x220, 7, 1, 5}},
      {"sb2:240", {CardSpec::kSb2, 0x240, 7, 1, 5}},
      {"sb16:280:10:3:7", {CardSpec::kSb16, 0x280, 10, 3, 7}},
      {"sb16:210h:2:0:6", {CardSpec::kSb16, 0x210, 2, 0, 6}},
      {"sbpro:220:5", {CardSpec::kSbPro, 0x220, 5, 1, 5}},
  };
  for (const Case& c : cases) {
    std::string error;
    auto cardSpec = pc::ParseCardSpec(c.text, &error);
    ASSERT_TRUE(cardSpec.has_value()) << c.text << ": " << error;
    EXPECT_EQ(*cardSpec, c.expected) << c.text;
  }
}

TEST(CardSpec, RejectsWhatNoCardCanBe) {
  for (const char* text :
       {"", "sb3", "sb16:200", "sb16:290", "sb16:225", "sb16:22x", "sb16:220:3", "sb16:220:9", "sb16:220:7:2",
        "sb16:220:7:1:4", "sb16:220:7:1:5:1", "none:220", "sb16::7", "sb16:220:07x"}) {
    std::string error;
    EXPECT_FALSE(pc::ParseCardSpec(text, &error).has_value()) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(CardSpec, BlasterValueOfEachCard) {
  struct Case {
    const char* cardSpec;
    const char* blaster;
  } cases[] = {
      {"sb1", "A220 I7 D1 T1"},
      {"sb2", "A220 I7 D1 T3"},
      {"sbpro", "A220 I7 D1 T4"},
      {"sb16", "A220 I7 D1 H5 T6"},
      {"sb16:240:5:3:6", "A240 I5 D3 H6 T6"},
      {"sbpro:280:10:0", "A280 I10 D0 T4"},
      {"none", ""},
  };
  for (const Case& c : cases) {
    auto cardSpec = pc::ParseCardSpec(c.cardSpec, nullptr);
    ASSERT_TRUE(cardSpec.has_value()) << c.cardSpec;
    EXPECT_EQ(pc::BlasterFor(*cardSpec), c.blaster) << c.cardSpec;
  }
}

}  // namespace
}  // namespace kirvel::test
