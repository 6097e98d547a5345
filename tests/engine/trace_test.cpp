// Whole songs tick by tick against text goldens in tests/engine/golden/trace-*.txt: one line per
// tick with the song position and, for each sounding channel, its period, volume and sample
// position. Where the song checksums only say that a song changed, these say the tick and the
// channel where it did. After a deliberate change of the engine regenerate them with
//   KIRVEL_UPDATE_GOLDEN=1 build/tests/engine_test --gtest_filter='SongTrace.*'
// and read the difference before committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/channel.h"
#include "module/module.h"
#include "tests/engine/engine_harness.h"
#include "tests/support/golden.h"
#include "tests/support/temp_dir.h"

namespace kirvel::test {
namespace {

using s3m::Cmd;
using s3m::Note;

// Pitch and volume at their limits on two channels: portamento up from near the highest note and
// down from near the lowest, past both ends; fine (EFx) and extra-fine (FEx) slides; deep vibrato
// on the highest note; tone portamento to a high note, then fast to a low one; volume slides up
// and down; a note delay and a note cut; and a pattern break that ends the song.
s3m::Module Slides() {
  s3m::Module m(4);
  m.name = "slides";
  m.orders = {0, 255};
  m.instruments = {Sample(4000), Sample(6000, true, 22050, 50)};
  m.patterns.resize(1);
  s3m::Pattern& p = m.patterns[0];
  p.Put(0, 0, Note(7, 9), 1, {}, Cmd('F'), 0x40).Put(0, 1, Note(0, 2), 2, {}, Cmd('E'), 0x40);
  p.Put(4, 0, {}, 0, {}, Cmd('F'), 0x40).Put(4, 1, {}, 0, {}, Cmd('E'), 0x40);
  p.Put(8, 0, Note(5, 0), 1, {}, Cmd('E'), 0xF3).Put(8, 1, Note(3, 0), 2, {}, Cmd('F'), 0xE8);
  p.Put(10, 0, {}, 0, {}, Cmd('E'), 0xF3).Put(10, 1, {}, 0, {}, Cmd('F'), 0xE8);
  p.Put(12, 0, Note(7, 11), 1, {}, Cmd('H'), 0x8F).Put(12, 1, Note(6, 0), 2, {}, Cmd('G'), 0x08);
  p.Put(16, 0, {}, 0, {}, Cmd('H'), 0x00).Put(16, 1, Note(2, 0), 0, {}, Cmd('G'), 0xFF);
  p.Put(20, 0, Note(4, 0), 1, 20, Cmd('D'), 0x0F).Put(20, 1, Note(4, 4), 2, {}, Cmd('S'), 0xD2);
  p.Put(24, 0, {}, 0, {}, Cmd('D'), 0xF0).Put(24, 1, {}, 0, {}, Cmd('S'), 0xC3);
  p.Put(28, 0, {}, 0, {}, Cmd('C'), 0x00);
  return m;
}

struct Song {
  std::string name;
  std::function<TraceResult()> trace;
};

TraceOptions Once(bool stereo, uint32_t emsKB) {
  return {.emsKB = emsKB, .stereo = stereo, .loopSong = false, .stopAtEndMarker = true};
}

const std::vector<Song>& Songs() {
  static const std::vector<Song> songs = {
      {"workout", [] { return Trace(Workout(), 1500, Once(false, 0)); }},
      {"slides", [] { return Trace(Slides(), 400, Once(false, 0)); }},
      // The bundled demo module's first 600 ticks, its patterns and samples in EMS.
      {"copper-sky", [] { return Trace(KIRVEL_EXAMPLES_DIR, "copper-sky.s3m", 600, Once(true, 4096)); }},
  };
  return songs;
}

void PrintTo(const Song& s, std::ostream* os) { *os << s.name; }

// The trace as text, a line per tick: its number; the order, the next row and the ticks left of
// the row as the engine holds them after the tick; then each playing channel's number, period,
// volume and 16.16 sample position in hexadecimal. The line of the tick that ended the song says
// so, and is the last.
std::string TraceText(const std::string& name, const std::vector<Tick>& ticks) {
  std::string text =
      "# " + name +
      ": tick, order, next row, ticks left; each playing channel: c<number> period volume position\n";
  char cell[64];
  for (size_t i = 0; i < ticks.size(); ++i) {
    const Tick& t = ticks[i];
    std::snprintf(cell, sizeof cell, "%04zu %03u %02u %02u", i, t.order, t.row, t.tickCounter);
    text += cell;
    for (int c = 0; c < player::kMaxChannels; ++c) {
      const player::ChannelState& ch = t.ch[c];
      if (!ch.playing) continue;
      std::snprintf(cell, sizeof cell, "  c%d %5u %2u %08X", c, ch.period, ch.volume, ch.position);
      text += cell;
    }
    if (t.songEnded) {
      text += "  end\n";
      break;
    }
    text += "\n";
  }
  return text;
}

// The first field in which two trace texts differ, in words: "tick 99 (order 0, next row 17,
// 3 left): c1 period 856, the golden has 857". "" when they are equal.
std::string WhereTracesDiffer(const std::string& golden, const std::string& run) {
  auto fields = [](const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; in >> f;) out.push_back(f);
    return out;
  };
  std::istringstream want(golden), got(run);
  std::string wantLine, gotLine;
  while (true) {
    const bool moreWant = static_cast<bool>(std::getline(want, wantLine));
    const bool moreGot = static_cast<bool>(std::getline(got, gotLine));
    if (!moreWant && !moreGot) return "";
    if (!moreGot) return "the run ends before the golden's line: " + wantLine;
    if (!moreWant) return "the run goes on after the golden's end: " + gotLine;
    if (wantLine == gotLine) continue;
    const std::vector<std::string> w = fields(wantLine), g = fields(gotLine);
    if (g.size() < 4 || w.size() < 4 || w[0] != g[0] || w[1] != g[1] || w[2] != g[2] || w[3] != g[3]) {
      return "the song position differs: the golden has \"" + wantLine + "\"";
    }
    const std::string at =
        "tick " + g[0] + " (order " + g[1] + ", next row " + g[2] + ", " + g[3] + " left): ";
    static const char* const kField[] = {"period", "volume", "position"};
    for (size_t i = 4; i < std::max(w.size(), g.size()); ++i) {
      const std::string a = i < w.size() ? w[i] : "nothing", b = i < g.size() ? g[i] : "nothing";
      if (a == b) continue;
      // Four fields a playing channel: cN period volume position.
      const size_t field = (i - 4) % 4;
      if (field == 0) return at + "the playing channels differ: " + b + " where the golden has " + a;
      return at + g[i - field] + " " + kField[field - 1] + " " + b + ", the golden has " + a;
    }
    return at + "the lines differ";
  }
}

class SongTrace : public ::testing::TestWithParam<Song> {};

TEST_P(SongTrace, TicksMatchTheGolden) {
  const Song& song = GetParam();
  TraceResult run = song.trace();
  ASSERT_EQ(run.exitCode, 0) << run.console;
  ASSERT_FALSE(run.ticks.empty());
  const std::string golden = std::string(KIRVEL_ENGINE_TEST_DIR) + "/golden/trace-" + song.name + ".txt";
  const std::string text = TraceText(song.name, run.ticks);
  EXPECT_TRUE(MatchesGolden(golden, text)) << WhereTracesDiffer(ReadFile(golden), text);
}

INSTANTIATE_TEST_SUITE_P(Songs, SongTrace, ::testing::ValuesIn(Songs()), [](const auto& p) {
  std::string name;
  for (char c : p.param.name) name += c == '-' ? '_' : c;
  return name;
});

}  // namespace
}  // namespace kirvel::test
