// Module memory: DOS blocks, the placement of patterns and samples in DOS memory or EMS with the
// module's EMS handles, and the release of all of it. (The engine's buffers are in
// engine/buffers.h, the library's start-up and exit in engine/library.h.) Checked by
// tests/player_library/memory_test.cpp and the reader's tests.
#pragma once
#include <cstdint>

#include "platform/far.h"

namespace player {

// Module memory state, one instance. EMS handles are ems::kNoHandle while not held.
struct LibraryMemory {
  bool emsUsable;  // EMS may be used for the next module
  // Held whenever patterns or samples of the module lie in EMS: the interrupt service saves and
  // restores the page map with it around its own mapping.
  uint16_t mapSaveHandle;
  uint16_t patternHandle;
  uint16_t sampleHandle;
  bool patternEmsActive;    // patternHandle is allocated (and mapSaveHandle)
  bool sampleEmsActive;     // sampleHandle is allocated (and mapSaveHandle)
  uint8_t patternsPerPage;  // 16384 div patternSize
  // Placement during one load.
  uint8_t patternPages;  // pages allocated to patternHandle
  uint8_t patternPage;   // logical page being filled
  uint8_t slot;          // next free pattern position in that page
  uint16_t samplePagesAllocated;
  uint16_t nextSamplePage;
};

extern LibraryMemory libMemory;

// Patterns or samples of the loaded module lie in EMS (then mapSaveHandle is held).
inline bool EmsInUse() { return libMemory.patternEmsActive || libMemory.sampleEmsActive; }

// DOS blocks by paragraphs, each at offset 0 of its segment; a failed allocation leaves p
// unchanged. DosFree sets p to none.
bool DosAlloc(platform::FarPtr& p, uint32_t size);
void DosFree(platform::FarPtr& p);

// Placement, called by the S3M reader. A destination is where the unpacked pattern or the sample
// data is written; the word goes into patternTable or the instrument's placement.
void AllocatePatternPages();
bool PlacePattern(platform::FarPtr& destination, uint16_t& word);
void PatternPlaced(uint16_t word);
void AllocateSamplePages();
bool PlaceSample(uint32_t bytes, platform::FarPtr& destination, uint16_t& word);
// Names the module's handles "Pattern", "saveMAP" and "Samples" (EMS 4.0 and later).
void NameHandles();

// Frees every block and EMS handle of the module; moduleLoaded false.
void ReleaseModuleMemory();
// ReleaseModuleMemory when a module is loaded; otherwise nothing.
void FreeModule();

}  // namespace player
