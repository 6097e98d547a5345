// DSP access and transfer programming, checked as port traces on the emulated cards.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "blaster/config.h"
#include "blaster/dsp.h"
#include "blaster/transfer.h"
#include "pc/core/machine.h"
#include "pc/devices/sb/card.h"
#include "platform/cpu.h"
#include "platform/interrupt.h"
#include "platform/port.h"
#include "tests/support/program_run.h"

namespace kirvel::test {
namespace {

using Trace = std::vector<std::pair<uint16_t, uint8_t>>;
using blaster::cardConfig;

// A bare machine with a card at the settings of `cardSpec`, and the driver set up for it.
struct Bench {
  explicit Bench(const std::string& cardSpec, uint8_t type) {
    pc::CardSpec s = ParseCard(cardSpec);
    if (s.type != pc::CardSpec::kNone) card = std::make_unique<pc::SoundBlaster>(m, s);
    blaster::SetCardDefaults();
    blaster::SetCardConfig(type, s.dma8, s.dma16, s.irq, s.port);
  }
  void Record() { m.bus().StartRecording(); }
  Trace Writes(uint16_t from = 0, uint16_t to = 0xFFFF) {
    return kirvel::test::Writes(m.bus().StopRecording(), [&](uint16_t p) { return p >= from && p <= to; });
  }
  pc::Machine m;
  std::unique_ptr<pc::SoundBlaster> card;
};

Trace Bytes(uint16_t port, std::initializer_list<uint8_t> values) {
  Trace t;
  for (uint8_t v : values) t.emplace_back(port, v);
  return t;
}

TEST(Dsp, HexWord) {
  struct {
    uint16_t v;
    const char* text;
  } const cases[] = {{0x220, "0220"}, {0, "0000"}, {0xFFFF, "FFFF"}, {0xB18E, "B18E"}};
  for (auto c : cases) {
    char text[5];
    blaster::HexWord(c.v, text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(Dsp, ResetAndVersionPerCardGeneration) {
  struct {
    const char* cardSpec;
    uint8_t major, minor;
  } const cases[] = {{"sb1", 1, 5}, {"sb2", 2, 1}, {"sbpro", 3, 2}, {"sb16", 4, 5}};
  for (auto c : cases) {
    Bench b(c.cardSpec, 1);
    EXPECT_TRUE(blaster::ResetDsp(0x220)) << c.cardSpec;
    EXPECT_FALSE(blaster::ResetDsp(0x230)) << c.cardSpec;
    blaster::ReadDspVersion();
    EXPECT_EQ(cardConfig.dspMajor, c.major) << c.cardSpec;
    EXPECT_EQ(cardConfig.dspMinor, c.minor) << c.cardSpec;
  }
}

TEST(Dsp, MixerIsLeftAloneOnCardsWithoutOne) {
  for (uint8_t type : {uint8_t{1}, uint8_t{3}}) {
    Bench b("sb2", type);
    b.Record();
    blaster::WriteMixer(0x0E, 0x22);
    EXPECT_EQ(blaster::ReadMixer(0x0E), 0);
    EXPECT_TRUE(b.m.bus().StopRecording().empty());
  }
  Bench b("sbpro", 4);
  blaster::WriteMixer(0x0E, 0x02);
  EXPECT_EQ(blaster::ReadMixer(0x0E) & 0x22, 0x02);
}

TEST(Dsp, BusyDspDropsTheWriteAfterItsCountedWait) {
  Bench b("none", 3);  // nothing answers: the status port reads FFh, always busy
  b.Record();
  blaster::WriteDsp(0xD1);
  auto accesses = b.m.bus().StopRecording();
  EXPECT_TRUE(Writes(accesses).empty());
  EXPECT_EQ(accesses.size(), 65535u);
}

struct PrepareCase {
  const char* cardSpec;
  uint8_t type;
  uint16_t rate;
  bool stereo;
  uint16_t wantRate;
  Trace rateBytes;  // what follows the reset: 40h + constant, or 41h + rate
};

TEST(Transfer, PrepareCardRatesAndCommands) {
  const PrepareCase cases[] = {
      {"sb2", 3, 22050, false, 22222, Bytes(0x22C, {0x40, 0xD3})},
      {"sb2", 3, 44100, false, 45454, Bytes(0x22C, {0x40, 0xEA})},
      {"sb2", 3, 10000, false, 10000, Bytes(0x22C, {0x40, 156})},
      {"sb2", 3, 4000, false, 4000, Bytes(0x22C, {0x40, 6})},
      {"sb2", 3, 3000, false, 4000, Bytes(0x22C, {0x40, 6})},
      {"sbpro", 4, 22050, true, 22727, Bytes(0x22C, {0x40, 0xEA})},
      {"sbpro", 2, 44100, true, 22727, Bytes(0x22C, {0x40, 0xEA})},
      {"sb16", 6, 44100, false, 45454, Bytes(0x22C, {0x41, 0xB1, 0x8E})},
      {"sb16", 6, 22050, true, 22222, Bytes(0x22C, {0x41, 0x56, 0xCE})},
  };
  for (const PrepareCase& c : cases) {
    Bench b(c.cardSpec, c.type);
    uint16_t rate = c.rate;
    b.Record();
    blaster::PrepareCard(rate, c.stereo, false);
    Trace writes = b.Writes();
    EXPECT_EQ(rate, c.wantRate) << c.cardSpec << " " << c.rate;
    // After the DSP reset that follows StopCard: the rate, then the speaker.
    Trace afterReset;
    for (auto w : writes) {
      if (w == std::pair<uint16_t, uint8_t>{0x226, 0})
        afterReset.clear();
      else if (w.first == 0x22C)
        afterReset.push_back(w);
    }
    Trace want = c.rateBytes;
    want.emplace_back(0x22C, 0xD1);
    EXPECT_EQ(afterReset, want) << c.cardSpec << " " << c.rate;
    EXPECT_EQ(cardConfig.stereoOn, c.stereo);
    EXPECT_TRUE(b.card->SpeakerOn());
  }
}

TEST(Transfer, PrepareCardFullSequenceOnASoundBlaster2) {
  Bench b("sb2", 3);
  uint16_t rate = 22050;
  b.Record();
  blaster::PrepareCard(rate, false, false);
  auto accesses = b.m.bus().StopRecording();
  // The two acknowledge reads come first.
  ASSERT_GE(accesses.size(), 2u);
  EXPECT_EQ(accesses[0].port, 0x22E);
  EXPECT_FALSE(accesses[0].write);
  EXPECT_EQ(accesses[1].port, 0x22F);
  Trace want = Bytes(0x22C, {0xD0, 0xD9, 0xD0, 0xD0, 0xDA, 0xD0});
  for (auto w : Trace{{0x226, 1},
                      {0x226, 0},
                      {0x0A, 1},
                      {0x226, 1},
                      {0x226, 0},
                      {0x22C, 0x40},
                      {0x22C, 0xD3},
                      {0x22C, 0xD1}})
    want.push_back(w);
  EXPECT_EQ(Writes(accesses), want);
}

TEST(Transfer, PrepareCardMixerBits) {
  struct {
    uint8_t type;
    bool stereo;
    uint8_t bits;
  } const cases[] = {{4, true, 0x22}, {2, false, 0x20}, {5, false, 0x20}};
  for (auto c : cases) {
    Bench b("sbpro", c.type);
    uint16_t rate = 22050;
    blaster::PrepareCard(rate, c.stereo, false);
    EXPECT_EQ(blaster::ReadMixer(0x0E) & 0x22, c.bits) << int(c.type);
  }
  // Type 6 never touches the mixer.
  Bench b("sb16", 6);
  uint16_t rate = 44100;
  b.Record();
  blaster::PrepareCard(rate, true, true);
  EXPECT_TRUE(b.Writes(0x224, 0x225).empty());
  EXPECT_TRUE(cardConfig.use16Bit);
}

TEST(Transfer, CardWithoutRateLimitsStillGetsARate) {
  // Defaults without any setting (SetupCard's "no card" method): type 0 and limits 0.
  Bench b("sb2", 0);
  cardConfig.maxMonoRate = cardConfig.maxStereoRate = 0;
  uint16_t rate = 22050;
  blaster::PrepareCard(rate, false, false);
  EXPECT_EQ(rate, 4000);
}

TEST(Transfer, SixteenBitNeedsASixteenBitChannel) {
  Bench b("sb16", 6);
  blaster::SetCardConfig(6, 1, blaster::kNoDma16, 7, 0x220);
  uint16_t rate = 44100;
  blaster::PrepareCard(rate, true, true);
  EXPECT_FALSE(cardConfig.use16Bit);
}

TEST(Transfer, ProgramDmaEightBit) {
  Bench b("none", 3);
  b.Record();
  blaster::ProgramDma(platform::FarPtr(0x1234, 0), 8192, true);
  EXPECT_EQ(b.Writes(), (Trace{{0x0A, 5},
                               {0x0C, 0},
                               {0x0B, 0x59},
                               {0x02, 0x40},
                               {0x02, 0x23},
                               {0x83, 0x01},
                               {0x03, 0xFF},
                               {0x03, 0x1F},
                               {0x0A, 1}}));
  EXPECT_EQ(blaster::DmaCount(), 0x1FFF);
  // The offset part is not used; single-cycle on channel 3 with a page above 64 KB.
  cardConfig.dma8 = 3;
  b.Record();
  blaster::ProgramDma(platform::FarPtr(0x9876, 0x10), 1, false);
  EXPECT_EQ(b.Writes(), (Trace{{0x0A, 7},
                               {0x0C, 0},
                               {0x0B, 0x4B},
                               {0x06, 0x60},
                               {0x06, 0x87},
                               {0x82, 0x09},
                               {0x07, 0x00},
                               {0x07, 0x00},
                               {0x0A, 3}}));
  EXPECT_EQ(blaster::DmaCount(), 0);
}

TEST(Transfer, ProgramDmaSixteenBit) {
  Bench b("none", 6);
  cardConfig.use16Bit = true;
  b.Record();
  blaster::ProgramDma(platform::FarPtr(0x1234, 0x0C), 4096, true);
  EXPECT_EQ(b.Writes(), (Trace{{0xD4, 5},
                               {0xD8, 0},
                               {0xD6, 0x59},
                               {0xC4, 0xA0},
                               {0xC4, 0x91},
                               {0x8B, 0x00},
                               {0xC6, 0xFF},
                               {0xC6, 0x0F},
                               {0xD4, 1}}));
  EXPECT_EQ(blaster::DmaCount(), 0x0FFF);
  // Page bit 0 is cleared: the word address carries bit 16.
  cardConfig.dma16 = 7;
  b.Record();
  blaster::ProgramDma(platform::FarPtr(0x3000, 0), 2, false);
  EXPECT_EQ(b.Writes(), (Trace{{0xD4, 7},
                               {0xD8, 0},
                               {0xD6, 0x4B},
                               {0xCC, 0x00},
                               {0xCC, 0x80},
                               {0x8A, 0x02},
                               {0xCE, 0x01},
                               {0xCE, 0x00},
                               {0xD4, 3}}));
}

TEST(Transfer, ProgramDmaStereoOnAProSendsOneSilentByteFirst) {
  Bench b("sbpro", 4);
  cardConfig.stereoOn = true;
  b.Record();
  blaster::ProgramDma(platform::FarPtr(0x2000, 0), 100, true);
  Trace w = b.Writes();
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ(w[0], (std::pair<uint16_t, uint8_t>{0x22C, 0x10}));
  EXPECT_EQ(w[1], (std::pair<uint16_t, uint8_t>{0x22C, 0x80}));
  EXPECT_EQ(w[2], (std::pair<uint16_t, uint8_t>{0x0A, 5}));
}

TEST(Transfer, StartAutoInitCommands) {
  struct {
    const char* cardSpec;
    uint8_t type;
    bool stereo, sixteen;
    Trace want;
  } const cases[] = {
      {"sb16", 6, false, false, Bytes(0x22C, {0xC6, 0x00, 0x13, 0x05})},
      {"sb16", 6, true, true, Bytes(0x22C, {0xB6, 0x20, 0x13, 0x05})},
      {"sb2", 3, false, false, Bytes(0x22C, {0x48, 0x13, 0x05, 0x90})},
      {"sbpro", 4, true, false, Bytes(0x22C, {0x48, 0x13, 0x05, 0x90})},
      // DSP 1.xx: no block-size command, the first block as a single-cycle transfer.
      {"sb1", 1, false, false, Bytes(0x22C, {0x14, 0x13, 0x05})},
  };
  for (auto& c : cases) {
    Bench b(c.cardSpec, c.type);
    cardConfig.stereoOn = c.stereo;
    cardConfig.use16Bit = c.sixteen;
    b.Record();
    blaster::StartAutoInit(1300);
    EXPECT_EQ(b.Writes(), c.want) << c.cardSpec;
  }
}

TEST(Transfer, StopCardSequence) {
  Bench b("sb16", 6);
  cardConfig.dma8 = 3;
  b.Record();
  blaster::StopCard();
  Trace want = Bytes(0x22C, {0xD0, 0xD9, 0xD0, 0xD0, 0xDA, 0xD0});
  for (auto w : Trace{{0x226, 1}, {0x226, 0}, {0x0A, 3}}) want.push_back(w);
  EXPECT_EQ(b.Writes(), want);
  EXPECT_FALSE(b.m.dma().Masked(3));
}

// A whole transfer on each generation: the card plays the ring and interrupts per block.
TEST(Transfer, EveryGenerationInterruptsPerBlock) {
  struct {
    const char* cardSpec;
    uint8_t type;
  } const cases[] = {{"sb1", 1}, {"sb2", 3}, {"sbpro", 4}, {"sb16", 6}};
  for (auto c : cases) {
    Bench b(c.cardSpec, c.type);
    uint16_t rate = 22050;
    blaster::PrepareCard(rate, false, false);
    blaster::ProgramDma(platform::FarPtr(0x3000, 0), 2000, true);
    blaster::StartAutoInit(1000);
    b.m.AdvanceTo(b.m.Now() + 60 * pc::kMillisecond);  // 1000 bytes take 45 ms at 22222 Hz
    EXPECT_TRUE(b.card->IrqAsserted()) << c.cardSpec;
  }
}

int g_irqCalls = 0;
void CountIrq() {
  ++g_irqCalls;
  platform::In8(0x22E);
  platform::Out8(0xA0, 0x20);
  platform::Out8(0x20, 0x20);
}

TEST(Transfer, IrqHandlerMasks) {
  struct {
    uint8_t irq;
    uint8_t vector;
    uint8_t masterCleared, masterSetAgain, slaveBit;
  } const cases[] = {
      {5, 0x0D, 0x24, 0x20, 0},
      {7, 0x0F, 0x84, 0x80, 0},
      {2, 0x0A, 0x04, 0x00, 0},
      // The slave's line is unmasked at A1h too, and masked there again.
      {10, 0x72, 0x04, 0x00, 0x04},
  };
  for (auto c : cases) {
    Pc pc;
    uint8_t masterBefore = 0, masterInstalled = 0, masterRestored = 0;
    uint8_t slaveBefore = 0, slaveInstalled = 0, slaveRestored = 0;
    platform::FarPtr before, installed, restored;
    pc.Run([&] {
      blaster::SetCardConfig(6, 1, 5, c.irq, 0x220);
      platform::Out8(0x21, 0xFF & ~0x01);  // everything but the timer masked
      platform::Out8(0xA1, 0xFF);
      masterBefore = platform::In8(0x21);
      slaveBefore = platform::In8(0xA1);
      before = platform::ReadVector(c.vector);
      blaster::InstallIrqHandler(CountIrq);
      masterInstalled = platform::In8(0x21);
      slaveInstalled = platform::In8(0xA1);
      installed = platform::ReadVector(c.vector);
      blaster::RestoreIrqHandler();
      masterRestored = platform::In8(0x21);
      slaveRestored = platform::In8(0xA1);
      restored = platform::ReadVector(c.vector);
      return 0;
    });
    EXPECT_EQ(masterInstalled, masterBefore & ~c.masterCleared) << int(c.irq);
    EXPECT_EQ(masterRestored, masterInstalled | c.masterSetAgain) << int(c.irq);
    EXPECT_EQ(slaveInstalled, slaveBefore & ~c.slaveBit) << int(c.irq);
    EXPECT_EQ(slaveRestored, slaveBefore) << int(c.irq);
    EXPECT_NE(installed, before) << int(c.irq);
    EXPECT_EQ(restored, before) << int(c.irq);
  }
}

TEST(Transfer, RestoreBeforeAnyInstallKeepsTheVector) {
  Pc pc;
  platform::FarPtr before, after;
  pc.Run([&] {
    blaster::SetCardDefaults();
    before = platform::ReadVector(0x0F);
    blaster::RestoreIrqHandler();
    after = platform::ReadVector(0x0F);
    return 0;
  });
  EXPECT_EQ(after, before);
  EXPECT_FALSE(after.IsNull());
}

TEST(Transfer, HandlersReceiveTheCardsInterrupt) {
  // The driver's own handler on IRQ 5, and a given one on IRQ 10 through the slave controller.
  for (auto [cardSpec, irq] :
       {std::pair<const char*, uint8_t>{"sb16:220:5:1:5", 5}, {"sb16:220:10:1:5", 10}}) {
    Pc pc({.card = cardSpec});
    uint8_t seen = 0;
    g_irqCalls = 0;
    pc.Run([&] {
      blaster::SetCardConfig(6, 1, 5, irq, 0x220);
      blaster::InstallIrqHandler(irq == 5 ? nullptr : CountIrq);
      blaster::WriteDsp(0xF2);  // the DSP raises its 8-bit interrupt
      platform::DelayMs(1);
      seen = blaster::irqSeen;
      blaster::RestoreIrqHandler();
      return 0;
    });
    if (irq == 5) {
      EXPECT_EQ(seen, 1);
    } else {
      EXPECT_EQ(g_irqCalls, 1);
    }
  }
}

}  // namespace
}  // namespace kirvel::test
