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
  kirvel::test::TempDir dir("kirvel-trackers");
  dir.Write("TEST.S3M", file);
  kirvel::test::Pc pc({.emsKB = emsKB, .hostDirectory = dir.path()});
  Unpacked out;
  pc.Run([&] {
    enginetest::StartLibrary();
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
  s3m::Module m = enginetest::OnePattern(4);
  m.speed = 1;
  m.patterns[0].Put(0, 0, kC4, 1).Put(63, 0, std::nullopt, 0, 0);
  return m;
}

TEST(PatternLength, WithoutItsOwnWordPlaysTheLastRow) {
  for (bool countsItself : {true, false}) {
    s3m::Module m = SilencedOnRow63();
    m.lengthCountsItself = countsItself;
    for (uint32_t ems : {0u, 4096u}) {
      enginetest::TraceResult r = enginetest::Trace(m, 64, {.emsKB = ems});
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
    s3m::Module m = enginetest::OnePattern(4);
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

}  // namespace
