// The S3M reader on the emulated PC: files written by the module writer into a temporary host
// directory, loaded by the real reader inside a program run, checked through the Module, the
// placement words, the bytes in DOS memory and EMS, and what the DOS arena and the EMS manager
// hold afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "blaster/config.h"
#include "ems/ems.h"
#include "engine/channel.h"
#include "engine/library.h"
#include "engine/state.h"
#include "module/memory.h"
#include "module/module.h"
#include "module/s3m_reader.h"
#include "platform/dos.h"
#include "platform/far.h"
#include "platform/runtime/runtime.h"
#include "tests/support/program_run.h"
#include "tests/support/s3m_writer.h"
#include "tests/support/temp_dir.h"

namespace kirvel::test {
namespace {

namespace fs = std::filesystem;
using player::module;
using s3m::Cmd;
using s3m::Note;

std::vector<uint8_t> Ramp(size_t n, uint8_t start = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i * 7 + i / 251);
  return v;
}

// A small valid module: 4 channels, one pattern with two notes, one sample instrument.
s3m::Module Basic() {
  s3m::Module m(4);
  m.name = "basic";
  m.orders = {0, 255};
  m.patterns.resize(1);
  m.patterns[0].Put(0, 0, Note(4, 0), 1, 40).Put(1, 3, Note(5, 2), 1, std::nullopt, Cmd('A'), 6);
  s3m::Instrument in;
  in.data = Ramp(300);
  m.instruments = {in};
  return m;
}

struct Loaded {
  bool ok = false;
  int16_t status = 0;
  std::string console;
  // Taken inside the run, before the exit procedures free everything.
  std::vector<uint8_t> pattern0;              // the unpacked pattern 0
  std::vector<std::vector<uint8_t>> samples;  // data + run-out of each instrument with data
  std::vector<player::Instrument> records;
  uint16_t patternWord0 = 0;
  uint16_t heldHandlesAfterLoad = 0;
  uint16_t largestFreeAfter = 0;  // paragraphs, after FreeModule
  uint16_t largestFreeBefore = 0;
  uint16_t handlesAfterFree = 0;
};

struct Options {
  uint32_t emsKB = 4096;
  std::string keys;
  std::vector<pc::KeyEvent> events;  // keys with scan codes, after `keys`
};

uint16_t LargestFree() {
  uint16_t segment = 0, largest = 0;
  dos::Allocate(0xFFFF, segment, largest);
  return largest;
}

std::vector<uint8_t> Bytes(platform::FarPtr p, uint32_t n) {
  std::vector<uint8_t> out(n);
  for (uint32_t i = 0; i < n; ++i)
    out[i] = platform::PeekByte(platform::FarPtr(static_cast<uint16_t>(p.segment + (p.offset + i) / 16),
                                                 static_cast<uint16_t>((p.offset + i) % 16)));
  return out;
}

// The data of a sample wherever it lies: a DOS segment, or EMS pages mapped at the frame.
std::vector<uint8_t> SampleData(const player::Instrument& r) {
  uint32_t n = player::SampleBytes(r) + player::kRunOut;
  if (player::SampleWordInEms(r.placement)) {
    uint16_t first = player::SampleFirstPage(r.placement);
    for (uint8_t k = 0; k < player::SamplePages(player::SampleBytes(r)); ++k) {
      ems::EmsMap(player::libMemory.sampleHandle, static_cast<uint16_t>(first + k), k);
    }
    return Bytes(ems::framePointer[0], n);
  }
  return Bytes(platform::FarPtr(r.placement, 0), n);
}

std::vector<uint8_t> PatternData(uint16_t word) {
  uint32_t n = module.patternSize;
  if (player::PatternWordInEms(word)) {
    ems::EmsMap(player::libMemory.patternHandle, player::PatternPageOf(word), 0);
    return Bytes(
        ems::framePointer[0] + static_cast<uint16_t>(player::PatternSlotOf(word) * module.patternSize), n);
  }
  return Bytes(platform::FarPtr(word, 0), n);
}

Loaded Load(const TempDir& dir, const std::string& name, const Options& options = {}) {
  PcSetup setup;
  setup.emsKB = options.emsKB;
  setup.hostDirectory = dir.path();
  Pc pc(setup);
  pc.Keys(options.keys);
  for (const pc::KeyEvent& k : options.events) pc.machine().keyboard().Push(k);
  Loaded out;
  pc.Run([&] {
    ems::EmsInit();
    blaster::SetCardDefaults();
    player::InitPlayerLibrary();
    out.largestFreeBefore = LargestFree();
    out.ok = player::LoadModule(name.c_str());
    out.status = player::LoadStatus;
    out.heldHandlesAfterLoad = ems::HeldHandles();
    if (out.ok) {
      out.patternWord0 = module.patternTable[0];
      if (out.patternWord0 != 0) out.pattern0 = PatternData(out.patternWord0);
      for (uint8_t i = 0; i < module.instrumentCount; ++i) {
        player::Instrument r;
        player::GetInstrument(i, r);
        out.records.push_back(r);
        if (r.sampleType == 1 && r.placement != 0) out.samples.push_back(SampleData(r));
      }
    }
    player::FreeModule();
    out.largestFreeAfter = LargestFree();
    out.handlesAfterFree = ems::HeldHandles();
    return 0;
  });
  out.console = pc.system().ConsoleOutput();
  return out;
}

// ---- Names and headers ----

TEST(Reader, NameRule) {
  TempDir dir;
  dir.Write("SONG.S3M", s3m::Write(Basic()));
  dir.Write("my-long-song.s3m", s3m::Write(Basic()));
  for (const char* name : {"SONG", "song", "SONG.MOD", "C:SONG", "my-long-song.s3m", "my-long-song"}) {
    Loaded l = Load(dir, name);
    EXPECT_TRUE(l.ok) << name << " status " << l.status;
  }
  EXPECT_EQ(Load(dir, "NOSUCH").status, player::kLoadCannotOpen);
}

TEST(Reader, HeaderChecks) {
  struct Case {
    const char* what;
    std::function<void(s3m::Module&)> change;
    int16_t status;
    uint16_t version;  // trackerVersion in hundredths when loaded
  };
  const Case cases[] = {
      {"3.20", [](s3m::Module&) {}, 0, 320},
      {"3.01", [](s3m::Module& m) { m.tracker = 0x1301; }, 0, 301},
      {"3.10 passes", [](s3m::Module& m) { m.tracker = 0x1310; }, 0, 310},
      {"4.00 refused", [](s3m::Module& m) { m.tracker = 0x1400; }, player::kLoadBadFormat, 0},
      {"type 17", [](s3m::Module& m) { m.type = 17; }, player::kLoadBadFormat, 0},
      {"tag", [](s3m::Module& m) { m.tag = "SCRX"; }, player::kLoadBadFormat, 0},
      {"format 3", [](s3m::Module& m) { m.sampleFormat = 3; }, player::kLoadBadFormat, 0},
      {"257 orders", [](s3m::Module& m) { m.orders.assign(257, 0); }, player::kLoadBadFormat, 0},
      {"101 instruments", [](s3m::Module& m) { m.instrumentCount = 101; }, player::kLoadBadFormat, 0},
      {"102 patterns", [](s3m::Module& m) { m.patternCount = 102; }, player::kLoadBadFormat, 0},
      {"only markers",
       [](s3m::Module& m) {
         m.orders = {254, 254, 255};
       },
       player::kLoadNoPatterns, 0},
      {"no orders", [](s3m::Module& m) { m.orders.clear(); }, player::kLoadNoPatterns, 0},
      {"end before the pattern",
       [](s3m::Module& m) {
         m.orders = {255, 0};
       },
       player::kLoadNoPatterns, 0},
      {"only AdLib channels",
       [](s3m::Module& m) {
         m.channels.fill(0xFF);
         m.channels[0] = 16;
       },
       player::kLoadBadFormat, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    s3m::Module m = Basic();
    c.change(m);
    dir.Write("T.S3M", s3m::Write(m));
    Loaded l = Load(dir, "T.S3M");
    EXPECT_EQ(l.status, c.status) << c.what;
    EXPECT_EQ(l.ok, c.status == 0) << c.what;
    if (l.ok) {
      EXPECT_EQ(module.trackerVersion, c.version) << c.what;
    }
    EXPECT_EQ(l.handlesAfterFree, 0) << c.what;
  }
  TempDir dir;
  dir.Write("SHORT.S3M", std::vector<uint8_t>(95, 0));
  EXPECT_EQ(Load(dir, "SHORT.S3M").status, player::kLoadBadFormat);
}

TEST(Reader, HeaderFieldsAndChannels) {
  TempDir dir;
  s3m::Module m = Basic();
  m.sampleFormat = 1;
  m.flags = 0x10;
  m.globalVolume = 48;
  m.speed = 5;
  m.tempo = 140;
  m.masterVolume = 0x80 | 100;
  m.name = "a name of exactly 28 chars!!";
  m.channels.fill(0xFF);
  for (int c = 0; c < 4; ++c) m.channels[c] = static_cast<uint8_t>(c % 2 ? 8 + c : c);
  m.channels[5] = 0x80 | 3;  // disabled
  m.channels[7] = 9;         // enabled right: channelCount 8
  m.channels[8] = 20;        // AdLib, enabled, does not count
  dir.Write("H.S3M", s3m::Write(m));
  Loaded l = Load(dir, "H.S3M");
  ASSERT_TRUE(l.ok);
  EXPECT_STREQ(module.songName, "a name of exactly 28 chars!!");
  EXPECT_TRUE(module.signedSamples);
  EXPECT_TRUE(module.amigaLimits);
  EXPECT_EQ(player::engine.globalVolume, 48);
  EXPECT_EQ(module.initialSpeed, 5);
  EXPECT_EQ(module.initialTempo, 140);
  EXPECT_EQ(module.masterVolume, 100);
  EXPECT_EQ(module.channelCount, 8);
  EXPECT_EQ(module.patternSize, 8 * 320);
  EXPECT_FALSE(player::channels[5].playing);
  EXPECT_EQ(player::channels[7].kind, player::kKindRight);
  EXPECT_EQ(player::channels[8].kind, player::kKindAdlib1);
}

// ---- Patterns ----

TEST(Reader, PatternUnpacking) {
  TempDir dir;
  s3m::Module m = Basic();
  m.patterns[0].Put(2, 20, Note(3, 3), 1, 10);   // channel 20 of a 4-channel module: dropped
  m.patterns[0].Put(2, 1, std::nullopt, 0, 33);  // volume only
  m.patterns[0].Put(63, 2, std::nullopt, 0, std::nullopt, Cmd('C'), 0x12);
  dir.Write("P.S3M", s3m::Write(m));
  for (uint32_t ems : {4096u, 0u}) {
    Loaded l = Load(dir, "P.S3M", {ems});
    ASSERT_TRUE(l.ok) << l.status;
    EXPECT_EQ(player::PatternWordInEms(l.patternWord0), ems != 0);
    auto cell = [&](int row, int ch) {
      size_t at = static_cast<size_t>((row * 4 + ch) * 5);
      return std::vector<uint8_t>(l.pattern0.begin() + static_cast<long>(at),
                                  l.pattern0.begin() + static_cast<long>(at) + 5);
    };
    EXPECT_EQ(cell(0, 0), (std::vector<uint8_t>{0x40, 1, 40, 255, 0}));
    EXPECT_EQ(cell(1, 3), (std::vector<uint8_t>{0x52, 1, 255, 1, 6}));
    EXPECT_EQ(cell(2, 1), (std::vector<uint8_t>{255, 0, 33, 255, 0}));
    EXPECT_EQ(cell(63, 2), (std::vector<uint8_t>{255, 0, 255, 3, 0x12}));
    EXPECT_EQ(cell(10, 0), (std::vector<uint8_t>{255, 0, 255, 255, 0}));
  }
}

TEST(Reader, PatternEdgeCases) {
  struct Case {
    const char* what;
    std::function<void(s3m::Pattern&)> change;
    int16_t status;
  };
  const Case cases[] = {
      {"absent pattern", [](s3m::Pattern& p) { p.absent = true; }, 0},
      {"length 1", [](s3m::Pattern& p) { p.lengthOverride = 1; }, player::kLoadBadFormat},
      {"length 10243", [](s3m::Pattern& p) { p.lengthOverride = 10243; }, player::kLoadBadFormat},
      // Data that ends after one row: the other rows stay empty.
      {"ends early",
       [](s3m::Pattern& p) {
         p.raw = std::vector<uint8_t>{0x20 | 1, 0x41, 1, 0};
       },
       0},
      // An entry cut off inside its bytes at the end of the data is not read beyond.
      {"cut entry",
       [](s3m::Pattern& p) {
         p.raw = std::vector<uint8_t>{0xE0, 0x41};
       },
       0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    s3m::Module m = Basic();
    c.change(m.patterns[0]);
    dir.Write("E.S3M", s3m::Write(m));
    Loaded l = Load(dir, "E.S3M");
    EXPECT_EQ(l.status, c.status) << c.what;
    if (std::string(c.what) == "absent pattern") {
      EXPECT_EQ(l.patternWord0, 0);
    }
    if (std::string(c.what) == "ends early") {
      ASSERT_EQ(l.pattern0.size(), 4u * 320);
      EXPECT_EQ(l.pattern0[5], 0x41);      // row 0, channel 1 note
      EXPECT_EQ(l.pattern0[20 + 5], 255);  // row 1 empty
    }
    EXPECT_EQ(l.handlesAfterFree, 0) << c.what;
  }
}

// ---- Instruments and samples ----

TEST(Reader, SampleLoadingAndRunOut) {
  TempDir dir;
  s3m::Module m = Basic();
  s3m::Instrument looped;
  looped.data = Ramp(20000, 3);
  looped.loop = true;
  looped.loopStart = 1000;
  looped.loopEnd = 3000;
  s3m::Instrument adlib;
  adlib.type = 2;
  adlib.packing = 1;
  adlib.name = "adlib";
  m.instruments = {m.instruments[0], looped, adlib};
  m.patterns.resize(2);
  m.patterns[1].Put(5, 1, Note(4, 4), 2);  // written after all the sample data
  dir.Write("S.S3M", s3m::Write(m));
  for (uint32_t ems : {4096u, 0u}) {
    Loaded l = Load(dir, "S.S3M", {ems});
    ASSERT_TRUE(l.ok) << l.status;
    ASSERT_EQ(l.samples.size(), 2u);
    std::vector<uint8_t> plain = l.samples[0];
    EXPECT_EQ(std::vector<uint8_t>(plain.begin(), plain.begin() + 300), Ramp(300));
    for (size_t k = 300; k < 300 + 1024; ++k) ASSERT_EQ(plain[k], 0x80) << k;  // unsigned silence
    std::vector<uint8_t> loop = l.samples[1];
    std::vector<uint8_t> source = Ramp(20000, 3);
    EXPECT_EQ(std::vector<uint8_t>(loop.begin(), loop.begin() + 3000),
              std::vector<uint8_t>(source.begin(), source.begin() + 3000));
    for (size_t k = 0; k < 1024; ++k) ASSERT_EQ(loop[3000 + k], source[1000 + k % 2000]) << k;
    EXPECT_EQ(l.records[2].sampleType, 2);
    EXPECT_EQ(std::string(l.records[2].sampleName, 5), "adlib");
    EXPECT_EQ(l.handlesAfterFree, 0);
  }
}

TEST(Reader, SampleLimitsAndFaults) {
  struct Case {
    const char* what;
    std::function<void(s3m::Instrument&)> change;
    int16_t status;
    uint32_t loadedBytes;
  };
  const Case cases[] = {
      {"64511 bytes", [](s3m::Instrument& in) { in.data = Ramp(64511); }, 0, 64511},
      {"64512 bytes", [](s3m::Instrument& in) { in.data = Ramp(64512); }, player::kLoadSampleTooLong, 0},
      {"long loop",
       [](s3m::Instrument& in) {
         in.data = Ramp(100000);
         in.loop = true;
         in.loopStart = 10;
         in.loopEnd = 60000;
       },
       0, 60000},
      {"packed", [](s3m::Instrument& in) { in.packing = 1; }, player::kLoadPackedSample, 0},
      {"loop end past the data",
       [](s3m::Instrument& in) {
         in.loop = true;
         in.loopStart = 100;
         in.loopEnd = 5000;
       },
       0, 300},
      {"empty loop",
       [](s3m::Instrument& in) {
         in.loop = true;
         in.loopStart = 200;
         in.loopEnd = 200;
       },
       0, 300},
  };
  for (const Case& c : cases) {
    TempDir dir;
    s3m::Module m = Basic();
    c.change(m.instruments[0]);
    dir.Write("L.S3M", s3m::Write(m));
    for (uint32_t ems : {4096u, 0u}) {
      Loaded l = Load(dir, "L.S3M", {ems});
      EXPECT_EQ(l.status, c.status) << c.what;
      EXPECT_EQ(l.handlesAfterFree, 0) << c.what;
      EXPECT_EQ(l.largestFreeAfter, l.largestFreeBefore) << c.what;
      if (!l.ok) continue;
      EXPECT_EQ(player::SampleBytes(l.records[0]), c.loadedBytes) << c.what;
      ASSERT_EQ(l.samples.size(), 1u);
      EXPECT_EQ(l.samples[0].size(), c.loadedBytes + 1024);
    }
  }
  // The loop mends leave a record the engine can trust.
  TempDir dir;
  s3m::Module m = Basic();
  m.instruments[0].loop = true;
  m.instruments[0].loopStart = 200;
  m.instruments[0].loopEnd = 100;
  dir.Write("R.S3M", s3m::Write(m));
  Loaded l = Load(dir, "R.S3M");
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.records[0].sampleFlags & 1, 0);
}

TEST(Reader, SignedSamplesRunOutInSilence) {
  TempDir dir;
  s3m::Module m = Basic();
  m.sampleFormat = 1;
  dir.Write("G.S3M", s3m::Write(m));
  Loaded l = Load(dir, "G.S3M");
  ASSERT_TRUE(l.ok);
  for (size_t k = 300; k < 300 + 1024; ++k) ASSERT_EQ(l.samples[0][k], 0x00) << k;
}

TEST(Reader, WideAndStereoSamplesKeepTheirHighBytesAndLeftChannel) {
  TempDir dir;
  s3m::Module m = Basic();
  s3m::Instrument wide;
  wide.extraFlags = 0x04;  // 16-bit: low byte, high byte
  for (int i = 0; i < 400; ++i) {
    wide.data.push_back(static_cast<uint8_t>(0xEE));
    wide.data.push_back(static_cast<uint8_t>(i));
  }
  s3m::Instrument stereo;
  stereo.extraFlags = 0x02 | 0x04;  // 16-bit stereo: left block, then right block
  for (int ch = 0; ch < 2; ++ch) {
    for (int i = 0; i < 250; ++i) {
      stereo.data.push_back(0x11);
      stereo.data.push_back(static_cast<uint8_t>(ch == 0 ? i : 0xAA));
    }
  }
  stereo.loop = true;
  stereo.loopStart = 0;
  stereo.loopEnd = 200;
  m.instruments = {wide, stereo, m.instruments[0]};
  dir.Write("W.S3M", s3m::Write(m));
  for (uint32_t ems : {4096u, 0u}) {
    Loaded l = Load(dir, "W.S3M", {ems});
    ASSERT_TRUE(l.ok) << l.status;
    ASSERT_EQ(l.samples.size(), 3u);
    for (int i = 0; i < 400; ++i) ASSERT_EQ(l.samples[0][static_cast<size_t>(i)], static_cast<uint8_t>(i));
    ASSERT_EQ(l.samples[1].size(), 200u + 1024);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(l.samples[1][static_cast<size_t>(i)], static_cast<uint8_t>(i));
    // The plain sample after them is read from the right place.
    EXPECT_EQ(std::vector<uint8_t>(l.samples[2].begin(), l.samples[2].begin() + 300), Ramp(300));
  }
}

// ---- File order ----

TEST(Reader, FileOrders) {
  // Three instruments whose headers and data are interleaved, a gap, and data stored before its
  // header (a step backwards), in every combination with and without EMS.
  s3m::Module m = Basic();
  std::vector<s3m::Instrument> ins(3);
  for (int i = 0; i < 3; ++i)
    ins[static_cast<size_t>(i)].data =
        Ramp(5000 + 100 * static_cast<size_t>(i), static_cast<uint8_t>(i * 50));
  m.instruments = ins;
  using I = s3m::Item;
  const std::vector<std::vector<I>> layouts = {
      // each header right before its data: samples wait for the second pass with EMS
      {{I::kInstrumentHeader, 0},
       {I::kSampleData, 0},
       {I::kInstrumentHeader, 1},
       {I::kSampleData, 1},
       {I::kInstrumentHeader, 2},
       {I::kSampleData, 2},
       {I::kPattern, 0}},
      // data first, headers after it: every sample is a step backwards
      {{I::kSampleData, 0},
       {I::kSampleData, 1},
       {I::kSampleData, 2},
       {I::kGap, 0, 700},
       {I::kPattern, 0},
       {I::kInstrumentHeader, 0},
       {I::kInstrumentHeader, 1},
       {I::kInstrumentHeader, 2}},
      // headers first with gaps between the parts
      {{I::kInstrumentHeader, 2},
       {I::kInstrumentHeader, 0},
       {I::kGap, 0, 33},
       {I::kInstrumentHeader, 1},
       {I::kPattern, 0},
       {I::kGap, 0, 5000},
       {I::kSampleData, 1},
       {I::kSampleData, 0},
       {I::kSampleData, 2}},
  };
  for (size_t k = 0; k < layouts.size(); ++k) {
    TempDir dir;
    m.layout = layouts[k];
    dir.Write("O.S3M", s3m::Write(m));
    for (uint32_t ems : {4096u, 0u}) {
      Loaded l = Load(dir, "O.S3M", {ems});
      ASSERT_TRUE(l.ok) << "layout " << k << " ems " << ems << " status " << l.status;
      ASSERT_EQ(l.samples.size(), 3u);
      for (size_t i = 0; i < 3; ++i) {
        std::vector<uint8_t> want = Ramp(5000 + 100 * i, static_cast<uint8_t>(i * 50));
        EXPECT_EQ(
            std::vector<uint8_t>(l.samples[i].begin(), l.samples[i].begin() + static_cast<long>(want.size())),
            want)
            << "layout " << k << " sample " << i;
      }
      EXPECT_EQ(l.pattern0[0], 0x40) << "layout " << k;
      EXPECT_EQ(l.handlesAfterFree, 0);
    }
  }
}

TEST(Reader, EmsPlacementUsesHandlesAndNamesThem) {
  TempDir dir;
  s3m::Module m = Basic();
  m.patterns.resize(30);
  for (auto& p : m.patterns) p.Put(0, 0, Note(4, 0), 1);
  m.orders = {0, 1, 2, 255};
  dir.Write("M.S3M", s3m::Write(m));
  Loaded l = Load(dir, "M.S3M");
  ASSERT_TRUE(l.ok);
  EXPECT_TRUE(player::PatternWordInEms(l.patternWord0));
  EXPECT_TRUE(player::SampleWordInEms(l.records[0].placement));
  EXPECT_EQ(l.heldHandlesAfterLoad, 3);  // saveMAP, Pattern, Samples
  EXPECT_EQ(l.handlesAfterFree, 0);
  EXPECT_EQ(l.largestFreeAfter, l.largestFreeBefore);
}

// ---- Failures during the load ----

TEST(Reader, TruncatedSampleDataSaysWhere) {
  TempDir dir;
  s3m::Module m = Basic();
  std::vector<uint8_t> bytes = s3m::Write(m);
  bytes.resize(bytes.size() - 100);  // the sample is the last part of the file
  dir.Write("C.S3M", bytes);
  for (uint32_t ems : {4096u, 0u}) {
    Loaded l = Load(dir, "C.S3M", {ems});
    EXPECT_EQ(l.status, player::kLoadReadError);
    size_t start = bytes.size() + 100 - 300;  // where the sample data began
    std::string want = " Geeee ... (" + std::to_string(start + 300) + ")";
    EXPECT_NE(l.console.find(want), std::string::npos) << l.console;
    EXPECT_EQ(l.handlesAfterFree, 0);
    EXPECT_EQ(l.largestFreeAfter, l.largestFreeBefore);
  }
}

// A looping sample whose length field is near 4 GB: what lies behind the loop end is read over
// only as far as the file goes, so the load fails at once instead of reading on for hours.
TEST(Reader, HugeLengthBehindTheLoopStopsAtTheFileEnd) {
  TempDir dir;
  s3m::Module m = Basic();
  m.instruments[0].data = Ramp(3000);
  m.instruments[0].loop = true;
  m.instruments[0].loopStart = 100;
  m.instruments[0].loopEnd = 2000;
  m.instruments[0].length = 0xFFFFFF00u;
  dir.Write("H.S3M", s3m::Write(m));
  PcSetup setup;
  setup.emsKB = 0;
  setup.hostDirectory = dir.path();
  Pc pc(setup);
  pc.machine().SetTimeLimit(2 * pc::kSecond);
  int16_t status = 0;
  auto out = pc.Run([&] {
    ems::EmsInit();
    blaster::SetCardDefaults();
    player::InitPlayerLibrary();
    player::LoadModule("H.S3M");
    status = player::LoadStatus;
    return 0;
  });
  EXPECT_EQ(out.exitCode, 0);  // not 124: the time limit
  EXPECT_EQ(status, player::kLoadReadError);
  EXPECT_NE(out.console.find(" Geeee ... ("), std::string::npos) << out.console;
}

TEST(Reader, EscapeStopsTheLoadOtherKeysAreDropped) {
  TempDir dir;
  dir.Write("K.S3M", s3m::Write(Basic()));
  Loaded esc = Load(dir, "K.S3M", {4096, "\x1b"});
  EXPECT_EQ(esc.status, player::kLoadEscape);
  EXPECT_NE(esc.console.find(" Somethings going wrong with loading ? Or why do you pressed <ESC> ?\r\n"
                             " If loading error - please report me.\r\n"),
            std::string::npos);
  EXPECT_EQ(esc.handlesAfterFree, 0);
  Loaded other = Load(dir, "K.S3M", {4096, "xy"});
  EXPECT_TRUE(other.ok);
  // Alt+] comes as character 0 with scan code 1Bh, the value of <ESC>: it is no escape.
  Loaded extended = Load(dir, "K.S3M", {4096, "", {{0x1B, 0}, {0x01, 0}}});
  EXPECT_TRUE(extended.ok) << extended.console;
}

TEST(Reader, TooLittleDosMemoryForASampleGivesMinusOne) {
  TempDir dir;
  s3m::Module m = Basic();
  m.instruments[0].data = Ramp(60000);
  dir.Write("D.S3M", s3m::Write(m));
  PcSetup setup;
  setup.emsKB = 0;
  setup.hostDirectory = dir.path();
  Pc pc(setup);
  int16_t status = 0;
  uint16_t before = 0, after = 0;
  pc.Run([&] {
    ems::EmsInit();
    blaster::SetCardDefaults();
    player::InitPlayerLibrary();
    // Take all DOS memory but a little.
    uint16_t largest = LargestFree(), seg = 0, dummy = 0;
    dos::Allocate(static_cast<uint16_t>(largest - 700), seg, dummy);
    before = LargestFree();
    player::LoadModule("D.S3M");
    status = player::LoadStatus;
    after = LargestFree();
    return 0;
  });
  EXPECT_EQ(status, player::kLoadNoDosMemory);
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace kirvel::test
