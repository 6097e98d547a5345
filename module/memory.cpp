#include "module/memory.h"

#include "ems/ems.h"
#include "module/module.h"
#include "platform/dos.h"
#include "platform/program.h"
#include "platform/runtime/console.h"
#include "platform/runtime/runtime.h"

namespace player {

namespace rt = platform::runtime;
using platform::FarPtr;

DOS_STATE LibraryMemory libMemory{
    false, ems::kNoHandle, ems::kNoHandle, ems::kNoHandle, false, false, 0, 0, 0, 0, 0, 0};

namespace {

constexpr uint16_t kParagraph = 16;
constexpr uint8_t kMaxSamplePages = 4;
// Sample placement words F000h + page reach page 0FFFh at most.
constexpr uint16_t kSampleWordPages = 0x1000;

void EmsError() { rt::Write("<EMS-ERROR>"); }

void Release(uint16_t& handle) {
  if (handle == ems::kNoHandle) return;
  ems::EmsRelease(handle);
  handle = ems::kNoHandle;
}

// A load whose patterns and samples all stay in DOS memory needs no map-save page.
void DropMapSaveWhenUnused() {
  if (!EmsInUse()) Release(libMemory.mapSaveHandle);
}

}  // namespace

bool DosAlloc(FarPtr& p, uint32_t size) {
  uint32_t paragraphs = (size + kParagraph - 1) / kParagraph;
  if (paragraphs > 0xFFFF) return false;
  uint16_t segment = 0, largest = 0;
  if (!dos::Allocate(static_cast<uint16_t>(paragraphs), segment, largest)) return false;
  p = FarPtr(segment, 0);
  return true;
}

void DosFree(FarPtr& p) {
  dos::Free(p.segment);
  p = FarPtr();
}

void AllocatePatternPages() {
  LibraryMemory& m = libMemory;
  m.patternEmsActive = false;
  m.patternPages = m.patternPage = m.slot = 0;
  m.mapSaveHandle = ems::EmsAllocate(1);
  // Without the map-save page the interrupt service could not keep the foreground's mapping:
  // this load then uses no EMS at all (AllocateSamplePages checks the handle too).
  if (m.mapSaveHandle == ems::kNoHandle) return;
  if (module.patternSize == 0) return;
  m.patternsPerPage = static_cast<uint8_t>(kEmsPageBytes / module.patternSize);
  uint16_t needed = static_cast<uint16_t>((m.patternsPerPage - 1 + module.patternCount) / m.patternsPerPage);
  uint16_t free = ems::EmsFreePages();
  uint16_t pages = free < needed ? free : needed;
  if (pages > 255) pages = 255;
  // A failed allocation (no pages needed or free, no handle left) leaves the patterns to DOS
  // memory. The map-save page stays for the samples, which may still go to EMS.
  m.patternHandle = ems::EmsAllocate(pages);
  if (m.patternHandle == ems::kNoHandle) return;
  m.patternEmsActive = true;
  m.patternPages = static_cast<uint8_t>(pages);
}

bool PlacePattern(FarPtr& destination, uint16_t& word) {
  LibraryMemory& m = libMemory;
  if (m.patternEmsActive && m.slot < m.patternsPerPage) {
    if (ems::EmsMap(m.patternHandle, m.patternPage, 0)) {
      word = PatternWord(m.slot, m.patternPage);
      destination = FarPtr(ems::frameSegment[0], static_cast<uint16_t>(m.slot * module.patternSize));
      return true;
    }
    // The frame holds some other page now: writing there would overwrite it. The pattern goes to
    // DOS memory instead.
    EmsError();
  }
  FarPtr block;
  if (!DosAlloc(block, module.patternSize)) {
    LoadStatus = kLoadNoDosMemory;
    return false;
  }
  word = block.segment;
  destination = block;
  return true;
}

void PatternPlaced(uint16_t word) {
  LibraryMemory& m = libMemory;
  if (!PatternWordInEms(word)) return;
  ++m.slot;
  if (m.slot == m.patternsPerPage && m.patternPage + 1 < m.patternPages) {
    ++m.patternPage;
    m.slot = 0;
  }
}

void AllocateSamplePages() {
  LibraryMemory& m = libMemory;
  m.sampleEmsActive = false;
  m.samplePagesAllocated = m.nextSamplePage = 0;
  uint16_t free = ems::EmsFreePages();
  if (m.mapSaveHandle == ems::kNoHandle || free == 0) {
    DropMapSaveWhenUnused();
    return;
  }
  uint32_t total = 0;
  for (uint8_t i = 0; i < kMaxInstruments; ++i) {
    Instrument r;
    GetInstrument(i, r);
    if (r.sampleType == kSampleInstrument) total += SamplePages(SampleBytes(r));
  }
  if (total > free) total = free;
  if (total > kSampleWordPages) total = kSampleWordPages;
  m.sampleHandle = ems::EmsAllocate(static_cast<uint16_t>(total));
  if (m.sampleHandle == ems::kNoHandle) {
    DropMapSaveWhenUnused();
    return;
  }
  m.samplePagesAllocated = static_cast<uint16_t>(total);
  m.sampleEmsActive = true;
}

bool PlaceSample(uint32_t bytes, FarPtr& destination, uint16_t& word) {
  LibraryMemory& m = libMemory;
  uint16_t n = SamplePages(bytes);
  if (n <= kMaxSamplePages && m.sampleEmsActive && m.samplePagesAllocated - m.nextSamplePage >= n) {
    bool mapped = true;
    for (uint8_t i = 0; i < n && mapped; ++i) {
      mapped = ems::EmsMap(m.sampleHandle, static_cast<uint16_t>(m.nextSamplePage + i), i);
    }
    if (mapped) {
      word = static_cast<uint16_t>(kSampleInEms + m.nextSamplePage);
      m.nextSamplePage = static_cast<uint16_t>(m.nextSamplePage + n);
      destination = ems::framePointer[0];
      return true;
    }
    // As for patterns: the data goes to DOS memory rather than into a page that is not its own.
    EmsError();
  }
  FarPtr block;
  if (!DosAlloc(block, bytes + kRunOut)) {
    LoadStatus = kLoadNoDosMemory;
    return false;
  }
  word = block.segment;
  destination = block;
  return true;
}

void NameHandles() {
  const LibraryMemory& m = libMemory;
  if (ems::emsVersion < 40) return;
  if (m.patternEmsActive) ems::EmsSetHandleName(m.patternHandle, "Pattern");
  if (m.mapSaveHandle != ems::kNoHandle) ems::EmsSetHandleName(m.mapSaveHandle, "saveMAP");
  if (m.sampleEmsActive) ems::EmsSetHandleName(m.sampleHandle, "Samples");
}

void ReleaseModuleMemory() {
  LibraryMemory& m = libMemory;
  if (!module.instruments.IsNull()) {
    for (uint8_t i = 0; i < kMaxInstruments; ++i) {
      FarPtr record = InstrumentRecord(i);
      uint16_t placement = platform::PeekWord(record + offsetof(Instrument, placement));
      if (platform::PeekByte(record) == kSampleInstrument && placement != 0 && !SampleWordInEms(placement)) {
        FarPtr block(placement, 0);
        DosFree(block);
        platform::PokeWord(record + offsetof(Instrument, placement), 0);
      }
      platform::PokeByte(record, 0);
    }
  }
  // Every word goes to 0, also those of EMS patterns: their pages are released below, and a
  // later module with fewer patterns must not find words that name them.
  for (uint8_t i = 0; i < kMaxPatterns; ++i) {
    uint16_t word = module.patternTable[i];
    if (word != 0 && !PatternWordInEms(word)) {
      FarPtr block(word, 0);
      DosFree(block);
    }
    module.patternTable[i] = 0;
  }
  if (m.patternEmsActive) {
    Release(m.mapSaveHandle);
    Release(m.patternHandle);
    m.patternEmsActive = false;
  }
  if (m.sampleEmsActive) {
    Release(m.sampleHandle);
    m.sampleEmsActive = false;
  }
  Release(m.mapSaveHandle);  // still held when only samples used EMS
  moduleLoaded = false;
}

void FreeModule() {
  if (moduleLoaded) ReleaseModuleMemory();
}

}  // namespace player
