// The SB16's own transfers: Bxh/Cxh with their mode byte, the 16-bit channel or the 8-bit one
// when mixer 81h selects no 16-bit channel, the 16-bit interrupt and its acknowledgement.
#include <gtest/gtest.h>

#include "tests/sb/sb_driver.h"

namespace kirvel::test {
namespace {

using pc::CardSpec;
using pc::kMicrosecond;

TEST(Sb16, SixteenBitStereoSignedOverTheSixteenBitChannel) {
  Card c(CardSpec::kSb16);
  const auto data = Pattern(8192, 13);
  ASSERT_TRUE(c.Start(data, 0x0F));
  c.Write({0x41, 0x56, 0x22});         // 22050 Hz
  ProgramDma(5, kBuffer, 4096, true);  // 4096 words
  c.Write({0xB6, 0x30, 0xFF, 0x07});   // auto-init, FIFO, stereo signed, 2048 samples a block
  const uint64_t start = c.Now();
  // 1024 frames a block at 22050 Hz
  const uint64_t block = 1024 * pc::kSecond / 22050;
  c.Advance(4 * block + 100 * kMicrosecond);
  ASSERT_EQ(c.irqs.times.size(), 4u);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_NEAR(static_cast<double>(c.irqs.times[i] - start), static_cast<double>((i + 1) * block), 1000.0);
  EXPECT_EQ(c.out.chunks.front().format, (pc::AudioFormat{22050, 2, 16, true}));
  const auto played = c.out.Bytes();
  ASSERT_GE(played.size(), 16384u);
  EXPECT_EQ(std::vector<uint8_t>(played.begin(), played.begin() + 16384), Repeat(data, 16384));
  // Mixer 82h showed the 16-bit interrupt; reading 0Eh does not acknowledge it, 0Fh does.
  Out8(0x21, 0xFF);  // keep the next interrupt from being taken
  c.Advance(block);
  EXPECT_EQ(c.MixerRead(0x82) & 0x03, 0x02);
  In8(c.P(0x0E));
  EXPECT_EQ(c.MixerRead(0x82) & 0x03, 0x02);
  In8(c.P(0x0F));
  EXPECT_EQ(c.MixerRead(0x82) & 0x03, 0x00);
}

TEST(Sb16, SixteenBitSamplesGoOverTheEightBitChannelWhen81hSelectsNone) {
  Card c(CardSpec::kSb16);
  const auto data = Pattern(8192, 5);
  const uint8_t saved = c.MixerRead(0x81);
  EXPECT_EQ(saved, 0x22);  // DMA 1 and 5
  c.MixerWrite(0x81, saved & 0x0F);
  ASSERT_TRUE(c.Start(data, 0x0F));
  c.Write({0x41, 0x2A, 0xED});  // 10989 Hz
  ProgramDma(1, kBuffer, 8192, true);
  c.Write({0xB6, 0x00, 0xFF, 0x07});  // 16-bit mono unsigned, 2048 samples: 4096 bytes a block
  const uint64_t start = c.Now();
  const uint64_t block = 2048 * pc::kSecond / 10989;
  c.Advance(3 * block + 100 * kMicrosecond);
  ASSERT_EQ(c.irqs.times.size(), 3u);
  EXPECT_NEAR(static_cast<double>(c.irqs.times[0] - start), block, 1000.0);
  EXPECT_EQ(c.out.chunks.front().format, (pc::AudioFormat{10989, 1, 16, false}));
  const auto played = c.out.Bytes();
  ASSERT_GE(played.size(), 3u * 4096);
  EXPECT_EQ(std::vector<uint8_t>(played.begin(), played.begin() + 3 * 4096), Repeat(data, 3 * 4096));
  EXPECT_EQ(c.machine.dma().CurrentCount(5), 0u);  // the 16-bit channel was never touched
}

// Cxh: 8-bit signed mono, the 8-bit interrupt; a Cxh sent while the transfer runs sets up the
// next block instead of restarting; DAh ends auto-init after the current block.
TEST(Sb16, EightBitSignedQueuedBlocksAndExitAutoInit) {
  Card c(CardSpec::kSb16);
  const auto data = Pattern(4000, 3);
  ASSERT_TRUE(c.Start(data));
  c.Write({0x40, 156});  // 10000 Hz
  ProgramDma(1, kBuffer, 4000, true);
  c.Write({0xC6, 0x10, 0xE7, 0x03});  // 1000 samples
  const uint64_t start = c.Now();
  c.Advance(50 * pc::kMillisecond);
  c.Write({0xC6, 0x10, 0xF3, 0x01});  // the next block: 500 samples
  c.Advance(100 * pc::kMillisecond);  // block 1 ends at 100 ms, block 2 at 150 ms
  c.Write(0xDA);
  c.Advance(200 * pc::kMillisecond);
  ASSERT_EQ(c.irqs.times.size(), 3u);
  const uint64_t ms = pc::kMillisecond;
  EXPECT_NEAR(static_cast<double>(c.irqs.times[0] - start), 100.0 * ms, 5000.0);
  EXPECT_NEAR(static_cast<double>(c.irqs.times[1] - start), 150.0 * ms, 5000.0);
  EXPECT_NEAR(static_cast<double>(c.irqs.times[2] - start), 200.0 * ms, 5000.0);
  EXPECT_EQ(c.out.chunks.front().format, (pc::AudioFormat{10000, 1, 8, true}));
  EXPECT_EQ(c.out.Bytes(), Repeat(data, 2000));
  // Idle now: FBh reports no transfer.
  c.Write(0xFB);
  EXPECT_EQ(c.Read().value_or(0xFF) & 0x0F, 0x00);
}

}  // namespace
}  // namespace kirvel::test
