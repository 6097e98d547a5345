// The effect commands tick by tick: each case is a small module from the module writer and the
// value of one channel field on every tick (speed 6, 45454 Hz, C-4 of an 8363 Hz sample is period
// 1712, step 12057).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/engine/engine_harness.h"

namespace kirvel::test {
namespace {

using player::ChannelState;
using s3m::Cmd;
using s3m::Note;

constexpr uint8_t kC4 = Note(4, 0);
constexpr int kFramesPerTick = 909;

// The step of a period at 45454 Hz.
uint32_t StepOf(uint32_t period) { return static_cast<uint32_t>(938308796416ull / (period * 45454ull)); }
// The 16.16 position after `ticks` whole ticks rendered from 0 at C-4.
uint32_t TicksAt(int ticks) { return static_cast<uint32_t>(ticks * kFramesPerTick * StepOf(1712)); }

using Field = std::function<int64_t(const ChannelState&)>;
const Field kPeriod = [](const ChannelState& c) { return c.period; };
const Field kVolume = [](const ChannelState& c) { return c.volume; };
const Field kStep = [](const ChannelState& c) { return c.step; };
const Field kPosition = [](const ChannelState& c) { return c.position; };
const Field kPlaying = [](const ChannelState& c) { return c.playing; };

struct Case {
  std::string name;
  std::function<void(s3m::Pattern&)> rows;  // cells of pattern 0, channel 0
  Field field;
  std::vector<int64_t> expected;  // from tick 0 on
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    s3m::Module m = OnePattern();
    m.instruments = {Sample(30000)};
    c.rows(m.patterns[0]);
    TraceResult r = Trace(m, static_cast<int>(c.expected.size()));
    ASSERT_EQ(r.exitCode, 0) << c.name << r.console;
    std::vector<int64_t> got;
    for (const Tick& t : r.ticks) got.push_back(c.field(t.ch[0]));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(Effects, VolumeSlides) {
  RunCases({
      {"D04 then D00 reuses the memory",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, 40, Cmd('D'), 0x04).Put(1, 0, {}, 0, {}, Cmd('D'), 0); },
       kVolume,
       {40, 36, 32, 28, 24, 20, 20, 16, 12, 8, 4, 0}},
      {"DF1 lowers by 1 once",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, 40, Cmd('D'), 0xF1); },
       kVolume,
       {39, 39, 39, 39, 39, 39, 39}},
      {"D1F raises by 1 once",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, 40, Cmd('D'), 0x1F); },
       kVolume,
       {41, 41, 41, 41, 41, 41}},
      {"D11 slides down by 1",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, 40, Cmd('D'), 0x11); },
       kVolume,
       {40, 39, 38, 37, 36, 35}},
      {"DF0 slides up by 15 and stops at 63",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, 20, Cmd('D'), 0xF0); },
       kVolume,
       {20, 35, 50, 63, 63, 63}},
      {"D0F slides down by 15 and stops at 0",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, 40, Cmd('D'), 0x0F); },
       kVolume,
       {40, 25, 10, 0, 0, 0}},
  });
}

TEST(Effects, PitchSlides) {
  RunCases({
      {"EF2 lowers the pitch by 8 once",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, {}, Cmd('E'), 0xF2); },
       kPeriod,
       {1720, 1720, 1720, 1720, 1720, 1720}},
      {"EE2 by 2 once",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, {}, Cmd('E'), 0xE2); },
       kPeriod,
       {1714, 1714, 1714, 1714, 1714, 1714}},
      {"E02 by 8 on every tick but the first",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, {}, Cmd('E'), 0x02); },
       kPeriod,
       {1712, 1720, 1728, 1736, 1744, 1752}},
      {"F10 stops at minPeriod 113",
       [](s3m::Pattern& p) { p.Put(0, 0, Note(7, 0), 1, {}, Cmd('F'), 0x10); },
       kPeriod,
       {214, 150, 113, 113, 113, 113}},
      {"FDF from 508 reaches minPeriod at once",
       [](s3m::Pattern& p) { p.Put(0, 0, Note(5, 9), 1, {}, Cmd('F'), 0xDF); },
       kPeriod,
       {508, 113, 113}},
      {"the step follows the period",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, {}, Cmd('F'), 0x08); },
       kStep,
       {StepOf(1712), StepOf(1680), StepOf(1648), StepOf(1616)}},
      {"F slides nothing on a channel without a note",
       [](s3m::Pattern& p) { p.Put(0, 0, {}, 0, {}, Cmd('F'), 0x10); },
       kPeriod,
       {0, 0, 0}},
  });
}

TEST(Effects, TonePortamento) {
  RunCases({
      {"G on a silent channel starts the note at once",
       [](s3m::Pattern& p) { p.Put(0, 0, Note(5, 0), 1, {}, Cmd('G'), 0x08); },
       kPeriod,
       {856, 856, 856, 856, 856, 856}},
      {"G after a note cut starts the note at once",
       [](s3m::Pattern& p) {
         p.Put(0, 0, kC4, 1).Put(1, 0, s3m::kNoteOff, 0).Put(2, 0, Note(5, 0), 1, {}, Cmd('G'), 0x08);
       },
       kPeriod,
       {1712, 1712, 1712, 1712, 1712, 1712, 1712, 1712, 1712, 1712, 1712, 1712, 856, 856, 856}},
      {"G08 slides 32 per tick to the target and stays",
       [](s3m::Pattern& p) {
         p.Put(0, 0, kC4, 1).Put(1, 0, Note(4, 1), 1, {}, Cmd('G'), 0x08).Put(2, 0, {}, 0, {}, Cmd('G'), 0);
       },
       kPeriod,
       {1712, 1712, 1712, 1712, 1712, 1712, 1712, 1680, 1648, 1616, 1616, 1616, 1616, 1616}},
      {"G08 towards a target 20 away reaches it on the first tick",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, {}, Cmd('E'), 0xF5).Put(1, 0, kC4, 1, {}, Cmd('G'), 0x08); },
       kPeriod,
       {1732, 1732, 1732, 1732, 1732, 1732, 1732, 1712, 1712}},
      {"G does not restart the sample",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1).Put(1, 0, Note(4, 1), 1, {}, Cmd('G'), 0x08); },
       kPosition,
       {TicksAt(1), TicksAt(2), TicksAt(3), TicksAt(4), TicksAt(5), TicksAt(6), TicksAt(7)}},
  });
}

TEST(Effects, VibratoAndTremolo) {
  RunCases({
      {"H44 swings by the sine, continues with H00, and the pitch comes back after it",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, {}, Cmd('H'), 0x44).Put(1, 0, {}, 0, {}, Cmd('H'), 0); },
       kPeriod,
       {1712, 1724, 1734, 1741, 1743, 1741, 1741, 1734, 1724, 1712, 1699, 1689, 1712}},
      {"U44 swings 16 times less",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, {}, Cmd('U'), 0x44); },
       kPeriod,
       {1712, 1712, 1713, 1713, 1713, 1713}},
      {"S31 selects the ramp for vibrato",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, {}, Cmd('S'), 0x31).Put(1, 0, {}, 0, {}, Cmd('H'), 0x44); },
       kPeriod,
       {1712, 1712, 1712, 1712, 1712, 1712, 1712, 1682, 1684}},
      {"R44 swings the volume and leaves it where it ended",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, 32, Cmd('R'), 0x44); },
       kVolume,
       {32, 35, 37, 39, 39, 39, 39, 39}},
      {"S41 ramp tremolo, then S40 the sine again",
       [](s3m::Pattern& p) {
         p.Put(0, 0, kC4, 1, 32, Cmd('S'), 0x41)
             .Put(1, 0, {}, 0, {}, Cmd('R'), 0x44)
             .Put(2, 0, {}, 0, 32, Cmd('S'), 0x40)
             .Put(3, 0, {}, 0, {}, Cmd('R'), 0x44);
       },
       kVolume,
       {32, 32, 32, 32, 32, 32, 32, 24, 25, 25, 26, 26, 32, 32, 32, 32, 32, 32, 32, 35, 37}},
  });
}

TEST(Effects, Arpeggio) {
  RunCases({
      {"J47 on C-4 alternates C-4, E-4 and G-4 and puts the step back after it",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, {}, Cmd('J'), 0x47); },
       kStep,
       {StepOf(1712), StepOf(1356), StepOf(1140), StepOf(1712), StepOf(1356), StepOf(1140), StepOf(1712)}},
      {"J0C on A#-4 reaches A#-5",
       [](s3m::Pattern& p) { p.Put(0, 0, Note(4, 10), 1, {}, Cmd('J'), 0x0C); },
       kStep,
       {StepOf(960), StepOf(960), StepOf(480), StepOf(960)}},
      {"J00 on the next row continues with the memory",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, {}, Cmd('J'), 0x47).Put(1, 0, {}, 0, {}, Cmd('J'), 0); },
       kStep,
       {StepOf(1712), StepOf(1356), StepOf(1140), StepOf(1712), StepOf(1356), StepOf(1140), StepOf(1140),
        StepOf(1712), StepOf(1356)}},
      {"J on a channel without an instrument keeps its step",
       [](s3m::Pattern& p) { p.Put(0, 0, {}, 0, {}, Cmd('J'), 0x47); },
       kStep,
       {0, 0, 0, 0}},
  });
}

TEST(Effects, RetriggerOffsetCutAndDelay) {
  RunCases({
      {"Q13 retriggers on ticks 2 and 5",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, 40, Cmd('Q'), 0x13); },
       kPosition,
       {TicksAt(1), TicksAt(2), TicksAt(1), TicksAt(2), TicksAt(3), TicksAt(1)}},
      {"Q13 lowers the volume by 1 each time",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, 40, Cmd('Q'), 0x13); },
       kVolume,
       {40, 40, 39, 39, 39, 38}},
      {"Q83 retriggers without volume change",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, 40, Cmd('Q'), 0x83); },
       kVolume,
       {40, 40, 40, 40, 40, 40}},
      {"Q03 retriggers without volume change",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, 40, Cmd('Q'), 0x03); },
       kPosition,
       {TicksAt(1), TicksAt(2), TicksAt(1), TicksAt(2), TicksAt(3), TicksAt(1)}},
      {"QF2 doubles the volume up to 63 on ticks 1, 3, 5",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, 20, Cmd('Q'), 0xF2); },
       kVolume,
       {20, 40, 40, 63, 63, 63}},
      {"Q10 does nothing",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, 40, Cmd('Q'), 0x10); },
       kPosition,
       {TicksAt(1), TicksAt(2), TicksAt(3), TicksAt(4), TicksAt(5), TicksAt(6)}},
      {"O10 with a note starts at byte 4096",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, {}, Cmd('O'), 0x10); },
       kPosition,
       {(4096u << 16) + TicksAt(1)}},
      {"SC3 stops the channel at tick 3",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, {}, Cmd('S'), 0xC3); },
       kPlaying,
       {1, 1, 1, 0, 0, 0, 0}},
      {"SC0 cuts nothing",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, {}, Cmd('S'), 0xC0); },
       kPlaying,
       {1, 1, 1, 1, 1, 1}},
      {"SD2 starts the saved note at tick 2",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, {}, Cmd('S'), 0xD2); },
       kPeriod,
       {0, 0, 1712, 1712, 1712, 1712}},
      {"SD2 with volume 64 plays at 64",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, 64, Cmd('S'), 0xD2); },
       kVolume,
       {0, 0, 64, 64, 64, 64}},
      {"SD2 with a volume byte above 64 plays at 64",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, 200, Cmd('S'), 0xD2); },
       kVolume,
       {0, 0, 64, 64}},
      {"SD0 plays nothing within the row",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, {}, Cmd('S'), 0xD0); },
       kPlaying,
       {0, 0, 0, 0, 0, 0}},
      {"SE2 with a note: the repeats read no note",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, {}, Cmd('S'), 0xE2); },
       kPosition,
       {TicksAt(1), TicksAt(2), TicksAt(3), TicksAt(4), TicksAt(5), TicksAt(6), TicksAt(7), TicksAt(8),
        TicksAt(9), TicksAt(10), TicksAt(11), TicksAt(12), TicksAt(13), TicksAt(14), TicksAt(15), TicksAt(16),
        TicksAt(17), TicksAt(18)}},
      {"a vibrato before SE goes on through the repeats",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, {}, Cmd('H'), 0x44).Put(1, 0, {}, 0, {}, Cmd('S'), 0xE1); },
       kPeriod,
       {1712, 1724, 1734, 1741, 1743, 1741, 1712, 1734, 1724, 1712, 1699, 1689, 1712, 1682, 1680, 1682, 1689,
        1699, 1712}},
      // The command continued through the delay works with its own memory, and so does the next
      // row's D00.
      {"D02, then SE1, then D00 slide by 2 all the way",
       [](s3m::Pattern& p) {
         p.Put(0, 0, kC4, 1, 60, Cmd('D'), 0x02)
             .Put(1, 0, {}, 0, {}, Cmd('S'), 0xE1)
             .Put(2, 0, {}, 0, {}, Cmd('D'), 0);
       },
       kVolume,
       {60, 58, 56, 54, 52, 50, 50, 48, 46, 44, 42, 40, 40, 38, 36, 34, 32, 30, 30, 28, 26}},
      {"SD6 at speed 6 plays nothing within the row",
       [](s3m::Pattern& p) { p.Put(0, 0, kC4, 1, {}, Cmd('S'), 0xD6); },
       kPlaying,
       {0, 0, 0, 0, 0, 0, 0}},
  });
}

}  // namespace
}  // namespace kirvel::test
