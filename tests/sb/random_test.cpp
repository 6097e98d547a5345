// Random bytes at every port of every card type, every command with random arguments, random
// DMA set-ups and random waits: the card must neither crash nor hang, and a reset must always
// bring the DSP back.
#include <gtest/gtest.h>

#include <random>

#include "tests/sb/sb_driver.h"

namespace kirvel::test {
namespace {

using pc::CardSpec;

TEST(RandomAccess, ResetAlwaysBringsTheDspBack) {
  for (CardSpec::Type type : {CardSpec::kSb1, CardSpec::kSb2, CardSpec::kSbPro, CardSpec::kSb16}) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      std::mt19937 rng(seed * 7919 + type);
      auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
      Card c(type);
      c.Store(0x10000, Pattern(0x20000, static_cast<uint8_t>(seed)));
      Out8(0x21, 0xFF);  // nobody services the card's interrupts here
      for (int step = 0; step < 10000; ++step) {
        switch (pick(8)) {
          case 0:
          case 1: {  // a command with random argument bytes
            Out8(c.P(0x0C), static_cast<uint8_t>(pick(256)));
            for (uint32_t n = pick(4); n > 0; --n) Out8(c.P(0x0C), static_cast<uint8_t>(pick(256)));
            break;
          }
          case 2:
            Out8(c.P(static_cast<int>(pick(16))), static_cast<uint8_t>(pick(256)));
            break;
          case 3:
            In8(c.P(static_cast<int>(pick(16))));
            break;
          case 4:
            c.MixerWrite(static_cast<uint8_t>(pick(256)), static_cast<uint8_t>(pick(256)));
            break;
          case 5: {
            const int ch = static_cast<int>(pick(8));
            if (ch != 4) {
              ProgramDma(ch, 0x10000 + pick(0x10000), 1 + pick(3000), pick(2) != 0, pick(4) != 0);
            }
            break;
          }
          case 6:
            c.Advance(pick(2000) * pc::kMicrosecond);
            break;
          default:
            if (pick(8) == 0) c.Reset();
            break;
        }
      }
      ASSERT_TRUE(c.Reset()) << type << " seed " << seed;
      c.Write(0xE1);
      EXPECT_EQ(c.Read(), c.card->DspVersion() >> 8) << type << " seed " << seed;
    }
  }
}

}  // namespace
}  // namespace kirvel::test
