// The Pro's stereo output through mixer register 0Eh and its left/right toggle.
#include <gtest/gtest.h>

#include "tests/sb/sb_driver.h"

namespace kirvel::test {
namespace {

using pc::CardSpec;

// Left bytes 10h.., right bytes F0h.. so the channels cannot be confused.
std::vector<uint8_t> StereoPattern(size_t frames) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i < frames; ++i) {
    v.push_back(static_cast<uint8_t>(0x10 + (i & 0x3F)));
    v.push_back(static_cast<uint8_t>(0xF0 - (i & 0x3F)));
  }
  return v;
}

void PlayOnce(Card& c, uint32_t at, uint32_t bytes) {
  const size_t before = c.irqs.times.size();
  ProgramDma(1, at, bytes, false);
  c.Write({0x48, static_cast<uint8_t>(bytes - 1), static_cast<uint8_t>((bytes - 1) >> 8), 0x91});
  for (int i = 0; i < 100 && c.irqs.times.size() == before; ++i) c.Advance(pc::kMillisecond);
}

std::vector<uint8_t> Frames(const Recorder& r, size_t from) {
  std::vector<uint8_t> all;
  for (size_t i = from; i < r.chunks.size(); ++i) {
    EXPECT_EQ(r.chunks[i].format, (pc::AudioFormat{21739, 2, 8, false}));
    all.insert(all.end(), r.chunks[i].data.begin(), r.chunks[i].data.end());
  }
  return all;
}

TEST(ProStereo, TheDocumentedStartGivesLeftOnTheLeft) {
  Card c(CardSpec::kSbPro);
  const auto data = StereoPattern(500);
  ASSERT_TRUE(c.Start(data));
  c.Write({0xD1, 0x40, 233});  // 22050 Hz stereo: 43478 bytes/s, 21739 frames/s
  c.MixerWrite(0x0E, c.MixerRead(0x0E) | 0x22);
  EXPECT_EQ(c.MixerRead(0x0E), 0x33);
  c.Write({0x10, 0x80});  // the driver's silent direct byte before the transfer
  PlayOnce(c, kBuffer, 1000);
  ASSERT_EQ(c.irqs.times.size(), 1u);
  EXPECT_EQ(Frames(c.out, 0), data);
}

// The toggle is not reset by a new transfer: after an odd-length transfer the next one starts
// on the right DAC. The stereo switch or a direct byte puts it back on the left.
TEST(ProStereo, OddLengthTransferSwapsTheNextUntilReArmed) {
  Card c(CardSpec::kSbPro);
  const auto data = StereoPattern(500);
  ASSERT_TRUE(c.Start(data));
  c.Write({0xD1, 0x40, 233});
  c.MixerWrite(0x0E, 0x02);
  PlayOnce(c, kBuffer, 3);  // L R L
  size_t from = c.out.chunks.size();
  PlayOnce(c, kBuffer, 1000);
  auto swapped = Frames(c.out, from);
  ASSERT_EQ(swapped.size(), 1000u);
  // The first byte goes right, beside the left byte the last transfer left on the left DAC; from
  // then on every left byte plays on the right and the other way round.
  EXPECT_EQ(swapped[0], data[2]);
  EXPECT_EQ(swapped[1], data[0]);
  EXPECT_EQ(swapped[2], data[1]);
  EXPECT_EQ(swapped[3], data[2]);

  for (int rearm = 0; rearm < 2; ++rearm) {
    PlayOnce(c, kBuffer, 3);
    if (rearm == 0) {
      c.MixerWrite(0x0E, 0x02);
    } else {
      c.Write({0x10, 0x80});
    }
    from = c.out.chunks.size();
    PlayOnce(c, kBuffer, 1000);
    EXPECT_EQ(Frames(c.out, from), data) << rearm;
  }
}

TEST(ProStereo, MonoWhenTheSwitchIsOff) {
  Card c(CardSpec::kSbPro);
  ASSERT_TRUE(c.Start(Pattern(100)));
  c.Write({0xD1, 0x40, 156});
  PlayOnce(c, kBuffer, 100);
  ASSERT_FALSE(c.out.chunks.empty());
  EXPECT_EQ(c.out.chunks[0].format, (pc::AudioFormat{10000, 1, 8, false}));
  EXPECT_EQ(c.out.Bytes(), Pattern(100));
}

}  // namespace
}  // namespace kirvel::test
