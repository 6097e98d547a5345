// Playback control: the block ring for each rate, the tempo arithmetic, the last order, and what
// StartPlayback checks, hands back and sets up on the emulated card.
#include "engine/playback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blaster/config.h"
#include "blaster/transfer.h"
#include "engine/buffers.h"
#include "engine/refill.h"
#include "engine/state.h"
#include "module/module.h"
#include "module/s3m_reader.h"
#include "platform/cpu.h"
#include "platform/far.h"
#include "platform/hw/pic.h"
#include "platform/interrupt.h"
#include "tests/engine/engine_harness.h"

namespace kirvel::test {
namespace {

using player::engine;

TEST(Playback, BlockRing) {
  struct Case {
    uint8_t cardType;
    uint16_t rate;
    bool stereo, halfRate;
    uint16_t outputRate, mixRate, blockLength;
    uint8_t blockCount;
  };
  const Case cases[] = {
      {6, 45454, true, false, 45454, 45454, 1300, 4},
      {6, 45454, false, false, 45454, 45454, 650, 8},
      {6, 45454, true, true, 45454, 22727, 650, 4},
      {6, 22727, true, false, 22727, 22727, 650, 8},
      {6, 11111, false, false, 11111, 11111, 159, 32},
      {6, 34000, true, false, 34000, 34000, 986, 4},  // 8192 div 986 is 8: the ring takes 4
      {6, 4000, false, false, 4000, 4000, 58, 64},    // 128 blocks would not fit blockOffset
      {6, 4000, false, true, 4000, 2000, 29, 64},
      {6, 1000, false, false, 4000, 4000, 58, 64},
      {2, 45454, true, false, 22050, 22050, 636, 8},  // Pro: stereo up to 22050 Hz
      {3, 45454, true, false, 44100, 44100, 650, 8},  // 2.0: no stereo
      {0, 45454, true, false, 4000, 4000, 58, 64},    // no limits known yet: the lowest rate
  };
  for (const Case& c : cases) {
    blaster::SetCardDefaults();
    blaster::cardConfig.maxMonoRate = blaster::cardConfig.maxStereoRate = 0;
    blaster::SetCardConfig(c.cardType, 1, 5, 7, 0x220);
    engine.halfRate = c.halfRate;
    engine.blocksPerSecond = 70;
    uint16_t rate = c.rate;
    player::SetupBlocks(rate, c.stereo);
    std::string name = std::to_string(c.cardType) + "/" + std::to_string(c.rate) +
                       (c.stereo ? " stereo" : " mono") + (c.halfRate ? " half" : "");
    EXPECT_EQ(rate, c.outputRate) << name;
    EXPECT_EQ(engine.outputRate, c.outputRate) << name;
    EXPECT_EQ(engine.mixRate, c.mixRate) << name;
    EXPECT_EQ(engine.blockLength, c.blockLength) << name;
    EXPECT_EQ(engine.blockCount, c.blockCount) << name;
    for (int i = 0; i < engine.blockCount; ++i) EXPECT_EQ(engine.blockOffset[i], i * c.blockLength) << name;
    EXPECT_LE(engine.blockCount * engine.blockLength * (c.halfRate ? 2 : 1), 8192) << name;
  }
  engine.halfRate = false;
}

TEST(Playback, Tempo) {
  engine.mixRate = 45454;
  engine.tempo = 0;
  engine.samplesPerTick = 0;
  player::SetTempo(20);  // nothing stored yet: samplesPerTick stays
  EXPECT_EQ(engine.tempo, 0);
  EXPECT_EQ(engine.samplesPerTick, 0);
  const std::pair<uint8_t, uint16_t> cases[] = {{125, 909}, {32, 3551}, {255, 445}, {20, 445}, {31, 445}};
  for (auto [value, frames] : cases) {
    player::SetTempo(value);
    EXPECT_EQ(engine.samplesPerTick, frames) << int(value);
  }
  EXPECT_EQ(engine.tempo, 255);
}

TEST(Playback, LastOrder) {
  struct Case {
    std::vector<uint8_t> orders;
    int withFlag, withoutFlag;
  };
  const Case cases[] = {
      {{0, 1, 2, 255, 255, 255}, 2, 2},
      {{0, 1, 254, 2}, 3, 3},
      {{0, 255, 1, 255}, 0, 2},
      {{255, 0}, 0, 1},  // an end marker first: order 0 is the last, and it plays nothing
  };
  for (const Case& c : cases) {
    player::module.orderCount = static_cast<uint16_t>(c.orders.size());
    for (size_t i = 0; i < c.orders.size(); ++i) player::module.orders[i] = c.orders[i];
    player::FindLastOrder(true);
    EXPECT_EQ(engine.lastOrder, c.withFlag);
    EXPECT_TRUE(engine.stopAtEndMarker);
    player::FindLastOrder(false);
    EXPECT_EQ(engine.lastOrder, c.withoutFlag);
  }
}

struct StartCase {
  std::string name;
  std::string card;
  std::string blaster;  // "" for the card's own
  bool setUp, load;
  bool stereo, sixteen;
  bool ok;
  int16_t status;
  bool stereoBack, sixteenBack;
};

TEST(Playback, StartChecksAndHandsBackFlags) {
  s3m::Module m = OnePattern();
  m.patterns[0].Put(0, 0, s3m::Note(4, 0), 1);
  TempDir dir("kirvel-engine");
  dir.WriteModule(m);
  const StartCase cases[] = {
      {"no card set up", "sb16", "", false, true, true, true, false, -8, false, false},
      {"no module", "sb16", "", true, false, true, false, false, -9, true, false},
      {"stereo asked of a 2.0", "sb2", "", true, true, true, false, true, 0, false, false},
      {"stereo on a 16", "sb16", "", true, true, true, false, true, 0, true, false},
      {"16-bit without a 16-bit channel", "sb16", "A220 I7 D1 T6", true, true, true, true, true, 0, true,
       false},
      {"16-bit with one", "sb16", "A220 I7 D1 H5 T6", true, true, true, true, true, 0, true, true},
  };
  for (const StartCase& c : cases) {
    PcSetup setup{.card = c.card, .hostDirectory = dir.path()};
    if (!c.blaster.empty()) setup.blaster = c.blaster;
    Pc pc(setup);
    bool ok = false, stereo = c.stereo, sixteen = c.sixteen;
    bool use16 = false;
    pc.Run([&] {
      StartLibrary();
      if (c.load && !player::LoadModule("TEST.S3M")) return 10;
      if (!player::AllocateBuffers()) return 11;
      if (c.setUp) player::cardReady = blaster::ReadBlasterEnv();
      ok = player::StartPlayback(stereo, sixteen, false);
      use16 = blaster::cardConfig.use16Bit;
      blaster::StopCard();
      return 0;
    });
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(player::PlayerStatus, c.status) << c.name;
    EXPECT_EQ(stereo, c.stereoBack) << c.name;
    EXPECT_EQ(sixteen, c.sixteenBack) << c.name;
    if (ok) {
      EXPECT_EQ(use16, c.sixteenBack) << c.name;
    }
  }
}

// A 16-bit transfer counts words: with a block length of an odd number of bytes (11025 Hz mono)
// the DMA ring still ends where the DSP's last block does, so that blocks and interrupts stay in
// step round after round.
TEST(Playback, SixteenBitRingIsWholeDspBlocks) {
  s3m::Module m = OnePattern();
  m.patterns[0].Put(0, 0, s3m::Note(4, 0), 1);
  TempDir dir("kirvel-engine");
  dir.WriteModule(m);
  Pc pc({.card = "sb16", .blaster = "A220 I5 D1 H5 T6", .hostDirectory = dir.path()});
  uint16_t blockLength = 0, blockCount = 0;
  const auto outcome = pc.Run([&] {
    StartLibrary();
    if (!player::LoadModule("TEST.S3M") || !player::AllocateBuffers()) return 1;
    player::cardReady = blaster::ReadBlasterEnv();
    uint16_t rate = 11025;
    bool stereo = false, sixteen = true;
    player::SetupBlocks(rate, stereo);
    if (!player::StartPlayback(stereo, sixteen, false) || !sixteen) return 2;
    blockLength = engine.blockLength;
    blockCount = engine.blockCount;
    return 0;
  });
  ASSERT_EQ(outcome.exitCode, 0);
  ASSERT_EQ(blockLength % 2, 1);  // the case that matters
  EXPECT_EQ(pc.machine().dma().BaseCount(5) + 1u, blockCount * (blockLength / 2u));
}

// After the start, blocks 1 to 3 hold sound and block 0, which the card plays first, the silence
// level; the first interrupt renders block 0, the next block 1.
TEST(Playback, RingAtTheStart) {
  s3m::Module m = OnePattern();
  m.patterns[0].Put(0, 0, s3m::Note(4, 0), 1, 64).Put(0, 1, s3m::Note(5, 0), 1, 64);
  TempDir dir("kirvel-engine");
  dir.WriteModule(m);
  Pc pc({.card = "sb16", .hostDirectory = dir.path()});
  std::vector<int> soundIn, ring;
  pc.Run([&] {
    StartLibrary();
    if (!player::LoadModule("TEST.S3M") || !player::AllocateBuffers()) return 1;
    player::cardReady = blaster::ReadBlasterEnv();
    uint16_t rate = 45454;
    player::SetupBlocks(rate, true);
    bool stereo = true, sixteen = false;
    if (!player::StartPlayback(stereo, sixteen, false)) return 2;
    auto sounding = [] {
      int mask = 0;
      for (int b = 0; b < engine.blockCount; ++b) {
        for (uint16_t k = 0; k < engine.blockLength; ++k) {
          if (platform::PeekByte(player::engineBuffers.dmaBuffer +
                                 static_cast<uint16_t>(engine.blockOffset[b] + k)) != 127) {
            mask |= 1 << b;
            break;
          }
        }
      }
      return mask;
    };
    soundIn.push_back(sounding());
    ring.insert(ring.end(), {engine.playBlock, engine.fillBlock});
    for (int i = 0; i < 2; ++i) {
      uint8_t before = engine.playBlock;
      while (engine.playBlock == before) platform::DelayMs(1);
      soundIn.push_back(sounding());
      ring.insert(ring.end(), {engine.playBlock, engine.fillBlock});
    }
    blaster::StopCard();
    return 0;
  });
  EXPECT_EQ(soundIn, (std::vector<int>{0b1110, 0b1111, 0b1111}));
  EXPECT_EQ(ring, (std::vector<int>{3, 3, 0, 0, 1, 1}));
}

// Started twice without the vector put back in between: at the end the card's vector is the one
// from before the first start.
TEST(Playback, SecondStartKeepsTheSystemsVector) {
  s3m::Module m = OnePattern();
  TempDir dir("kirvel-engine");
  dir.WriteModule(m);
  Pc pc({.card = "sb16", .hostDirectory = dir.path()});
  platform::FarPtr before, after;
  pc.Run([&] {
    StartLibrary();
    if (!player::LoadModule("TEST.S3M") || !player::AllocateBuffers()) return 1;
    player::cardReady = blaster::ReadBlasterEnv();
    before = platform::ReadVector(hw::pic::IrqVector(blaster::cardConfig.irq));
    for (int i = 0; i < 2; ++i) {
      bool stereo = true, sixteen = false;
      if (!player::StartPlayback(stereo, sixteen, false)) return 2;
      platform::DelayMs(30);
    }
    return 0;  // the library's exit procedure stops the card and puts the vector back
  });
  after = pc.machine().Vector(0x0F);
  EXPECT_EQ(before, after);
}

// The global volume is the header's until a V command, and a second start leaves it as the V
// command set it (the reader writes it once per load, StartPlayback never); a channel that the
// file turns off stays off, with its kind.
TEST(Playback, SecondStartKeepsTheGlobalVolumeOfAVCommand) {
  s3m::Module m = OnePattern();
  m.globalVolume = 50;
  m.channels[2] = 0x80 | 8;  // off, right
  m.patterns[0].Put(1, 0, std::nullopt, 0, std::nullopt, s3m::Cmd('V'), 0x14);
  TempDir dir("kirvel-engine");
  dir.WriteModule(m);
  Pc pc({.card = "sb16", .hostDirectory = dir.path()});
  std::vector<int> volumes;
  bool kept = false;
  pc.Run([&] {
    StartLibrary();
    if (!player::LoadModule("TEST.S3M") || !player::AllocateBuffers()) return 1;
    player::cardReady = blaster::ReadBlasterEnv();
    volumes.push_back(engine.globalVolume);
    bool stereo = true, sixteen = false;
    if (!player::StartPlayback(stereo, sixteen, false)) return 2;
    volumes.push_back(engine.globalVolume);  // the first blocks lie within row 0
    for (int i = 0; i < 500 && (engine.row < 3 || engine.orderIndex != 0); ++i) platform::DelayMs(1);
    volumes.push_back(engine.globalVolume);
    blaster::StopCard();
    if (!player::StartPlayback(stereo, sixteen, false)) return 3;
    volumes.push_back(engine.globalVolume);
    kept = !player::channels[2].playing && player::channels[2].kind == player::kKindRight;
    blaster::StopCard();
    return 0;
  });
  EXPECT_EQ(volumes, (std::vector<int>{50, 50, 0x14, 0x14}));
  EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace kirvel::test
