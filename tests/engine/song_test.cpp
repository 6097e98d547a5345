// Whole songs through the emulated card, checked against golden checksums of the card's output
// stream. The goldens live in tests/engine/golden/songs.txt; after a deliberate change of the
// engine's output regenerate them with
//   KIRVEL_UPDATE_GOLDEN=1 build/tests/engine_test --gtest_filter='Song.*'
// and look at the difference before committing it.
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/engine_harness.h"
#include "tests/support/golden.h"

namespace kirvel::test {
namespace {

const std::string kGoldenFile = std::string(KIRVEL_ENGINE_TEST_DIR) + "/golden/songs.txt";

struct Config {
  std::string name;
  SongOptions options;
};

TEST(Song, GoldenOutput) {
  const Config configs[] = {
      {"sb16-stereo-45454", {.card = "sb16", .playMs = 3000}},
      {"sb16-stereo-half", {.card = "sb16", .halfRate = true, .playMs = 3000}},
      {"sbpro-stereo-22050", {.card = "sbpro", .playMs = 3000}},
      {"sb2-mono-44100", {.card = "sb2", .stereo = false, .playMs = 3000}},
      {"sb1-mono-22050", {.card = "sb1", .stereo = false, .rate = 22050, .playMs = 3000}},
  };
  GoldenTable goldens(kGoldenFile);
  TempDir dir("kirvel-engine");
  dir.WriteModule(Workout(), "WORKOUT.S3M");
  for (const Config& c : configs) {
    SongRun run = PlaySong(dir.path(), "WORKOUT.S3M", c.options);
    ASSERT_EQ(run.exitCode, 0) << c.name << run.console;
    ASSERT_TRUE(run.started) << c.name;
    EXPECT_TRUE(goldens.Matches("workout-" + c.name, Checksum(run.audio)));
  }
  SongRun demo = PlaySong(KIRVEL_EXAMPLES_DIR, "copper-sky.s3m", {.playMs = 20000});
  ASSERT_EQ(demo.exitCode, 0) << demo.console;
  EXPECT_TRUE(goldens.Matches("copper-sky-sb16-stereo-45454", Checksum(demo.audio)));
}

// The same song renders the same bytes whether its patterns and samples lie in EMS or in DOS
// memory, and every run gives the same bytes.
TEST(Song, PlacementAndRepetitionDoNotChangeTheOutput) {
  SongRun ems = PlaySong(KIRVEL_EXAMPLES_DIR, "copper-sky.s3m", {.emsKB = 4096, .playMs = 8000});
  SongRun dos = PlaySong(KIRVEL_EXAMPLES_DIR, "copper-sky.s3m", {.emsKB = 0, .playMs = 8000});
  SongRun again = PlaySong(KIRVEL_EXAMPLES_DIR, "copper-sky.s3m", {.emsKB = 4096, .playMs = 8000});
  ASSERT_GT(ems.audio.size(), 45454u * 2 * 7);
  EXPECT_EQ(Checksum(ems.audio), Checksum(dos.audio));
  EXPECT_EQ(Checksum(ems.audio), Checksum(again.audio));
  // It is music, not silence: most bytes differ from the silence level.
  size_t sounding = 0;
  for (uint8_t b : ems.audio) sounding += b != 127;
  EXPECT_GT(sounding, ems.audio.size() / 2);
}

}  // namespace
}  // namespace kirvel::test
