#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "tests/sb/sb_driver.h"

namespace kirvel::test {
namespace {

using pc::CardSpec;
using pc::kMicrosecond;
using pc::kMillisecond;

// 8-bit auto-initialised output as a driver starts it: DMA channel auto-initialised over the whole
// buffer, time constant, block size, 1Ch (or the high-speed 90h). The IRQ comes every block at
// block length / rate after the first sample, and the card plays the buffer byte for byte.
TEST(Transfer, AutoInit8BitInterruptsEveryBlockAndPlaysTheBuffer) {
  struct Case {
    CardSpec::Type type;
    uint8_t start;
  } cases[] = {{CardSpec::kSb2, 0x1C},
               {CardSpec::kSbPro, 0x1C},
               {CardSpec::kSbPro, 0x90},
               {CardSpec::kSb16, 0x1C},
               {CardSpec::kSb16, 0x90}};
  for (const Case& k : cases) {
    Card c(k.type);
    const auto data = Pattern(4096);
    ASSERT_TRUE(c.Start(data));
    c.Write({0xD1, 0x40, 131});  // speaker on; 8000 Hz: 125 us a byte
    ProgramDma(1, kBuffer, 4096, true);
    c.Write({0x48, 0xFF, 0x03});  // blocks of 1024 bytes
    c.Write(k.start);
    const uint64_t start = c.Now();
    c.Advance(5 * 1024 * 125 * kMicrosecond + 50 * kMicrosecond);
    ASSERT_EQ(c.irqs.times.size(), 5u) << k.type;
    for (size_t i = 0; i < c.irqs.times.size(); ++i) {
      EXPECT_EQ(c.irqs.times[i], start + (i + 1) * 1024 * 125 * kMicrosecond) << k.type << " block " << i;
    }
    const auto played = c.out.Bytes();
    ASSERT_GE(played.size(), 5u * 1024);
    EXPECT_EQ(std::vector<uint8_t>(played.begin(), played.begin() + 5 * 1024), Repeat(data, 5 * 1024))
        << k.type;
    EXPECT_EQ(c.out.chunks.front().startNs, start);
    EXPECT_EQ(c.out.chunks.front().format, (pc::AudioFormat{8000, 1, 8, false}));
  }
}

// Single-cycle: one interrupt when the block is done, then the DSP is idle. A DMA channel that
// reaches terminal count before the DSP's block ends starves the DSP: no interrupt, its request
// line stays up, and it goes on when the channel is programmed again.
TEST(Transfer, SingleCycleEndsAtItsBlockAndStarvesOnAnEmptyChannel) {
  for (CardSpec::Type type : {CardSpec::kSb1, CardSpec::kSb2, CardSpec::kSbPro, CardSpec::kSb16}) {
    Card c(type);
    const auto data = Pattern(1000);
    ASSERT_TRUE(c.Start(data));
    c.Write({0xD1, 0x40, 156});  // 10000 Hz
    ProgramDma(1, kBuffer, 1000, false);
    c.Write({0x14, 0xE7, 0x03});  // 1000 bytes
    const uint64_t start = c.Now();
    c.Advance(300 * pc::kMillisecond);
    ASSERT_EQ(c.irqs.times.size(), 1u) << type;
    EXPECT_EQ(c.irqs.times[0], start + 1000 * 100 * kMicrosecond) << type;
    EXPECT_EQ(c.out.Bytes(), data) << type;
    EXPECT_EQ(In8(0x08) & 0x22, 0x02) << type;  // terminal count on channel 1, no request

    // Now a DSP block of 1000 over a DMA pass of 400 bytes.
    ProgramDma(1, kBuffer, 400, false);
    c.Write({0x14, 0xE7, 0x03});
    c.Advance(300 * pc::kMillisecond);
    EXPECT_EQ(c.irqs.times.size(), 1u) << type;
    EXPECT_EQ(c.out.Bytes().size(), 1400u) << type;
    EXPECT_EQ(In8(0x08) & 0x20, 0x20) << type;  // the DSP's request is up
    ProgramDma(1, kBuffer, 600, false);
    const uint64_t resumed = c.Now();
    c.Advance(300 * pc::kMillisecond);
    ASSERT_EQ(c.irqs.times.size(), 2u) << type;
    EXPECT_NEAR(static_cast<double>(c.irqs.times[1] - resumed), 600 * 100 * kMicrosecond, 2 * kMicrosecond)
        << type;
    EXPECT_EQ(c.out.Bytes().size(), 2000u) << type;
    EXPECT_EQ(In8(0x08) & 0x20, 0x00) << type;
  }
}

// Direct output (10h) sounds while a transfer starves; when the channel is programmed again the
// transfer's sound follows the direct sound: the chunks reach the sinks in time order.
TEST(Transfer, DirectOutputDuringAStarvedTransferComesOutInTimeOrder) {
  Card c(CardSpec::kSb16);
  ASSERT_TRUE(c.Start(Pattern(1000)));
  c.Write({0xD1, 0x40, 156});  // 10000 Hz
  ProgramDma(1, kBuffer, 10, false);
  c.Write({0x14, 0xE7, 0x03});  // a block of 1000 over a DMA pass of 10 bytes: starves
  c.Advance(5 * pc::kMillisecond);
  for (uint8_t level : std::initializer_list<uint8_t>{0x20, 0x40, 0x60}) {
    c.Write({0x10, level});
    c.Advance(100 * kMicrosecond);
  }
  ProgramDma(1, kBuffer, 990, false);
  c.Advance(200 * pc::kMillisecond);
  ASSERT_GE(c.out.chunks.size(), 3u);
  for (size_t i = 1; i < c.out.chunks.size(); ++i) {
    EXPECT_GE(c.out.chunks[i].startNs, c.out.chunks[i - 1].startNs) << "chunk " << i;
  }
  EXPECT_EQ(c.irqs.times.size(), 1u);
}

// 2.01 and 3.02 in high-speed mode read no commands and hold the busy bit: 90h until a reset,
// 91h until its block has ended. 4.05 takes commands as usual.
TEST(Transfer, HighSpeedModeIgnoresCommandsUntilReset) {
  for (CardSpec::Type type : {CardSpec::kSb2, CardSpec::kSbPro, CardSpec::kSb16}) {
    const bool holds = type != CardSpec::kSb16;
    Card c(type);
    ASSERT_TRUE(c.Start());
    c.Write({0xD1, 0x40, 0xEA});  // 45454 Hz: 22 us a byte
    ProgramDma(1, kBuffer, 200, true);
    c.Write({0x48, 99, 0});
    c.Write(0x90);
    c.Advance(10 * pc::kMillisecond);
    EXPECT_EQ(c.Busy(), holds) << type;
    c.Write(0xE1, 100);
    EXPECT_EQ(c.Read(100).has_value(), !holds) << type;
    c.Read(100);
    c.Write(0xD0, 100);  // pause: ignored in high-speed mode
    const size_t irqs = c.irqs.times.size();
    c.Advance(10 * pc::kMillisecond);
    if (holds) {
      EXPECT_GT(c.irqs.times.size(), irqs + 3) << type;
    } else {
      EXPECT_EQ(c.irqs.times.size(), irqs) << type;
    }
    ASSERT_TRUE(c.Reset()) << type;
    EXPECT_FALSE(c.Busy());
    c.Write(0xE1);
    EXPECT_TRUE(c.Read().has_value()) << type;
    c.Read();

    // 91h: the mode ends with its block; a byte written meanwhile waits in the latch.
    ProgramDma(1, kBuffer, 100, false);
    c.Write({0x48, 99, 0});
    c.Write(0x91);
    c.Advance(100 * kMicrosecond);
    EXPECT_EQ(c.Busy(), holds) << type;
    Out8(c.P(0x0C), 0xE1);
    c.Advance(3 * pc::kMillisecond);
    EXPECT_FALSE(c.Busy()) << type;
    auto major = c.Read(100);
    ASSERT_TRUE(major.has_value()) << type;
    EXPECT_EQ(*major, c.card->DspVersion() >> 8);
  }
}

}  // namespace

namespace {

// Transfers other than plain output: the interrupt comes after the block's bytes at their byte
// rate (ADPCM bytes carry 2, 3 or 4 samples), 80h after its samples with no DMA at all, input
// writes the silent ADC's bytes into memory.
TEST(Transfer, AdpcmInputAndSilenceTiming) {
  struct Case {
    CardSpec::Type type;
    std::vector<uint8_t> command;
    uint32_t samplePeriods;  // to the interrupt, at 100 us each
    bool input;
    size_t heard;  // output samples
  } cases[] = {
      {CardSpec::kSb1, {0x80, 0x63, 0x00}, 100, false, 0},
      {CardSpec::kSb16, {0x80, 0x63, 0x00}, 100, false, 0},
      {CardSpec::kSb2, {0x74, 0x31, 0x00}, 100, false, 100},     // 50 bytes of 4-bit ADPCM
      {CardSpec::kSbPro, {0x75, 0x31, 0x00}, 100, false, 99},    // reference sample + 49 bytes
      {CardSpec::kSb1, {0x76, 0x31, 0x00}, 150, false, 150},     // "2.6-bit": 3 samples a byte
      {CardSpec::kSb2, {0x16, 0x31, 0x00}, 200, false, 200},     // 2-bit
      {CardSpec::kSb1, {0x24, 0x31, 0x00}, 50, true, 0},         // 50 bytes in
      {CardSpec::kSb16, {0xCC, 0x00, 0x31, 0x00}, 50, true, 0},  // Cxh input, 8-bit unsigned
  };
  for (const Case& k : cases) {
    Card c(k.type);
    const auto data = Pattern(50);
    ASSERT_TRUE(c.Start(data));
    c.Write({0xD1, 0x40, 156});
    ProgramDma(1, kBuffer, 50, false, !k.input);
    for (uint8_t b : k.command) c.Write(b);
    const uint64_t start = c.Now();
    c.Advance(50 * pc::kMillisecond);
    ASSERT_EQ(c.irqs.times.size(), 1u) << std::hex << int(k.command[0]);
    EXPECT_EQ(c.irqs.times[0] - start, k.samplePeriods * 100 * kMicrosecond) << std::hex << int(k.command[0]);
    EXPECT_EQ(c.out.Bytes().size(), k.heard) << std::hex << int(k.command[0]);
    if (k.input) {
      for (uint32_t i = 0; i < 50; ++i) ASSERT_EQ(c.machine.memory().Read8(kBuffer + i), 0x80);
    }
  }
}

}  // namespace

namespace {

// Time constant and rate: the byte period of a 100-byte single-cycle transfer and the rate the
// sink is told. 4.05 clamps its rates at 45454 Hz; older DSPs run as programmed.
TEST(Transfer, TimeConstantAndRate) {
  struct Case {
    CardSpec::Type type;
    std::vector<uint8_t> rate;
    uint64_t byteNs;
    uint32_t rateHz;
  } cases[] = {
      {CardSpec::kSb2, {0x40, 0xA5}, 91000, 10989},
      {CardSpec::kSb16, {0x40, 0xA5}, 91000, 10989},
      {CardSpec::kSbPro, {0x40, 0xF0}, 16000, 62500},
      {CardSpec::kSb16, {0x40, 0xF0}, 22000, 45455},
      {CardSpec::kSb16, {0x41, 0xB1, 0x8E}, 22000, 45454},
      {CardSpec::kSb16, {0x41, 0xBB, 0x80}, 22000, 45454},
      {CardSpec::kSb16, {0x41, 0x0B, 0xB8}, 200000, 5000},
      {CardSpec::kSb16, {0x42, 0x56, 0x22}, 45351, 22050},
  };
  for (const Case& k : cases) {
    Card c(k.type);
    ASSERT_TRUE(c.Start());
    c.Write(0xD1);
    for (uint8_t b : k.rate) c.Write(b);
    ProgramDma(1, kBuffer, 100, false);
    c.Write({0x14, 99, 0});
    const uint64_t start = c.Now();
    c.Advance(30 * pc::kMillisecond);
    ASSERT_EQ(c.irqs.times.size(), 1u);
    EXPECT_NEAR(static_cast<double>(c.irqs.times[0] - start), 100.0 * static_cast<double>(k.byteNs), 100.0)
        << std::hex << int(k.rate[1]);
    ASSERT_FALSE(c.out.chunks.empty());
    EXPECT_EQ(c.out.chunks[0].format.rateHz, k.rateHz) << std::hex << int(k.rate[1]);
  }
}

}  // namespace

namespace {

// The detection experiment: a one-byte high-speed single-cycle transfer (48h 00 00, 91h) from
// address 0 at 10000 Hz. Only the card's own channel gives it its byte and an interrupt 100 us
// later; on any other channel the DSP starves. DSP 1.xx has neither 48h nor 91h.
TEST(Transfer, OneByteTestTransferAnswersOnlyOnTheCardsChannel) {
  for (CardSpec::Type type : {CardSpec::kSb1, CardSpec::kSb2, CardSpec::kSbPro, CardSpec::kSb16}) {
    for (int ch : {0, 1, 3}) {
      CardSpec cardSpec;
      cardSpec.dma8 = 3;
      cardSpec.irq = 5;
      Card c(type, cardSpec);
      ASSERT_TRUE(c.Start());
      Out8(0x0F, 0xFF);
      c.Write({0x40, 156, 0xD1});
      ProgramDma(ch, 0, 1, false);
      c.Write({0x48, 0x00, 0x00, 0x91});
      const uint64_t start = c.Now();
      c.Advance(10 * pc::kMillisecond);
      const bool answers = type != CardSpec::kSb1 && ch == 3;
      ASSERT_EQ(c.irqs.times.size(), answers ? 1u : 0u) << type << " channel " << ch;
      if (answers) {
        EXPECT_EQ(c.irqs.times[0] - start, 100 * kMicrosecond);
      }
      EXPECT_TRUE(c.Reset());
    }
  }
}

}  // namespace

// Without a streaming sink the card hands its sound over when a program looks or the block
// ends; with one, every millisecond. The sound is the same either way, timing included, around
// a speaker-off and -on, the Pro's stereo switch, a masked and unmasked channel and a reset, each
// in the middle of a block.
namespace {
struct Streaming : Recorder {
  bool Streams() const override { return true; }
};

// The chunks as runs of back-to-back frames: (start, frames).
std::vector<std::pair<uint64_t, size_t>> Runs(const Recorder& r) {
  std::vector<std::pair<uint64_t, size_t>> runs;
  for (const auto& c : r.chunks) {
    const double frameNs = 1e9 / c.format.rateHz;
    if (!runs.empty()) {
      auto& [start, frames] = runs.back();
      const double end = static_cast<double>(start) + static_cast<double>(frames) * frameNs;
      if (std::abs(static_cast<double>(c.startNs) - end) < frameNs / 2) {
        frames += c.frames;
        continue;
      }
    }
    runs.emplace_back(c.startNs, c.frames);
  }
  return runs;
}
}  // namespace

TEST(Transfer, HeldBackSoundEqualsStreamedSound) {
  for (CardSpec::Type type : {CardSpec::kSb2, CardSpec::kSbPro, CardSpec::kSb16}) {
    Streaming streamed;
    Recorder held;
    for (Recorder* sink : {static_cast<Recorder*>(&streamed), &held}) {
      Card c(type);
      c.card->RemoveSink(&c.out);
      c.card->AddSink(sink);
      ASSERT_TRUE(c.Start(Pattern(4096)));
      c.Write({0xD1, 0x40, 131});  // 8000 Hz: 125 us a byte
      ProgramDma(1, kBuffer, 4096, true);
      c.Write({0x48, 0xFF, 0x03});  // blocks of 1024 bytes (128 ms)
      c.Write(0x1C);
      c.Advance(40 * kMillisecond);
      c.Write(0xD3);  // speaker off
      c.Advance(30 * kMillisecond);
      c.Write(0xD1);
      c.Advance(100 * kMillisecond);
      if (type == CardSpec::kSbPro) c.MixerWrite(0x0E, 0x02);  // stereo from here
      c.Advance(50 * kMillisecond);
      Out8(0x0A, 4 | 1);  // mask: the card starves
      c.Advance(20 * kMillisecond);
      Out8(0x0A, 1);
      c.Advance(77 * kMillisecond);
      Out8(c.P(0x06), 1);  // reset in the middle of a block
      c.Advance(kMillisecond);
      Out8(c.P(0x06), 0);
      c.Advance(10 * kMillisecond);
      c.card->RemoveSink(sink);
    }
    ASSERT_GT(streamed.Bytes().size(), 1500u) << type;
    EXPECT_EQ(held.Bytes(), streamed.Bytes()) << type;
    EXPECT_EQ(Runs(held), Runs(streamed)) << type;
    EXPECT_LT(held.chunks.size() * 4, streamed.chunks.size()) << type;
  }
}
}  // namespace kirvel::test
