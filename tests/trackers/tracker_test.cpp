// Modules in the forms that other trackers write (docs/trackers.md): each form is written by the
// module writer, loaded by the reader and played tick by tick by the engine, and compared with
// what the file's own tracker plays.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ems/ems.h"
#include "engine/channel.h"
#include "module/memory.h"
#include "module/module.h"
#include "module/s3m_reader.h"
#include "platform/far.h"
#include "tests/engine/engine_harness.h"
#include "tests/support/program_run.h"
#include "tests/support/s3m_writer.h"
#include "tests/support/temp_dir.h"

namespace kirvel::test {
namespace {

using player::module;
using s3m::Cmd;
using s3m::Note;

constexpr uint8_t kC4 = Note(4, 0);

// The cells of pattern 0 as the reader unpacked them (64 rows of channelCount cells of 5 bytes),
// or the load status when the load failed.
struct Unpacked {
  bool ok = false;
  int16_t status = 0;
  uint8_t channels = 0;
  std::vector<uint8_t> cells;
  std::vector<uint8_t> Cell(int row, int channel) const {
    const auto at = cells.begin() + (row * channels + channel) * 5;
    return {at, at + 5};
  }
};

Unpacked LoadPattern0(const std::vector<uint8_t>& file, uint32_t emsKB = 0) {
  TempDir dir("kirvel-trackers");
  dir.Write("TEST.S3M", file);
  Pc pc({.emsKB = emsKB, .hostDirectory = dir.path()});
  Unpacked out;
  pc.Run([&] {
    StartLibrary();
    out.ok = player::LoadModule("TEST.S3M");
    out.status = player::LoadStatus;
    if (!out.ok) return 0;
    out.channels = module.channelCount;
    const uint16_t word = module.patternTable[0];
    platform::FarPtr at(word, 0);
    if (player::PatternWordInEms(word)) {
      ems::EmsMap(player::libMemory.patternHandle, player::PatternPageOf(word), 0);
      at = ems::framePointer[0] + static_cast<uint16_t>(player::PatternSlotOf(word) * module.patternSize);
    }
    for (uint16_t i = 0; i < module.patternSize; ++i) out.cells.push_back(platform::PeekByte(at + i));
    player::FreeModule();
    return 0;
  });
  return out;
}

// ---- Pattern lengths that do not count their own two bytes ----

// A note at full volume on row 0, and on row 63 a volume of 0 as the last entry of the pattern:
// exactly the two bytes that a length word without its own two bytes leaves behind.
s3m::Module SilencedOnRow63() {
  s3m::Module m = OnePattern(4);
  m.speed = 1;
  m.patterns[0].Put(0, 0, kC4, 1).Put(63, 0, std::nullopt, 0, 0);
  return m;
}

TEST(PatternLength, WithoutItsOwnWordPlaysTheLastRow) {
  for (bool countsItself : {true, false}) {
    s3m::Module m = SilencedOnRow63();
    m.lengthCountsItself = countsItself;
    for (uint32_t ems : {0u, 4096u}) {
      TraceResult r = Trace(m, 64, {.emsKB = ems});
      ASSERT_EQ(r.exitCode, 0) << r.console;
      EXPECT_EQ(r.ticks[62].ch[0].volume, 63) << countsItself;
      EXPECT_EQ(r.ticks[63].ch[0].volume, 0) << countsItself << " ems " << ems;
    }
  }
}

TEST(PatternLength, ExtraBytesAreTakenOnlyWhereTheyEndARow) {
  struct Case {
    const char* what;
    std::function<void(s3m::Module&)> change;
    std::function<std::vector<uint8_t>(std::vector<uint8_t>)> patch;  // on the written file
    int row, channel;
    std::vector<uint8_t> cell;
  };
  // Pattern 0 is written last, so that what follows its data is under the test's control.
  auto last = [](s3m::Module& m) {
    using I = s3m::Item;
    m.layout = std::vector<I>{{I::kInstrumentHeader, 0}, {I::kSampleData, 0}, {I::kPattern, 0}};
  };
  auto keep = [](std::vector<uint8_t> f) { return f; };
  const std::vector<uint8_t> empty = {255, 0, 255, 255, 0};
  const Case cases[] = {
      {"a note with its instrument on row 63",
       [&](s3m::Module& m) {
         m.lengthCountsItself = false;
         m.patterns[0].Put(63, 2, Note(5, 1), 1);
       },
       keep,
       63,
       2,
       {0x51, 1, 255, 255, 0}},
      {"a note delay on row 63, the file ending with the pattern",
       [&](s3m::Module& m) {
         last(m);
         m.lengthCountsItself = false;
         m.patterns[0].Put(63, 1, kC4, 1, std::nullopt, Cmd('S'), 0xD2);
       },
       keep,
       63,
       1,
       {kC4, 1, 255, Cmd('S'), 0xD2}},
      // The file ends one byte early: what is there is read, nothing past the end.
      {"a cut file",
       [&](s3m::Module& m) {
         last(m);
         m.lengthCountsItself = false;
         m.patterns[0].Put(63, 1, std::nullopt, 0, std::nullopt, Cmd('A'), 3);
       },
       [](std::vector<uint8_t> f) {
         f.pop_back();
         return f;
       },
       63, 1, empty},
      // A pattern whose data ends early with a cut entry: bytes behind it that do not end a row
      // are not taken.
      {"a cut entry, two bytes that end no row",
       [&](s3m::Module& m) {
         last(m);
         m.patterns[0].raw = std::vector<uint8_t>{0x60, kC4, 1, 20, 0, 0xC1};
       },
       [](std::vector<uint8_t> f) {
         f.push_back(Cmd('A'));
         f.push_back(3);
         return f;
       },
       1, 1, empty},
      // Zero bytes inside entries are no row ends: counting them as such would take the data for
      // 64 whole rows and lose the last two bytes again.
      {"volume 0 on every row",
       [&](s3m::Module& m) {
         m.lengthCountsItself = false;
         for (int row = 0; row < 64; ++row) m.patterns[0].Put(row, 3, std::nullopt, 0, 0, Cmd('D'), 0);
         m.patterns[0].Put(63, 3, std::nullopt, 0, 0, Cmd('D'), 0x0F);
       },
       keep,
       63,
       3,
       {255, 0, 0, Cmd('D'), 0x0F}},
  };
  for (const Case& c : cases) {
    s3m::Module m = OnePattern(4);
    m.patterns[0].Put(0, 0, kC4, 1, 20);
    c.change(m);
    for (uint32_t ems : {0u, 4096u}) {
      Unpacked u = LoadPattern0(c.patch(s3m::Write(m)), ems);
      ASSERT_TRUE(u.ok) << c.what << " status " << u.status;
      EXPECT_EQ(u.Cell(0, 0), (std::vector<uint8_t>{kC4, 1, 20, 255, 0})) << c.what;
      EXPECT_EQ(u.Cell(c.row, c.channel), c.cell) << c.what;
    }
  }
}

// ---- Recognition and the forms of each tracker ----

using s3m::Tracker;

// The whole mix of `ticks` ticks, one block per tick.
std::vector<uint16_t> Mix(const s3m::Module& m, int ticks, const TraceOptions& options = {}) {
  TraceResult r = Trace(m, ticks, options, true);
  EXPECT_EQ(r.exitCode, 0) << r.console;
  std::vector<uint16_t> out;
  for (const auto& block : r.mix) out.insert(out.end(), block.begin(), block.end());
  return out;
}

// Each tick's song position and the volumes of channels 0..3.
std::vector<std::vector<int>> Positions(const s3m::Module& m, int ticks) {
  TraceResult r = Trace(m, ticks);
  EXPECT_EQ(r.exitCode, 0) << r.console;
  std::vector<std::vector<int>> out;
  for (const Tick& t : r.ticks) {
    out.push_back({t.order, t.row, t.ch[0].volume, t.ch[1].volume, t.ch[2].volume, t.ch[3].volume});
  }
  return out;
}

// Every tracker's version word and forms load; version words with a low byte of 0 beyond
// 1300h..1303h stay refused, whoever wrote them.
TEST(Writers, VersionWordsOfEachTracker) {
  struct Case {
    const char* what;
    uint16_t version;
    bool loads;
  };
  const Case cases[] = {
      {"Scream Tracker 3.01", 0x1301, true},
      {"Scream Tracker 3.20", 0x1320, true},
      {"Akord", 0x0208, true},
      {"Imago Orpheus 1.00", 0x2100, false},
      {"PlayerPRO", 0x2013, true},
      {"Impulse Tracker 2.14", 0x3214, true},
      {"Impulse Tracker 1.03", 0x3320, true},
      {"Impulse Tracker 2.00", 0x3200, false},
      {"Schism Tracker 0.50", 0x4050, true},
      {"Schism Tracker, dated builds", 0x4FFF, true},
      {"BeRoTracker, old", 0x4100, false},
      {"OpenMPT 1.31", 0x5131, true},
      {"Graoumf Tracker", 0x5447, true},
      {"BeRoTracker", 0x6104, true},
      {"CreamTracker", 0x7021, true},
      {"Camoto", 0xCA00, false},
  };
  for (const Case& c : cases) {
    s3m::Module m = OnePattern(4);
    m.patterns[0].Put(0, 0, kC4, 1);
    m.tracker = c.version;
    Unpacked u = LoadPattern0(s3m::Write(m));
    EXPECT_EQ(u.ok, c.loads) << c.what;
    EXPECT_EQ(u.status, c.loads ? player::kLoadOk : player::kLoadBadFormat) << c.what;
  }
  for (Tracker t : {Tracker::kScreamTracker, Tracker::kModPlug, Tracker::kOpenMPT, Tracker::kImpulseTracker,
                    Tracker::kSchism, Tracker::kVelvetStudio}) {
    s3m::Module m = OnePattern(4);
    m.patterns[0].Put(0, 0, kC4, 1);
    s3m::As(m, t);
    Unpacked u = LoadPattern0(s3m::Write(m));
    EXPECT_TRUE(u.ok) << static_cast<int>(t) << " status " << u.status;
  }
}

// Trackers with real panning number their channel settings L1, L2, ... whatever the side and
// give the sides in the default pan table: a four-channel song panned left, right, right, left
// plays on the sides its pan table gives, as the same song written with those sides in its
// channel settings does. A central position keeps the side of the setting; the format's own
// tracker, and any file without the table, go by the settings.
TEST(Writers, PanTableGivesTheSides) {
  auto song = [](const std::array<uint8_t, 4>& settings) {
    s3m::Module m = OnePattern(4);
    for (int c = 0; c < 4; ++c) {
      m.channels[static_cast<size_t>(c)] = settings[static_cast<size_t>(c)];
      m.patterns[0].Put(0, c, Note(4, c), 1, static_cast<uint8_t>(10 + 15 * c));
    }
    m.instruments = {Sample(3000)};
    return m;
  };
  const std::vector<uint16_t> want = Mix(song({0, 8, 9, 1}), 3, {.stereo = true});
  const std::array<uint8_t, 32> pans = [] {
    std::array<uint8_t, 32> p{};
    p.fill(0x08);
    p[0] = 0x20 | 3;
    p[1] = 0x20 | 12;
    p[2] = 0x20 | 15;
    p[3] = 0x20 | 0;
    return p;
  }();
  for (Tracker t : {Tracker::kModPlug, Tracker::kOpenMPT, Tracker::kImpulseTracker, Tracker::kSchism}) {
    s3m::Module m = song({0, 8, 1, 9});
    s3m::As(m, t);  // settings 0..3 (L1..L4) for the newer trackers
    m.panTable = pans;
    EXPECT_EQ(Mix(m, 3, {.stereo = true}), want) << static_cast<int>(t);
  }
  // Central positions (7, 8) take the sides in turn, whatever the settings say; positions not
  // given (bit 5 clear) keep the settings' sides.
  s3m::Module central = song({0, 8, 9, 1});
  s3m::As(central, Tracker::kOpenMPT);  // settings L1..L4
  central.panTable = pans;
  central.panTable->at(0) = 0x20 | 8;
  central.panTable->at(1) = 0x20 | 7;
  central.panTable->at(2) = 0x20 | 8;
  central.panTable->at(3) = 0x20 | 7;
  EXPECT_EQ(Mix(central, 3, {.stereo = true}), Mix(song({0, 8, 1, 9}), 3, {.stereo = true}));
  s3m::Module unset = song({0, 8, 9, 1});
  s3m::As(unset, Tracker::kOpenMPT);
  unset.channels = song({0, 8, 9, 1}).channels;
  unset.panTable->fill(0x0F);
  EXPECT_EQ(Mix(unset, 3, {.stereo = true}), want);
  // The format's own tracker: the settings decide, the table is not read.
  s3m::Module own = song({0, 8, 9, 1});
  own.panTable = pans;
  own.panTable->at(1) = 0x20 | 0;
  EXPECT_EQ(Mix(own, 3, {.stereo = true}), want);
}

// ModPlug Tracker and OpenMPT write a pan position p as 128 + p (0..64) into the volume column.
// It changes no volume there: the note keeps its instrument's volume, and a later pan keeps the
// volume set before. In a file of the format's own tracker the byte stays a volume (63).
TEST(Writers, PanInTheVolumeColumnChangesNoVolume) {
  auto song = [] {
    s3m::Module m = OnePattern(4);
    m.speed = 1;
    m.instruments = {Sample(3000, true, 8363, 30)};
    m.patterns[0].Put(0, 0, kC4, 1, 0x80 + 32).Put(1, 1, kC4, 1, 20).Put(2, 1, std::nullopt, 0, 0xC0);
    m.patterns[0].Put(3, 2, kC4, 1, 0x80);
    return m;
  };
  for (Tracker t : {Tracker::kModPlug, Tracker::kOpenMPT}) {
    s3m::Module m = song();
    s3m::As(m, t);
    std::vector<std::vector<int>> p = Positions(m, 4);
    EXPECT_EQ(p[0][2], 30) << static_cast<int>(t);  // channel 0: the instrument's volume
    EXPECT_EQ(p[2][3], 20) << static_cast<int>(t);  // channel 1: the volume of row 1
    EXPECT_EQ(p[3][4], 30) << static_cast<int>(t);
    // And it sounds as the song without those bytes does.
    s3m::Module plain = m;
    plain.patterns[0].rows[0][0].volume.reset();
    plain.patterns[0].rows[2].clear();
    plain.patterns[0].rows[3][0].volume.reset();
    EXPECT_EQ(Mix(m, 4), Mix(plain, 4)) << static_cast<int>(t);
  }
  std::vector<std::vector<int>> own = Positions(song(), 4);
  EXPECT_EQ(own[0][2], 63);
  EXPECT_EQ(own[2][3], 63);
  // Schism Tracker writes volumes only there: 128..192 is the format's rule again, a volume of
  // 63.
  s3m::Module schism = song();
  s3m::As(schism, Tracker::kSchism);
  EXPECT_EQ(Positions(schism, 4)[0][2], 63);
}

// Newer trackers leave a pattern without notes out of the file (parapointer 0). Their own
// players play it as 64 empty rows of `speed` ticks, as a written empty pattern plays; a file
// of the format's own tracker keeps one row per tick for it.
TEST(Writers, LeftOutPatternPlaysAsAnEmptyPattern) {
  auto song = [] {
    s3m::Module m = OnePattern(4);
    m.speed = 2;
    m.orders = {0, 1, 0};
    m.patterns.resize(3);  // pattern 2: empty and in no order
    for (int r = 0; r < 64; ++r) m.patterns[0].Put(r, 3, std::nullopt, 0, static_cast<uint8_t>(r));
    m.patterns[0].Put(0, 0, kC4, 1);
    return m;
  };
  constexpr int kTicks = 64 * 2 * 2 + 4;
  s3m::Module written = song();
  written.patterns[1].raw = std::vector<uint8_t>(64, 0);  // 64 empty rows, written out
  const std::vector<std::vector<int>> want = Positions(written, kTicks);
  ASSERT_EQ(want[64 * 2 * 2][0], 2);  // the third order starts after two whole patterns
  for (Tracker t : {Tracker::kOpenMPT, Tracker::kImpulseTracker, Tracker::kSchism, Tracker::kModPlug}) {
    s3m::Module m = song();
    s3m::As(m, t);
    m.emptyPatternsAbsent = true;
    EXPECT_EQ(Positions(m, kTicks), want) << static_cast<int>(t);
    for (uint32_t ems : {0u, 4096u}) {
      EXPECT_EQ(Mix(m, kTicks, {.emsKB = ems}), Mix(written, kTicks, {.emsKB = ems})) << static_cast<int>(t);
    }
  }
  s3m::Module own = song();
  own.patterns[1].absent = true;
  EXPECT_EQ(Positions(own, kTicks)[64 * 2 + 64][0], 2);  // 64 ticks for the left-out pattern
}

// A sample whose data runs past the file's end fails the load, whichever tracker wrote it.
TEST(Writers, SampleDataPastTheFileEndStaysALoadFailure) {
  for (Tracker t : {Tracker::kScreamTracker, Tracker::kOpenMPT, Tracker::kSchism}) {
    s3m::Module m = OnePattern(4);
    m.patterns[0].Put(0, 0, kC4, 1);
    s3m::As(m, t);
    m.cutBytes = 100;  // the sample data is the last part of the file
    for (uint32_t ems : {0u, 4096u}) {
      Unpacked u = LoadPattern0(s3m::Write(m), ems);
      EXPECT_EQ(u.status, player::kLoadReadError) << static_cast<int>(t);
    }
  }
}

// The forms that leave the sound as it is: what the format fixes (the low 16 bits of the C2
// rate, slides from the second tick whatever the flags say, SoundBlaster playback whatever the
// GUS fields say) or what the other trackers play the same way.
TEST(Writers, FormsThatKeepTheSound) {
  auto song = [] {
    s3m::Module m = OnePattern(4);
    m.patterns[0]
        .Put(0, 0, kC4, 1, 50, Cmd('D'), 0x04)
        .Put(2, 1, Note(5, 3), 1, std::nullopt, Cmd('D'), 0x0F);
    m.instruments = {Sample(3000)};
    return m;
  };
  const std::vector<uint16_t> want = Mix(song(), 24, {.stereo = true});
  struct Case {
    const char* what;
    std::function<void(s3m::Module&)> change;
  };
  const Case cases[] = {
      {"C2 rate above 65535: its low 16 bits",
       [](s3m::Module& m) { m.instruments[0].c2Rate = 0x10000 + 8363; }},
      {"fast volume slides flag", [](s3m::Module& m) { m.flags = 0x40; }},
      {"version 3.00", [](s3m::Module& m) { m.tracker = 0x1300; }},
      {"zero-volume optimisation and ST2 flags", [](s3m::Module& m) { m.flags = 0x08 | 0x01 | 0x02 | 0x04; }},
      {"GUS addresses", [](s3m::Module& m) { m.instruments[0].gusAddress = 0x1234; }},
      {"mono flag", [](s3m::Module& m) { m.masterVolume = 0x30; }},
      {"odd order count",
       [](s3m::Module& m) {
         m.orders = {0, 0, 0};
       }},
      {"Velvet Studio", [](s3m::Module& m) { s3m::As(m, Tracker::kVelvetStudio); }},
      {"Impulse Tracker before 1.03",
       [](s3m::Module& m) {
         s3m::As(m, Tracker::kVelvetStudio);
         m.flags = 0x08;
       }},
      {"pan commands X and S8x",
       [](s3m::Module& m) {
         m.patterns[0].Put(1, 2, std::nullopt, 0, std::nullopt, Cmd('X'), 0x40);
         m.patterns[0].Put(3, 3, std::nullopt, 0, std::nullopt, Cmd('S'), 0x8F);
       }},
      {"a pan table in a file of the format's own tracker",
       [](s3m::Module& m) {
         m.panTable.emplace();
         m.panTable->fill(0x20 | 7);
       }},
  };
  for (const Case& c : cases) {
    s3m::Module m = song();
    c.change(m);
    m.masterVolume =
        static_cast<uint8_t>((m.masterVolume & 0x7F) | (song().masterVolume & 0x80 & m.masterVolume));
    EXPECT_EQ(Mix(m, 24, {.stereo = true}), want) << c.what;
  }
  // 32 channels, as OpenMPT numbers them (settings 0..15 twice) and as Schism Tracker does
  // beyond 16 sample channels (20h..2Fh, which the format's own tracker leaves silent): every
  // channel plays, as in those trackers.
  for (Tracker t : {Tracker::kOpenMPT, Tracker::kSchism}) {
    s3m::Module m = OnePattern(32);
    for (int c = 0; c < 32; ++c) m.patterns[0].Put(0, c, Note(4, c % 12), 1);
    s3m::As(m, t);
    if (t == Tracker::kSchism) {
      for (int c = 16; c < 32; ++c) m.channels[static_cast<size_t>(c)] = static_cast<uint8_t>(0x20 + c - 16);
    }
    TraceResult r = Trace(m, 1);
    ASSERT_EQ(r.exitCode, 0) << r.console;
    for (int c = 0; c < 32; ++c) EXPECT_TRUE(r.ticks[0].ch[c].playing) << static_cast<int>(t) << " " << c;
  }
}

}  // namespace
}  // namespace kirvel::test
