#include <gtest/gtest.h>

#include "tests/sb/sb_driver.h"

namespace kirvel::test {
namespace {

using pc::CardSpec;
using pc::kMicrosecond;
using pc::kMillisecond;

constexpr CardSpec::Type kAllTypes[] = {CardSpec::kSb1, CardSpec::kSb2, CardSpec::kSbPro, CardSpec::kSb16};

TEST(DspReset, AnswersAaAbout100MicrosecondsAfterTheResetEnds) {
  for (CardSpec::Type type : kAllTypes) {
    Card c(type);
    Out8(c.P(6), 1);
    EXPECT_TRUE(c.Busy()) << type;
    Out8(c.P(6), 0);
    const uint64_t fell = c.Now();
    uint64_t seen = 0;
    for (int i = 0; i < 1000 && seen == 0; ++i) {
      if (c.DataReady()) seen = c.Now();
    }
    ASSERT_NE(seen, 0u) << type;
    EXPECT_GE(seen - fell, 100 * pc::kMicrosecond) << type;
    EXPECT_LE(seen - fell, 103 * pc::kMicrosecond) << type;
    EXPECT_EQ(In8(c.P(0x0A)), 0xAA) << type;
    EXPECT_FALSE(c.DataReady()) << type;
    EXPECT_FALSE(c.Busy()) << type;
    // A second pulse before the first was answered: one AAh, 100 us after the second.
    Out8(c.P(6), 1);
    Out8(c.P(6), 0);
    c.Advance(50 * kMicrosecond);
    Out8(c.P(6), 1);
    c.Advance(80 * kMicrosecond);
    EXPECT_FALSE(c.DataReady()) << type;
    Out8(c.P(6), 0);
    c.Advance(97 * kMicrosecond);
    EXPECT_FALSE(c.DataReady()) << type;  // this read ends at 98 us
    c.Advance(3 * kMicrosecond);
    EXPECT_EQ(c.Read(1), 0xAA) << type;
    EXPECT_FALSE(c.DataReady()) << type;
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

// The write latch: busy for a moment after each byte; the read buffer repeats its last byte when
// empty; the unused status bits read as each generation shows them.
TEST(DspPorts, BusyAndDataBits) {
  for (CardSpec::Type type : kAllTypes) {
    Card c(type);
    ASSERT_TRUE(c.Reset());
    const uint8_t idle = type == CardSpec::kSb16 ? 0x7F : 0x2A;
    EXPECT_EQ(In8(c.P(0x0C)), idle);
    EXPECT_EQ(In8(c.P(0x0E)), idle);
    Out8(c.P(0x0C), 0xE1);
    EXPECT_EQ(In8(c.P(0x0C)), idle | 0x80);  // the DSP is still taking the byte
    c.Advance(3 * kMicrosecond);
    EXPECT_EQ(In8(c.P(0x0C)), idle);
    EXPECT_EQ(In8(c.P(0x0E)), idle | 0x80);
    c.Read();
    c.Read();
    EXPECT_FALSE(c.DataReady());
    EXPECT_EQ(In8(c.P(0x0A)), c.card->DspVersion() & 0xFF) << type;  // repeats the last byte read
    EXPECT_EQ(In8(c.P(0x06)), 0xFF);
  }
}

// The DSP puts its answers out one at a time through a one-byte latch. While a further byte
// waits to go there it takes no command; with the last one in the latch it does.
TEST(DspPorts, CommandWaitsWhileAnswersAreUnread) {
  Card c(CardSpec::kSb16);
  ASSERT_TRUE(c.Reset());
  c.Write(0xE1);
  Out8(c.P(0x0C), 0xE4);  // the minor version byte still waits: stays in the write latch
  c.Advance(10 * kMicrosecond);
  EXPECT_TRUE(c.Busy());
  c.Read();
  c.Advance(3 * kMicrosecond);
  EXPECT_FALSE(c.Busy());  // taken, with the minor byte still unread
  c.Write(0x5A);           // E4h's argument
  c.Write(0xE8);
  EXPECT_EQ(c.Read(), c.card->DspVersion() & 0xFF);
  EXPECT_EQ(c.Read(), 0x5A);
  // A second byte written while the first still waits replaces it.
  c.Write(0xE1);
  Out8(c.P(0x0C), 0xE4);
  Out8(c.P(0x0C), 0xE8);
  c.Read();
  c.Read();
  EXPECT_EQ(c.Read(), 0x5A);  // E8h's answer: the test register was not written
  // After a reset the DSP takes commands with AAh still unread.
  Out8(c.P(0x06), 1);
  Out8(c.P(0x06), 0);
  c.Advance(200 * kMicrosecond);
  c.Write(0xE1);
  EXPECT_EQ(c.Read(), 0xAA);
  EXPECT_EQ(c.Read(), c.card->DspVersion() >> 8);
}

// What a reset keeps and what it clears.
TEST(DspReset, ParametersAfterReset) {
  for (CardSpec::Type type : {CardSpec::kSb2, CardSpec::kSbPro, CardSpec::kSb16}) {
    Card c(type);
    ASSERT_TRUE(c.Reset());
    c.Write({0xD1, 0xE4, 0x77});
    ASSERT_TRUE(c.Reset());
    c.Write(0xD8);
    EXPECT_EQ(c.Read(), 0x00) << type;  // speaker off
    if (type != CardSpec::kSb2) {
      c.Write(0xE8);
      EXPECT_EQ(c.Read(), 0x77) << type;  // the test register survives
    }
    // A reset in the middle of a transfer ends it and takes back its interrupt.
    ProgramDma(1, kBuffer, 100, true);
    c.Write({0x48, 9, 0, 0x1C});
    c.Advance(5 * kMillisecond);
    EXPECT_TRUE(c.card->IrqAsserted());
    ASSERT_TRUE(c.Reset());
    EXPECT_FALSE(c.card->IrqAsserted());
    const size_t chunks = c.out.chunks.size();
    c.Advance(5 * kMillisecond);
    EXPECT_FALSE(c.card->IrqAsserted());
    EXPECT_EQ(c.out.chunks.size(), chunks);
  }
}

// 2.01 and 3.02 leave high-speed mode through a reset that keeps the parameters; a reset from
// normal mode restores the defaults (time constant 9Ch: 10000 Hz).
TEST(DspReset, HighSpeedResetKeepsTheParameters) {
  for (bool highSpeed : {false, true}) {
    Card c(CardSpec::kSbPro);
    ASSERT_TRUE(c.Reset());
    c.Write({0xD1, 0x40, 0xEA});
    ProgramDma(1, kBuffer, 100, true);
    c.Write({0x48, 99, 0, static_cast<uint8_t>(highSpeed ? 0x90 : 0x1C)});
    c.Advance(kMillisecond);
    ASSERT_TRUE(c.Reset());
    c.Write(0xD8);
    EXPECT_EQ(c.Read(), highSpeed ? 0xFF : 0x00);
    const size_t from = c.out.chunks.size();
    c.Write({0x48, 99, 0, 0x14, 99, 0});
    c.Advance(20 * kMillisecond);
    if (highSpeed) {
      ASSERT_GT(c.out.chunks.size(), from);
      EXPECT_EQ(c.out.chunks[from].format.rateHz, 45455u);
    } else {
      EXPECT_EQ(c.out.chunks.size(), from);  // speaker off after a cold reset: nothing heard
    }
  }
}

// FBh, FCh and FDh on 4.05 answer from the state the previous commands left.
TEST(DspStatus, AnswersAfterACommand) {
  struct Case {
    std::vector<uint8_t> before;
    int reads;  // answer bytes of `before` to read first
    uint8_t fd, fb, fc;
  } cases[] = {
      {{0x10, 0x80}, 0, 0x10, 0x00, 0x00},
      {{0x20}, 1, 0x20, 0x00, 0x00},
      {{0xE1}, 2, 0xE1, 0x00, 0x00},
      {{0x43}, 0, 0x43, 0x00, 0x00},        // an unused opcode still counts
      {{0xD1}, 0, 0xD1, 0x10, 0x00},        // speaker flag
      {{0x40, 0xA5}, 0, 0x40, 0x80, 0x00},  // a rate value below F8h
      {{0x40, 0xF8}, 0, 0x40, 0x00, 0x00},
      {{0x41, 0xAC, 0x44}, 0, 0x41, 0x80, 0x00},
      {{0xC6, 0x00, 0xFF, 0x00}, 0, 0xC6, 0x01, 0x06},  // 8-bit output, running, auto-init
      {{0xC6, 0x00, 0xFF, 0x00, 0xD0}, 0, 0xD0, 0x01, 0x04},
      {{0xC6, 0x00, 0xFF, 0x00, 0xDA}, 0, 0xDA, 0x01, 0x02},
      {{0xBE, 0x10, 0xFF, 0x00}, 0, 0xBE, 0x08, 0x18},  // 16-bit input
      {{0xB0, 0x10, 0xFF, 0x00}, 0, 0xB0, 0x04, 0x08},  // 16-bit single-cycle output
      {{0x4F, 0x10, 0x00}, 0, 0x4F, 0x40, 0x00},        // the DSP timer
  };
  for (const Case& k : cases) {
    Card c(CardSpec::kSb16);
    ASSERT_TRUE(c.Reset());
    for (uint8_t b : k.before) c.Write(b);
    for (int i = 0; i < k.reads; ++i) c.Read();
    c.Write(0xFD);
    EXPECT_EQ(c.Read(), k.fd) << std::hex << int(k.before[0]);
    c.Write(0xFB);
    EXPECT_EQ(c.Read(), k.fb) << std::hex << int(k.before[0]);
    c.Write(0xFC);
    EXPECT_EQ(c.Read(), k.fc) << std::hex << int(k.before[0]);
  }
}

// E2h: the DSP sends one byte by DMA, worked out from two seeds that a reset restores.
TEST(DspCommands, DmaIdentificationWritesItsByteThroughTheChannel) {
  for (CardSpec::Type type : {CardSpec::kSbPro, CardSpec::kSb16}) {
    Card c(type);
    ASSERT_TRUE(c.Reset());
    const uint32_t at = 0x30000;
    const uint8_t expected[] = {0x40, 0xE5, 0x40};  // AAh + (00h ^ 96h); then + (00h ^ A5h); reset
    for (int i = 0; i < 3; ++i) {
      if (i == 2) {
        ASSERT_TRUE(c.Reset());
      }
      c.machine.memory().Write8(at, 0x00);
      ProgramDma(1, at, 1, false, false);
      c.Write({0xE2, 0x00});
      c.Advance(10 * kMicrosecond);
      EXPECT_EQ(c.machine.memory().Read8(at), expected[i]) << type << " " << i;
      EXPECT_FALSE(c.card->IrqAsserted());
      EXPECT_FALSE(c.DataReady());
    }
    // With its channel masked the DSP waits, request line up, and writes when it is unmasked.
    Out8(0x0A, 0x05);
    c.Write({0xE2, 0x11});
    c.Advance(10 * kMicrosecond);
    EXPECT_EQ(In8(0x08) & 0x20, 0x20);
    EXPECT_EQ(c.machine.memory().Read8(at), 0x40);
    ProgramDma(1, at, 1, false, false);
    EXPECT_EQ(c.machine.memory().Read8(at), static_cast<uint8_t>(0x40 + (0x11 ^ 0xA5)));
  }
}

// Pre-4.05 speaker off mutes the output while the transfer runs on; on 4.05 it only sets the
// flag. D0h/D4h pause and continue: no sound meanwhile, the interrupt comes that much later.
TEST(DspOutput, SpeakerAndPause) {
  for (CardSpec::Type type : {CardSpec::kSb2, CardSpec::kSb16}) {
    Card c(type);
    ASSERT_TRUE(c.Start(Pattern(1000)));
    c.Write({0x40, 156});  // speaker left off
    ProgramDma(1, kBuffer, 1000, true);
    c.Write({0x48, 0xE7, 0x03, 0x1C});
    const uint64_t start = c.Now();
    c.Advance(30 * kMillisecond);
    EXPECT_EQ(c.out.chunks.empty(), type != CardSpec::kSb16) << type;
    c.Write(0xD1);
    c.Advance(20 * kMillisecond);
    c.Write(0xD0);
    const size_t bytes = c.out.Bytes().size();
    c.Advance(30 * kMillisecond);
    EXPECT_EQ(c.out.Bytes().size(), bytes);
    EXPECT_TRUE(c.irqs.times.empty());
    const uint64_t paused = c.Now();
    c.Write(0xD4);
    const uint64_t pauseNs = c.Now() - paused + 30 * kMillisecond;
    c.Advance(80 * kMillisecond);
    ASSERT_EQ(c.irqs.times.size(), 1u) << type;
    EXPECT_NEAR(static_cast<double>(c.irqs.times[0] - start),
                100.0 * kMillisecond + static_cast<double>(pauseNs), 200.0 * kMicrosecond);
    // What was heard is the buffer in order, with nothing lost or repeated around the pause; the
    // muted card was heard from the speaker-on, 30 ms (300 bytes) in.
    const auto heard = c.out.Bytes();
    const auto data = Repeat(Pattern(1000), 2000);
    size_t from = 0;
    if (type != CardSpec::kSb16) {
      for (from = 295; from < 305; ++from) {
        if (std::equal(heard.begin(), heard.begin() + 16, data.begin() + from)) break;
      }
      ASSERT_LT(from, 305u);
    }
    ASSERT_GE(heard.size(), 1000u - from);
    EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + (1000 - from), data.begin() + from)) << type;
  }
}

// 10h: held levels from one write to the next, as a stream in the same sink.
TEST(DspOutput, DirectOutputLandsInTheStreamAtItsTiming) {
  Card c(CardSpec::kSb16);
  ASSERT_TRUE(c.Reset());
  const uint64_t t0 = c.Now();
  c.Write({0x10, 0x20});
  c.machine.AdvanceTo(t0 + 1 * kMillisecond);
  c.Write({0x10, 0xE0});
  c.machine.AdvanceTo(t0 + 2 * kMillisecond);
  c.Write({0x10, 0x80});
  ASSERT_FALSE(c.out.chunks.empty());
  EXPECT_EQ(c.out.chunks[0].format, (pc::AudioFormat{pc::kDirectOutputRateHz, 1, 8, false, true}));
  EXPECT_NEAR(static_cast<double>(c.out.chunks[0].startNs), static_cast<double>(t0), 5000.0);
  const auto s = c.out.Bytes();
  // About 44 frames of 20h, then about 44 of E0h.
  ASSERT_GE(s.size(), 86u);
  EXPECT_EQ(std::count(s.begin(), s.end(), 0x20), 44);
  EXPECT_NEAR(static_cast<double>(std::count(s.begin(), s.end(), 0xE0)), 44.0, 1.0);
  EXPECT_EQ(s.front(), 0x20);
  // The last level is held for 50 ms, then the stream ends: silence without further chunks.
  c.Advance(200 * kMillisecond);
  const auto all = c.out.Bytes();
  EXPECT_NEAR(static_cast<double>(std::count(all.begin(), all.end(), 0x80)), 2205.0, 1.0);
  EXPECT_EQ(all.size(), s.size() + 2205 - static_cast<size_t>(std::count(s.begin(), s.end(), 0x80)));
}

TEST(DspFaults, FaultSwitches) {
  pc::CardFaults f;
  f.versionDiffersSecondTime = true;
  {
    Card c(CardSpec::kSb16, {}, f);
    ASSERT_TRUE(c.Reset());
    c.Write(0xE1);
    auto a = c.Read(), b = c.Read();
    c.Write(0xE1);
    auto d = c.Read(), e = c.Read();
    EXPECT_EQ(*a, *d);
    EXPECT_NE(*b, *e);
  }
  f = {};
  f.endlessCopyright = true;
  {
    Card c(CardSpec::kSb16, {}, f);
    ASSERT_TRUE(c.Reset());
    c.Write(0xE3);
    std::string text;
    for (int i = 0; i < 500; ++i) text += static_cast<char>(c.Read(300).value_or(0));
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.substr(0, 10), "COPYRIGHT ");
    EXPECT_TRUE(c.Reset());  // a reset ends it
    EXPECT_FALSE(c.DataReady());
  }
  f = {};
  f.noResetAnswer = true;
  {
    Card c(CardSpec::kSbPro, {}, f);
    EXPECT_FALSE(c.Reset());
    EXPECT_TRUE(c.Busy());
  }
}

}  // namespace
}  // namespace kirvel::test
