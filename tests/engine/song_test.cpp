// Whole songs through the emulated card, checked against golden checksums of the card's output
// stream. The goldens live in tests/engine/golden/songs.txt; after a deliberate change of the
// engine's output regenerate them with
//   KIRVEL_UPDATE_GOLDEN=1 build/tests/engine_test --gtest_filter='Song.*'
// and look at the difference before committing it.
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/engine_harness.h"
#include "tests/support/golden.h"

namespace {

using s3m::Cmd;
using s3m::Note;

const std::string kGoldenFile = std::string(KIRVEL_ENGINE_TEST_DIR) + "/golden/songs.txt";

// Four channels of everything the engine knows, two patterns: slides, portamento, vibrato,
// tremolo, arpeggio, retrigger, offset, cut, delay, loop, pattern delay, tempo and volume.
s3m::Module Workout() {
  s3m::Module m(4);
  m.name = "workout";
  m.orders = {0, 1, 254, 0, 255};
  m.globalVolume = 60;
  m.instruments = {enginetest::Sample(12000), enginetest::Sample(20000, false, 16726, 48),
                   enginetest::Sample(3000, true, 11025, 40)};
  m.instruments[2].loopStart = 1000;
  m.patterns.resize(2);
  s3m::Pattern& a = m.patterns[0];
  a.Put(0, 0, Note(4, 0), 1, {}, Cmd('H'), 0x46)
      .Put(0, 1, Note(3, 7), 2, 50)
      .Put(0, 2, Note(5, 0), 3, {}, Cmd('J'), 0x37);
  a.Put(4, 1, Note(3, 2), 2, {}, Cmd('G'), 0x10)
      .Put(8, 0, {}, 0, {}, Cmd('D'), 0x04)
      .Put(8, 3, Note(2, 0), 2, 64, Cmd('Q'), 0x93);
  a.Put(12, 0, Note(4, 5), 1, {}, Cmd('R'), 0x48)
      .Put(12, 2, {}, 0, {}, Cmd('E'), 0x02)
      .Put(16, 1, Note(4, 0), 2, {}, Cmd('O'), 0x20);
  a.Put(20, 3, Note(5, 3), 1, {}, Cmd('S'), 0xD3)
      .Put(24, 0, s3m::kNoteOff, 0)
      .Put(24, 2, Note(6, 0), 3, {}, Cmd('S'), 0xC2);
  a.Put(28, 1, {}, 0, {}, Cmd('S'), 0xB0)
      .Put(31, 1, {}, 0, {}, Cmd('S'), 0xB1)
      .Put(32, 0, Note(4, 0), 1, {}, Cmd('T'), 0x60);
  a.Put(36, 3, Note(3, 0), 2, {}, Cmd('S'), 0xE1)
      .Put(40, 2, Note(4, 9), 3, {}, Cmd('L'), 0x02)
      .Put(44, 0, {}, 0, {}, Cmd('V'), 0x30);
  a.Put(48, 1, Note(5, 0), 2, {}, Cmd('U'), 0x88)
      .Put(52, 0, Note(4, 2), 1, {}, Cmd('K'), 0x0F)
      .Put(56, 3, {}, 0, {}, Cmd('C'), 0x00);
  s3m::Pattern& b = m.patterns[1];
  b.Put(0, 0, Note(3, 0), 1, {}, Cmd('A'), 4)
      .Put(0, 1, Note(4, 4), 3, 30, Cmd('F'), 0x04)
      .Put(6, 2, Note(2, 7), 2, 60);
  b.Put(10, 3, Note(5, 11), 1, {}, Cmd('Q'), 0x02)
      .Put(16, 0, {}, 0, {}, Cmd('V'), 0x40)
      .Put(16, 1, {}, 0, {}, Cmd('T'), 0x7D);
  b.Put(20, 0, {}, 0, {}, Cmd('B'), 3);
  return m;
}

struct Config {
  std::string name;
  enginetest::SongOptions options;
};

TEST(Song, GoldenOutput) {
  const Config configs[] = {
      {"sb16-stereo-45454", {.card = "sb16", .playMs = 3000}},
      {"sb16-stereo-half", {.card = "sb16", .halfRate = true, .playMs = 3000}},
      {"sbpro-stereo-22050", {.card = "sbpro", .playMs = 3000}},
      {"sb2-mono-44100", {.card = "sb2", .stereo = false, .playMs = 3000}},
      {"sb1-mono-22050", {.card = "sb1", .stereo = false, .rate = 22050, .playMs = 3000}},
  };
  kirvel::test::GoldenTable goldens(kGoldenFile);
  kirvel::test::TempDir dir("kirvel-engine");
  dir.WriteModule(Workout(), "WORKOUT.S3M");
  for (const Config& c : configs) {
    enginetest::SongRun run = enginetest::PlaySong(dir.path(), "WORKOUT.S3M", c.options);
    ASSERT_EQ(run.exitCode, 0) << c.name << run.console;
    ASSERT_TRUE(run.started) << c.name;
    EXPECT_TRUE(goldens.Matches("workout-" + c.name, enginetest::Checksum(run.audio)));
  }
  enginetest::SongRun demo = enginetest::PlaySong(KIRVEL_EXAMPLES_DIR, "copper-sky.s3m", {.playMs = 20000});
  ASSERT_EQ(demo.exitCode, 0) << demo.console;
  EXPECT_TRUE(goldens.Matches("copper-sky-sb16-stereo-45454", enginetest::Checksum(demo.audio)));
}

// The same song renders the same bytes whether its patterns and samples lie in EMS or in DOS
// memory, and every run gives the same bytes.
TEST(Song, PlacementAndRepetitionDoNotChangeTheOutput) {
  enginetest::SongRun ems =
      enginetest::PlaySong(KIRVEL_EXAMPLES_DIR, "copper-sky.s3m", {.emsKB = 4096, .playMs = 8000});
  enginetest::SongRun dos =
      enginetest::PlaySong(KIRVEL_EXAMPLES_DIR, "copper-sky.s3m", {.emsKB = 0, .playMs = 8000});
  enginetest::SongRun again =
      enginetest::PlaySong(KIRVEL_EXAMPLES_DIR, "copper-sky.s3m", {.emsKB = 4096, .playMs = 8000});
  ASSERT_GT(ems.audio.size(), 45454u * 2 * 7);
  EXPECT_EQ(enginetest::Checksum(ems.audio), enginetest::Checksum(dos.audio));
  EXPECT_EQ(enginetest::Checksum(ems.audio), enginetest::Checksum(again.audio));
  // It is music, not silence: most bytes differ from the silence level.
  size_t sounding = 0;
  for (uint8_t b : ems.audio) sounding += b != 127;
  EXPECT_GT(sounding, ems.audio.size() / 2);
}

}  // namespace
