// The shared records: layouts the engine addresses by arithmetic, the waveforms, the CPU test.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/state.h"
#include "engine/waveforms.h"
#include "module/module.h"
#include "pc/core/machine.h"

namespace kirvel::test {
namespace {

TEST(Records, InstrumentTableBySegmentArithmetic) {
  pc::Machine m;
  player::module.instruments = platform::FarPtr(0x2000, 0);
  EXPECT_EQ(player::InstrumentRecord(0), platform::FarPtr(0x2000, 0));
  EXPECT_EQ(player::InstrumentRecord(99), platform::FarPtr(0x2000 + 5 * 99, 0));
  // Record 1 starts 80 bytes after record 0: a record written through the table lands there.
  player::Instrument r{};
  r.sampleType = 1;
  r.placement = 0xF003;
  r.c2Rate = 8363;
  player::PutInstrument(1, r);
  EXPECT_EQ(platform::PeekByte(platform::FarPtr(0x2000, 80)), 1);
  EXPECT_EQ(platform::PeekWord(platform::FarPtr(0x2000, 80 + 14)), 0xF003);
  EXPECT_EQ(platform::PeekDword(platform::FarPtr(0x2000, 80 + 32)), 8363u);
  player::Instrument back{};
  player::GetInstrument(1, back);
  EXPECT_EQ(back.placement, 0xF003);
}

TEST(Records, PlacementWordsAndSamplePages) {
  EXPECT_EQ(player::PatternWord(3, 2), 0xC302);
  EXPECT_EQ(player::PatternSlotOf(0xC302), 3);
  EXPECT_EQ(player::PatternPageOf(0xC302), 2);
  struct {
    uint32_t bytes;
    uint16_t pages;
  } const cases[] = {{0, 1}, {15360, 1}, {15361, 2}, {31744, 2}, {31745, 3}, {64511, 4}};
  for (auto c : cases) EXPECT_EQ(player::SamplePages(c.bytes), c.pages) << c.bytes;
  EXPECT_EQ(player::CellOffset(2, 1, 4), (2 * 4 + 1) * 5);
}

TEST(Records, WaveformTables) {
  player::BuildWaveforms();
  for (int i = 0; i < 64; ++i) {
    double s = 127 * std::sin(i * M_PI / 32);
    EXPECT_EQ(player::waveforms[player::kWaveSine][i], static_cast<int>(std::lround(s))) << i;
    EXPECT_EQ(player::waveforms[player::kWaveRamp][i], 2 * i - 127) << i;
  }
  EXPECT_EQ(player::waveforms[player::kWaveSine][16], 127);
  EXPECT_EQ(player::waveforms[player::kWaveSine][48], -127);
  EXPECT_EQ(player::waveforms[player::kWaveSquare][0], 127);
  EXPECT_EQ(player::waveforms[player::kWaveSquare][63], -127);
}

TEST(Records, CpuTestTellsA286FromA386AndKeepsTheFlags) {
  for (auto cpu : {pc::CpuType::k286, pc::CpuType::k386}) {
    pc::Machine m(cpu);
    m.SetInterruptFlag(true);
    EXPECT_EQ(player::CpuIs386(), cpu == pc::CpuType::k386);
    EXPECT_TRUE(m.InterruptFlag());
  }
}

TEST(Records, EngineStartValues) {
  pc::Machine m;
  player::engine.tempo = 99;
  player::InitEngineState();
  EXPECT_EQ(player::engine.outputRate, 22000);
  EXPECT_EQ(player::engine.mixRate, 22000);
  EXPECT_EQ(player::engine.blocksPerSecond, 70);
  EXPECT_EQ(player::engine.tempo, 0);
  EXPECT_FALSE(player::engine.loopSong);
  EXPECT_TRUE(player::engine.cpuOk);
}

}  // namespace
}  // namespace kirvel::test
