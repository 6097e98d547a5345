// Module memory: the engine's buffers, placement of patterns and samples in EMS or DOS memory with
// the bytes where the placement words say, and everything given back.
#include "module/memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blaster/config.h"
#include "blaster/transfer.h"
#include "ems/ems.h"
#include "engine/buffers.h"
#include "engine/library.h"
#include "engine/state.h"
#include "module/module.h"
#include "pc/services/arena.h"
#include "pc/services/dos.h"
#include "platform/dos.h"
#include "platform/interrupt.h"
#include "platform/runtime/runtime.h"
#include "tests/support/program_run.h"

namespace kirvel::test {
namespace {

using platform::FarPtr;
using player::engineBuffers;
using player::libMemory;
using player::module;

// The start-up of a player, up to the library.
void StartLibrary() {
  ems::EmsInit();
  blaster::SetCardDefaults();
  player::InitPlayerLibrary();
}

std::vector<pc::ArenaBlock> Arena(Pc& pc) {
  std::vector<pc::ArenaBlock> blocks;
  EXPECT_TRUE(pc.system().dos().arena().Walk(blocks));
  return blocks;
}

uint32_t NonZero(FarPtr p, uint32_t bytes) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < bytes; ++i)
    n += platform::PeekByte(FarPtr(static_cast<uint16_t>(p.segment + i / 16), i % 16)) != 0;
  return n;
}

uint16_t LargestFree() {
  uint16_t segment = 0, largest = 0;
  dos::Allocate(0xFFFF, segment, largest);
  return largest;
}

TEST(ModuleMemory, StartUpTakesTheInstrumentTable) {
  Pc pc;
  pc.Run([] {
    StartLibrary();
    return 0;
  });
  EXPECT_EQ(module.instruments.offset, 0);
  EXPECT_NE(module.instruments.segment, 0);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(pc.machine().memory().Read8((module.instruments.segment + 5 * i) * 16), 0);
  for (uint16_t word : module.patternTable) EXPECT_EQ(word, 0);
  EXPECT_TRUE(player::engine.cpuOk);
  EXPECT_EQ(player::engine.blocksPerSecond, 70);
  EXPECT_FALSE(player::cardReady);
}

TEST(ModuleMemory, CrossesDmaPage) {
  struct {
    uint16_t segment;
    uint32_t length;
    bool crosses;
  } const cases[] = {{0x0E00, 8192, true}, {0x0DFF, 8192, false}, {0x1000, 8192, false},
                     {0x1E00, 8192, true}, {0x0FFF, 16, true},    {0x0FFF, 15, false}};
  for (auto c : cases)
    EXPECT_EQ(player::CrossesDmaPage(c.segment, c.length), c.crosses) << std::hex << c.segment;
}

TEST(ModuleMemory, BuffersAreZeroedAndOnlyTakenOnce) {
  Pc pc;
  pc.Run([&] {
    StartLibrary();
    // Leave garbage where the buffers will be.
    uint16_t seg = 0, largest = 0;
    dos::Allocate(0xFFFF, seg, largest);
    dos::Allocate(largest, seg, largest);
    for (uint32_t i = 0; i < largest * 16u; i += 0x8000)
      platform::FarFill(FarPtr(static_cast<uint16_t>(seg + i / 16), 0), 0xAA, 0x8000);
    dos::Free(seg);

    EXPECT_TRUE(player::AllocateBuffers());
    EXPECT_EQ(player::PlayerStatus, 0);
    EXPECT_TRUE(engineBuffers.buffersAllocated);
    EXPECT_EQ(NonZero(engineBuffers.dmaBuffer, 8192), 0u);
    EXPECT_EQ(NonZero(engineBuffers.mixWorkBlock, 8192), 0u);
    EXPECT_EQ(NonZero(engineBuffers.volumeTableBlock, player::kVolumeTableBytes), 0u);
    FarPtr dma = engineBuffers.dmaBlock;
    EXPECT_TRUE(player::AllocateBuffers());
    EXPECT_EQ(player::PlayerStatus, player::kStatusBuffersAllocated);
    EXPECT_EQ(engineBuffers.dmaBlock, dma);
    uint16_t before = LargestFree();
    player::FreeBuffers();
    EXPECT_FALSE(engineBuffers.buffersAllocated);
    EXPECT_TRUE(engineBuffers.dmaBuffer.IsNull());
    EXPECT_GT(LargestFree(), before);
    return 0;
  });
}

TEST(ModuleMemory, OldProcessorGetsNoBuffers) {
  Pc pc({.cpu = pc::CpuType::k286});
  pc.Run([] {
    StartLibrary();
    EXPECT_FALSE(player::AllocateBuffers());
    EXPECT_EQ(player::PlayerStatus, player::kStatusOldCpu);
    return 0;
  });
}

TEST(ModuleMemory, TooLittleMemoryLeavesNoBlockBehind) {
  // Room for the volume table only, for it and the DMA block, and for nothing.
  for (uint16_t room : {uint16_t{0}, uint16_t{2081}, uint16_t{2081 + 1027}, uint16_t{2081 + 1027 + 500}}) {
    Pc pc;
    pc.Run([&] {
      StartLibrary();
      uint16_t seg = 0, largest = 0;
      dos::Allocate(0xFFFF, seg, largest);
      EXPECT_TRUE(dos::Allocate(static_cast<uint16_t>(largest - room - 1), seg, largest));
      auto before = Arena(pc);
      EXPECT_FALSE(player::AllocateBuffers()) << room;
      EXPECT_EQ(player::PlayerStatus, player::kStatusNoDosMemory);
      EXPECT_EQ(Arena(pc), before) << room;
      EXPECT_FALSE(engineBuffers.buffersAllocated);
      return 0;
    });
  }
}

TEST(ModuleMemory, DmaBufferMovesOffA64KBoundary) {
  // dmaBlock at physical offset E000h of its 64 KB page, then at DFF0h.
  for (auto [offset, moved] : {std::pair<uint16_t, bool>{0xE000, true}, {0xDFF0, false}}) {
    Pc pc;
    pc.Run([&, offset = offset, moved = moved] {
      StartLibrary();
      uint16_t first = 0, largest = 0;
      dos::Allocate(1, first, largest);
      dos::Free(first);
      // filler at `first`, the volume table behind it, then the DMA block.
      uint16_t want = static_cast<uint16_t>(offset / 16);
      uint16_t filler = static_cast<uint16_t>((want - (first + 2082)) & 0x0FFF);
      if (filler == 0) filler = 0x1000;
      uint16_t seg = 0;
      EXPECT_TRUE(dos::Allocate(filler, seg, largest));
      EXPECT_TRUE(player::AllocateBuffers());
      EXPECT_EQ((engineBuffers.dmaBlock.segment * 16u) % 65536, offset);
      uint16_t expected = static_cast<uint16_t>(engineBuffers.dmaBlock.segment + (moved ? 0x200 : 0));
      EXPECT_EQ(engineBuffers.dmaBuffer, FarPtr(expected, 0));
      EXPECT_FALSE(player::CrossesDmaPage(engineBuffers.dmaBuffer.segment, 8192));
      return 0;
    });
  }
}

// Places 30 patterns of a 4-channel module and writes pattern i's number into each of its
// bytes; returns how many went to EMS, after checking every byte where its word says.
int PlaceThirtyPatterns() {
  module.channelCount = 4;
  module.patternSize = 4 * 320;
  module.patternCount = 30;
  player::AllocatePatternPages();
  for (uint8_t i = 0; i < 30; ++i) {
    FarPtr destination;
    uint16_t word = 0;
    EXPECT_TRUE(player::PlacePattern(destination, word));
    platform::FarFill(destination, i, module.patternSize);
    module.patternTable[i] = word;
    player::PatternPlaced(word);
  }
  int inEms = 0;
  for (uint8_t i = 0; i < 30; ++i) {
    uint16_t word = module.patternTable[i];
    FarPtr at(word, 0);
    if (player::PatternWordInEms(word)) {
      ++inEms;
      EXPECT_TRUE(ems::EmsMap(libMemory.patternHandle, player::PatternPageOf(word), 0));
      at = FarPtr(ems::frameSegment[0],
                  static_cast<uint16_t>(player::PatternSlotOf(word) * module.patternSize));
    }
    EXPECT_EQ(platform::PeekByte(at), i);
    EXPECT_EQ(platform::PeekByte(at + (module.patternSize - 1)), i);
  }
  return inEms;
}

TEST(ModuleMemory, PatternPlacementByFreePages) {
  struct {
    uint16_t freePages;
    int inEms;
  } const cases[] = {{0, 0}, {1, 0}, {2, 12}, {3, 24}, {4, 30}, {64, 30}};
  for (auto c : cases) {
    Pc pc({.emsKB = 64 * 16});
    uint16_t start = pc.ems().OpenHandles();
    pc.Run([&] {
      StartLibrary();
      if (c.freePages < 64) ems::EmsAllocate(static_cast<uint16_t>(64 - c.freePages));
      EXPECT_EQ(PlaceThirtyPatterns(), c.inEms) << c.freePages;
      // Patterns 0..23 fill pages 0 and 1, twelve to a page, in order.
      if (c.inEms >= 24) {
        EXPECT_EQ(module.patternTable[0], 0xC000);
        EXPECT_EQ(module.patternTable[11], 0xCB00);
        EXPECT_EQ(module.patternTable[12], 0xC001);
        EXPECT_EQ(module.patternTable[23], 0xCB01);
      }
      EXPECT_EQ(libMemory.patternEmsActive, c.inEms > 0);
      EXPECT_EQ(libMemory.mapSaveHandle != ems::kNoHandle, c.freePages >= 1);
      player::moduleLoaded = true;
      uint16_t held = ems::HeldHandles();
      player::FreeModule();
      EXPECT_EQ(ems::HeldHandles(), held - (c.freePages >= 1 ? 1 : 0) - (c.inEms > 0 ? 1 : 0));
      for (uint16_t word : module.patternTable) EXPECT_EQ(word, 0);
      EXPECT_FALSE(player::moduleLoaded);
      return 0;
    });
    EXPECT_EQ(pc.ems().OpenHandles(), start);
  }
}

TEST(ModuleMemory, ThirtyTwoChannelsOnePatternPerPage) {
  Pc pc;
  pc.Run([] {
    StartLibrary();
    module.channelCount = 32;
    module.patternSize = 32 * 320;
    module.patternCount = 5;
    player::AllocatePatternPages();
    EXPECT_EQ(libMemory.patternsPerPage, 1);
    EXPECT_EQ(libMemory.patternPages, 5);
    uint16_t words[5];
    for (auto& w : words) {
      FarPtr d;
      player::PlacePattern(d, w);
      player::PatternPlaced(w);
    }
    EXPECT_EQ(words[0], 0xC000);
    EXPECT_EQ(words[4], 0xC004);
    return 0;
  });
}

// Instrument records i (0-based) with sample bytes `bytes[i]`, all sample instruments.
void SampleInstruments(const std::vector<uint32_t>& bytes) {
  for (uint8_t i = 0; i < bytes.size(); ++i) {
    player::Instrument r{};
    r.sampleType = 1;
    r.sampleLength = bytes[i];
    player::PutInstrument(i, r);
  }
}

TEST(ModuleMemory, SamplePlacementByFreePages) {
  // 1 + 2 + 4 + 2 pages wanted; the looping sample counts to its loop end.
  struct {
    uint16_t freePages;  // after the map-save page
    std::vector<uint16_t> words;
  } const cases[] = {
      {16, {0xF000, 0xF001, 0xF003, 0xF007}},
      {9, {0xF000, 0xF001, 0xF003, 0xF007}},
      {8, {0xF000, 0xF001, 0xF003, 0}},  // 0: a DOS block
      {5, {0xF000, 0xF001, 0, 0xF003}},  // a later, smaller sample still fits
      {0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Pc pc({.emsKB = 32 * 16});
    uint16_t start = pc.ems().OpenHandles();
    pc.Run([&] {
      StartLibrary();
      module.patternSize = 320;
      module.patternCount = 0;  // no pattern pages: the map-save page stays for the samples
      ems::EmsAllocate(static_cast<uint16_t>(31 - c.freePages));
      player::AllocatePatternPages();
      EXPECT_FALSE(libMemory.patternEmsActive);
      SampleInstruments({15360, 15361, 64511, 3000});
      player::Instrument looping{};
      player::GetInstrument(3, looping);
      looping.sampleFlags = player::kSampleLoops;
      looping.sampleLength = 100000;
      looping.loopEnd = 16000;
      player::PutInstrument(3, looping);
      player::AllocateSamplePages();
      EXPECT_EQ(libMemory.sampleEmsActive, c.freePages > 0);
      EXPECT_EQ(libMemory.samplePagesAllocated, c.freePages < 9 ? c.freePages : 9);
      const uint32_t bytes[] = {15360, 15361, 64511, 16000};
      for (uint8_t i = 0; i < 4; ++i) {
        FarPtr destination;
        uint16_t word = 0;
        EXPECT_TRUE(player::PlaceSample(bytes[i], destination, word));
        // The data and its run-out fit where the destination says.
        platform::FarFill(destination, static_cast<uint8_t>(0x10 + i), 1);
        platform::FarFill(destination + static_cast<uint16_t>(bytes[i] + 1023),
                          static_cast<uint8_t>(0x20 + i), 1);
        EXPECT_EQ(platform::PeekByte(destination + static_cast<uint16_t>(bytes[i] + 1023)), 0x20 + i);
        platform::PokeWord(player::InstrumentRecord(i) + 14, word);
        if (c.words[i] == 0) {
          EXPECT_FALSE(player::SampleWordInEms(word)) << i;
          EXPECT_EQ(word, destination.segment);
        } else {
          EXPECT_EQ(word, c.words[i]) << i;
        }
      }
      player::moduleLoaded = true;
      player::FreeModule();
      EXPECT_EQ(ems::HeldHandles(), 1);  // only the test's own
      for (uint8_t i = 0; i < 100; ++i) EXPECT_EQ(platform::PeekByte(player::InstrumentRecord(i)), 0);
      return 0;
    });
    EXPECT_EQ(pc.ems().OpenHandles(), start);
  }
}

TEST(ModuleMemory, FailedMapPlacesInDosMemory) {
  Pc pc;
  auto out = pc.Run([] {
    StartLibrary();
    module.patternSize = 1280;
    module.patternCount = 2;
    player::AllocatePatternPages();
    EXPECT_TRUE(libMemory.patternEmsActive);
    // The frame holds a foreign page; the pattern handle is gone behind the library's back.
    uint16_t foreign = ems::EmsAllocate(1);
    ems::EmsMap(foreign, 0, 0);
    platform::PokeByte(ems::framePointer[0], 0x77);
    ems::EmsRelease(libMemory.patternHandle);
    FarPtr destination;
    uint16_t word = 0;
    EXPECT_TRUE(player::PlacePattern(destination, word));
    EXPECT_FALSE(player::PatternWordInEms(word));
    EXPECT_EQ(destination, FarPtr(word, 0));
    EXPECT_EQ(platform::PeekByte(ems::framePointer[0]), 0x77);
    return 0;
  });
  EXPECT_EQ(out.console, "<EMS-ERROR>");
}

TEST(ModuleMemory, NoDosMemoryForAPatternOrSample) {
  Pc pc({.emsKB = 0});
  pc.Run([] {
    StartLibrary();
    module.patternSize = 1280;
    uint16_t seg = 0, largest = 0;
    dos::Allocate(0xFFFF, seg, largest);
    dos::Allocate(largest, seg, largest);
    player::LoadStatus = 0;
    FarPtr d;
    uint16_t w = 0;
    EXPECT_FALSE(player::PlacePattern(d, w));
    EXPECT_EQ(player::LoadStatus, -1);
    player::LoadStatus = 0;
    EXPECT_FALSE(player::PlaceSample(100, d, w));
    EXPECT_EQ(player::LoadStatus, -1);
    return 0;
  });
}

std::string HandleName(uint16_t handle) {
  platform::Registers r;
  r.ax = 0x5300;
  r.dx = handle;
  FarPtr area = platform::TransferArea();
  r.es = area.segment;
  r.di = area.offset;
  platform::Interrupt(0x67, r);
  char name[9] = {};
  platform::CopyFromFar(name, area, 8);
  return name;
}

TEST(ModuleMemory, HandlesAreNamed) {
  Pc pc;
  pc.Run([] {
    StartLibrary();
    module.patternSize = 1280;
    module.patternCount = 3;
    player::AllocatePatternPages();
    SampleInstruments({100});
    player::AllocateSamplePages();
    player::NameHandles();
    EXPECT_EQ(HandleName(libMemory.patternHandle), "Pattern");
    EXPECT_EQ(HandleName(libMemory.mapSaveHandle), "saveMAP");
    EXPECT_EQ(HandleName(libMemory.sampleHandle), "Samples");
    return 0;
  });
}

TEST(ModuleMemory, FreeModuleWithoutAModuleDoesNothing) {
  Pc pc;
  pc.Run([] {
    StartLibrary();
    module.patternTable[3] = 0x1234;
    player::FreeModule();
    EXPECT_EQ(module.patternTable[3], 0x1234);
    module.patternTable[3] = 0;
    return 0;
  });
}

TEST(ModuleMemory, ExitProcedureGivesEverythingBack) {
  enum End { kReturn, kHalt, kRunError };
  for (End end : {kReturn, kHalt, kRunError}) {
    Pc pc({.card = "sb16"});
    uint16_t start = pc.ems().OpenHandles();
    platform::FarPtr vectorBefore = pc.machine().Vector(0x0F);
    pc.Run([end] {
      StartLibrary();
      blaster::ReadBlasterEnv();
      player::AllocateBuffers();
      blaster::InstallIrqHandler(nullptr);
      module.patternSize = 1280;
      module.patternCount = 3;
      player::AllocatePatternPages();
      SampleInstruments({100});
      player::AllocateSamplePages();
      player::moduleLoaded = true;
      if (end == kHalt) platform::runtime::Halt(0);
      if (end == kRunError) platform::runtime::RunError(200);
      return 0;
    });
    EXPECT_EQ(pc.ems().OpenHandles(), start) << end;
    EXPECT_FALSE(player::moduleLoaded);
    EXPECT_FALSE(engineBuffers.buffersAllocated);
    EXPECT_EQ(pc.machine().Vector(0x0F), vectorBefore) << end;
    EXPECT_TRUE(ems::handleList.IsNull());
  }
}

}  // namespace
}  // namespace kirvel::test
