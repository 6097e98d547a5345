// The module library on its own, linked without the engine: a load reaches the engine's state only
// through the load target, once per load, and works with none installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ems/ems.h"
#include "module/memory.h"
#include "module/module.h"
#include "module/s3m_reader.h"
#include "tests/support/program_run.h"
#include "tests/support/s3m_writer.h"
#include "tests/support/temp_dir.h"

namespace kirvel::test {
namespace {

struct Received {
  std::vector<int> globalVolumes;
  std::vector<std::string> channels;  // "index:enabled:kind"
};
Received received;  // host side: the target's functions cannot capture

void TakeGlobalVolume(uint8_t volume) { received.globalVolumes.push_back(volume); }
void TakeChannel(uint8_t channel, bool enabled, uint8_t kind) {
  received.channels.push_back(std::to_string(channel) + ":" + (enabled ? "on" : "off") + ":" +
                              std::to_string(kind));
}

TEST(ModuleLayer, LoadWritesThroughTheLoadTargetOnly) {
  s3m::Module m(2);
  m.globalVolume = 37;
  m.channels.fill(0xFF);
  m.channels[0] = 3;         // left
  m.channels[1] = 0x80 | 9;  // off, right
  m.channels[5] = 17;        // AdLib, first group
  m.channels[31] = 30;       // AdLib, second group
  m.channels[6] = 12;        // right: channelCount 7
  m.orders = {0};
  m.patterns.resize(1);
  s3m::Instrument sample;
  sample.data.assign(100, 0x90);
  m.instruments = {sample};
  TempDir dir("kirvel-layers");
  dir.WriteModule(m);

  received = {};
  Pc pc({.hostDirectory = dir.path()});
  bool loadedWithout = false, loaded = false, freed = false;
  int channelCount = -1;
  auto outcome = pc.Run([&] {
    ems::EmsInit();
    if (!player::DosAlloc(player::module.instruments, player::kInstrumentTableBytes)) return 1;
    player::libMemory.emsUsable = ems::emsPresent;
    // No target installed: the load works and its writes go nowhere.
    loadedWithout = player::LoadModule("TEST.S3M") && player::moduleLoaded;
    player::FreeModule();
    player::loadTarget = player::LoadTarget{TakeGlobalVolume, TakeChannel};
    loaded = player::LoadModule("TEST.S3M") && player::moduleLoaded;
    channelCount = player::module.channelCount;
    player::FreeModule();
    freed = !player::moduleLoaded;
    return 0;
  });
  ASSERT_EQ(outcome.exitCode, 0) << outcome.console;
  EXPECT_TRUE(loadedWithout);
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(freed);
  EXPECT_EQ(channelCount, 7);
  EXPECT_EQ(received.globalVolumes, std::vector<int>{37});
  ASSERT_EQ(received.channels.size(), 32u);
  EXPECT_EQ(received.channels[0], "0:on:1");
  EXPECT_EQ(received.channels[1], "1:off:2");
  EXPECT_EQ(received.channels[2], "2:off:4");  // FFh: off, setting 31
  EXPECT_EQ(received.channels[5], "5:on:3");
  EXPECT_EQ(received.channels[6], "6:on:2");
  EXPECT_EQ(received.channels[31], "31:on:4");
}

}  // namespace
}  // namespace kirvel::test
