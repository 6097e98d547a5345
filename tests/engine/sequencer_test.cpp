// The song clock and the walk through the order list, row steps, notes and instruments. Rows are
// traced through the volume column: channel 3 gets the row number and channel 2 the pattern
// number as volumes in every row, so that each tick shows which row of which pattern last played.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/channel.h"
#include "module/module.h"
#include "tests/engine/engine_harness.h"

namespace kirvel::test {
namespace {

using s3m::Cmd;
using s3m::Note;
using Played = std::pair<int, int>;  // pattern, row

constexpr uint8_t kC4 = Note(4, 0);

// `n` patterns, every row marked on channels 2 (pattern + 1) and 3 (row); one instrument.
s3m::Module Traced(int n) {
  s3m::Module m(4);
  m.patterns.resize(static_cast<size_t>(n));
  for (int p = 0; p < n; ++p) {
    for (int r = 0; r < 64; ++r) {
      m.patterns[static_cast<size_t>(p)]
          .Put(r, 2, {}, 0, static_cast<uint8_t>(p + 1))
          .Put(r, 3, {}, 0, static_cast<uint8_t>(r));
    }
  }
  m.instruments = {Sample(30000)};
  return m;
}

std::vector<Played> Rows(const TraceResult& r) {
  std::vector<Played> out;
  for (const Tick& t : r.ticks) out.emplace_back(t.ch[2].volume - 1, t.ch[3].volume);
  return out;
}

// Each played row `ticks` times, in order.
std::vector<Played> Expect(std::initializer_list<std::pair<Played, int>> runs) {
  std::vector<Played> out;
  for (const auto& [row, ticks] : runs) out.insert(out.end(), static_cast<size_t>(ticks), row);
  return out;
}

// Rows p:first..last of one pattern, `ticks` each.
std::vector<Played> Span(int p, int first, int last, int ticks = 6) {
  std::vector<Played> out;
  for (int r = first; r <= last; ++r) out.insert(out.end(), static_cast<size_t>(ticks), Played{p, r});
  return out;
}

std::vector<Played> Join(std::initializer_list<std::vector<Played>> parts) {
  std::vector<Played> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A song of `patterns` traced patterns with these orders, and cells added by `cells`.
struct SongCase {
  std::string name;
  int patterns;
  std::vector<uint8_t> orders;
  std::function<void(s3m::Module&)> cells;
  std::vector<Played> expected;
};

void RunSongCases(const std::vector<SongCase>& cases) {
  for (const SongCase& c : cases) {
    s3m::Module m = Traced(c.patterns);
    m.orders = c.orders;
    if (c.cells) c.cells(m);
    TraceResult r = Trace(m, static_cast<int>(c.expected.size()));
    ASSERT_EQ(r.exitCode, 0) << c.name << r.console;
    EXPECT_EQ(Rows(r), c.expected) << c.name;
  }
}

TEST(Sequencer, RowTiming) {
  RunSongCases({
      {"speed 6: a row every 6 ticks", 1, {0}, nullptr, Span(0, 0, 2)},
      {"A03 takes effect in its own row",
       1,
       {0},
       [](s3m::Module& m) { m.patterns[0].Put(0, 0, {}, 0, {}, Cmd('A'), 3); },
       Span(0, 0, 2, 3)},
      {"A00 keeps the speed",
       1,
       {0},
       [](s3m::Module& m) { m.patterns[0].Put(0, 0, {}, 0, {}, Cmd('A'), 0); },
       Span(0, 0, 1)},
      {"a marker at the start costs one tick",
       1,
       {254, 0},
       nullptr,
       Join({Expect({{{-1, 0}, 1}}), Span(0, 0, 1)})},
  });
}

TEST(Sequencer, BreaksJumpsAndOrderList) {
  RunSongCases({
      {"C05 goes to row 5 of the next order",
       2,
       {0, 1},
       [](s3m::Module& m) { m.patterns[0].Put(2, 0, {}, 0, {}, Cmd('C'), 0x05); },
       Join({Span(0, 0, 2), Span(1, 5, 6)})},
      {"C12 reads two decimal digits: row 12",
       2,
       {0, 1},
       [](s3m::Module& m) { m.patterns[0].Put(0, 0, {}, 0, {}, Cmd('C'), 0x12); },
       Join({Span(0, 0, 0), Span(1, 12, 12)})},
      {"a break row beyond the pattern is row 0 of the next order",
       2,
       {0, 1},
       [](s3m::Module& m) { m.patterns[0].Put(0, 0, {}, 0, {}, Cmd('C'), 0x99); },
       Join({Span(0, 0, 0), Span(1, 0, 1)})},
      {"B and C in one row: the break row of the next order, the jump dropped",
       3,
       {0, 1, 2},
       [](s3m::Module& m) {
         m.patterns[0].Put(2, 0, {}, 0, {}, Cmd('B'), 2).Put(2, 1, {}, 0, {}, Cmd('C'), 0x05);
       },
       Join({Span(0, 0, 2), Span(1, 5, 6)})},
      {"B jumps to row 0 of its order",
       3,
       {0, 1, 2},
       [](s3m::Module& m) { m.patterns[0].Put(1, 0, {}, 0, {}, Cmd('B'), 2); },
       Join({Span(0, 0, 1), Span(2, 0, 1)})},
      {"B beyond the last order loops to order 0",
       2,
       {0, 1},
       [](s3m::Module& m) { m.patterns[0].Put(1, 0, {}, 0, {}, Cmd('B'), 7); },
       Join({Span(0, 0, 1), Span(0, 0, 1)})},
      {"markers are skipped, and after the last order the song starts again",
       2,
       {0, 254, 1, 255},
       [](s3m::Module& m) { m.patterns[0].Put(0, 0, {}, 0, {}, Cmd('C'), 0x62); },
       Join({Span(0, 0, 0), Span(1, 62, 63), Span(0, 0, 0), Span(1, 62, 62)})},
      // Order entries 101 to 253 name no pattern: they play as a pattern without data, one row per
      // tick, rendering nothing new.
      {"an order entry beyond the pattern table plays as an empty pattern",
       2,
       {0, 150, 1},
       [](s3m::Module& m) { m.patterns[0].Put(0, 0, {}, 0, {}, Cmd('C'), 0x60); },
       Join({Span(0, 0, 0), Expect({{{0, 0}, 4}}), Span(1, 0, 0)})},
  });
}

TEST(Sequencer, SongEndsWithoutLoop) {
  s3m::Module m = Traced(2);
  m.orders = {0, 1};
  m.patterns[0].Put(1, 0, {}, 0, {}, Cmd('B'), 5);
  TraceResult r = Trace(m, 9, {.loopSong = false});
  ASSERT_EQ(r.ticks.size(), 9u);
  for (int t = 0; t < 9; ++t) EXPECT_EQ(r.ticks[t].songEnded, t >= 6) << t;
  // Once ended, no row is read any more.
  EXPECT_EQ(Rows(r).back(), (Played{0, 1}));
}

// An order list whose entries up to lastOrder name no pattern: with loopSong the search for a
// pattern would go round for ever inside the interrupt; it ends the song instead.
TEST(Sequencer, NoPlayableOrderEndsTheSong) {
  s3m::Module m = Traced(1);
  m.orders = {0};
  // The reader refuses such a list: it is made in memory after the load.
  TraceResult r = Trace(m, 3, {.loopSong = true, .prepare = [] { player::module.orders[0] = 254; }});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_TRUE(r.ticks[0].songEnded);
}

TEST(Sequencer, PatternLoopAndDelay) {
  RunSongCases({
      {"SB0 at row 4, SB2 at row 10: rows 4 to 10 three times, then a later SB2 loops back to row 11",
       1,
       {0},
       [](s3m::Module& m) {
         m.speed = 1;
         m.patterns[0]
             .Put(4, 0, {}, 0, {}, Cmd('S'), 0xB0)
             .Put(10, 0, {}, 0, {}, Cmd('S'), 0xB2)
             .Put(12, 0, {}, 0, {}, Cmd('S'), 0xB2);
       },
       Join({Span(0, 0, 3, 1), Span(0, 4, 10, 1), Span(0, 4, 10, 1), Span(0, 4, 10, 1), Span(0, 11, 12, 1),
             Span(0, 11, 12, 1), Span(0, 11, 12, 1), Span(0, 13, 13, 1)})},
      {"SE2 on row 5: the row plays three times",
       1,
       {0},
       [](s3m::Module& m) { m.patterns[0].Put(5, 0, {}, 0, {}, Cmd('S'), 0xE2); },
       Join({Span(0, 0, 4), Span(0, 5, 5, 18), Span(0, 6, 6)})},
      // The repeat goes back to the delay's own row even though the row step left for another
      // order.
      {"SE1 with C in its row: the row twice, then the break",
       2,
       {0, 1},
       [](s3m::Module& m) {
         m.patterns[0].Put(0, 0, {}, 0, {}, Cmd('S'), 0xE1).Put(0, 1, {}, 0, {}, Cmd('C'), 0x10);
       },
       Join({Span(0, 0, 0, 12), Span(1, 10, 10)})},
      {"SE1 on row 63: the row twice, then the next order",
       2,
       {0, 0, 1},
       [](s3m::Module& m) {
         m.patterns[0].Put(0, 0, {}, 0, {}, Cmd('C'), 0x63).Put(63, 0, {}, 0, {}, Cmd('S'), 0xE1);
       },
       Join({Span(0, 0, 0), Span(0, 63, 63, 12), Span(1, 0, 0)})},
  });
}

// Notes, instruments and volumes as a row step applies them, with the values that mean nothing.
TEST(Sequencer, NotesInstrumentsAndVolumes) {
  struct Case {
    std::string name;
    std::function<void(s3m::Module&)> build;
    std::function<int64_t(const Tick&)> field;
    std::vector<int64_t> expected;  // ticks 0, 6, 12, ... (one per row)
  };
  auto volume = [](const Tick& t) { return int64_t{t.ch[0].volume}; };
  auto period = [](const Tick& t) { return int64_t{t.ch[0].period}; };
  auto playing = [](const Tick& t) { return int64_t{t.ch[0].playing}; };
  auto sampleEnd = [](const Tick& t) { return int64_t{t.ch[0].sampleEnd}; };
  const std::vector<Case> cases = {
      {"note 254 stops the channel at once",
       [](s3m::Module& m) { m.patterns[0].Put(0, 0, kC4, 1).Put(1, 0, s3m::kNoteOff, 0); },
       playing,
       {1, 0}},
      {"an instrument without a note takes its volume and sample without restarting",
       [](s3m::Module& m) { m.patterns[0].Put(0, 0, kC4, 1).Put(1, 0, s3m::kNoNote, 2); },
       sampleEnd,
       {30000, 5000}},
      {"... and its volume",
       [](s3m::Module& m) { m.patterns[0].Put(0, 0, kC4, 1).Put(1, 0, s3m::kNoNote, 2); },
       volume,
       {63, 20}},
      {"volume column 64 gives 63",
       [](s3m::Module& m) { m.patterns[0].Put(0, 0, kC4, 1, 64); },
       volume,
       {63}},
      {"global volume 32 halves what is set afterwards, truncating",
       [](s3m::Module& m) {
         m.globalVolume = 32;
         m.patterns[0].Put(0, 0, kC4, 1).Put(1, 0, {}, 0, 41);
       },
       volume,
       {31, 20}},
      {"a global volume above 64 counts as 64",
       [](s3m::Module& m) {
         m.globalVolume = 200;
         m.patterns[0].Put(0, 0, kC4, 1, 50);
       },
       volume,
       {50}},
      {"V50 sets 64 from the next row on",
       [](s3m::Module& m) {
         m.globalVolume = 32;
         m.patterns[0].Put(0, 0, kC4, 1, 40, Cmd('V'), 0x50).Put(1, 0, {}, 0, 40);
       },
       volume,
       {20, 40}},
      {"a semitone above 11 is no note",
       [](s3m::Module& m) { m.patterns[0].Put(0, 0, kC4, 1).Put(1, 0, 0x4C, 1); },
       period,
       {1712, 1712}},
      {"an instrument number above 100 is no instrument",
       [](s3m::Module& m) { m.patterns[0].Put(0, 0, kC4, 1, 30).Put(1, 0, s3m::kNoNote, 150); },
       volume,
       {30, 30}},
      {"an instrument that is no sample is ignored",
       [](s3m::Module& m) {
         m.instruments[1].type = 2;
         m.patterns[0].Put(0, 0, kC4, 1, 30).Put(1, 0, s3m::kNoNote, 2);
       },
       volume,
       {30, 30}},
      {"an instrument with C2 rate 0 starts no note",
       [](s3m::Module& m) {
         m.instruments[1].c2Rate = 0;
         m.patterns[0].Put(0, 0, kC4, 2);
       },
       period,
       {0}},
      {"C-0 of a 2000 Hz sample is period 65451",
       [](s3m::Module& m) {
         m.instruments[1].c2Rate = 2000;
         m.patterns[0].Put(0, 0, Note(0, 0), 2);
       },
       period,
       {65451}},
  };
  for (const Case& c : cases) {
    s3m::Module m = OnePattern();
    m.instruments = {Sample(30000), Sample(5000, true, 8363, 20)};
    c.build(m);
    TraceResult r = Trace(m, static_cast<int>(6 * c.expected.size()));
    ASSERT_EQ(r.exitCode, 0) << c.name << r.console;
    std::vector<int64_t> got;
    for (size_t t = 0; t < r.ticks.size(); t += 6) got.push_back(c.field(r.ticks[t]));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// Period limits at full width: small C2 rates give limits beyond 16 bits, clamped to 65535, and
// the lower limit never passes the upper one.
TEST(Sequencer, PeriodLimits) {
  struct Case {
    uint32_t c2Rate;
    bool amiga;
    uint16_t minPeriod, maxPeriod;
  };
  const Case cases[] = {
      {8363, false, 113, 27392}, {8363, true, 453, 3424},   {16726, false, 56, 13696},
      {3000, false, 315, 65451}, {15, false, 63001, 65451}, {14, false, 65451, 65451},
      {1, false, 65451, 65451},  {58, true, 65317, 65535},  {57, true, 65535, 65535},
      {437, true, 8669, 65526},  {436, true, 8689, 65535},
  };
  for (const Case& c : cases) {
    s3m::Module m = OnePattern();
    m.flags = c.amiga ? 16 : 0;
    m.instruments[0].c2Rate = c.c2Rate;
    m.patterns[0].Put(0, 0, kC4, 1);
    TraceResult r = Trace(m, 1);
    ASSERT_EQ(r.exitCode, 0) << r.console;
    const player::ChannelState& ch = r.ticks[0].ch[0];
    EXPECT_EQ(ch.minPeriod, c.minPeriod) << c.c2Rate << (c.amiga ? " amiga" : "");
    EXPECT_EQ(ch.maxPeriod, c.maxPeriod) << c.c2Rate << (c.amiga ? " amiga" : "");
    EXPECT_GE(ch.period, ch.minPeriod);
    EXPECT_LE(ch.period, ch.maxPeriod);
  }
}

TEST(Sequencer, TempoCommand) {
  s3m::Module m = Traced(1);
  m.orders = {0};
  m.patterns[0].Put(0, 0, {}, 0, {}, Cmd('T'), 0x1F).Put(1, 0, {}, 0, {}, Cmd('T'), 0x40);
  TraceResult r = Trace(m, 7);
  ASSERT_EQ(r.ticks.size(), 7u);
  EXPECT_EQ(r.ticks[5].tempo, 125);  // T1F keeps the tempo
  EXPECT_EQ(r.ticks[5].samplesPerTick, 909);
  EXPECT_EQ(r.ticks[6].tempo, 64);
  EXPECT_EQ(r.ticks[6].samplesPerTick, 1775);
}

}  // namespace
}  // namespace kirvel::test
