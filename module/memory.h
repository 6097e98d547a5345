// Module memory: the library's start-up and exit procedure, DOS blocks, the engine's buffers,
// the placement of patterns and samples in DOS memory or EMS, and the release of all of it.
#pragma once
#include <cstdint>

#include "platform/far.h"

namespace player {

constexpr uint16_t kVolumeTableBytes = 33280;  // 65 x 256 16-bit entries
constexpr uint16_t kDmaBlockBytes = 16414;     // room to move the buffer off a 64 KB boundary
constexpr uint16_t kDmaBufferBytes = 8192;
constexpr uint16_t kMixWorkBytes = 8192;

// Library memory state, one instance. DOS blocks start at offset 0; a pointer is none when null.
// EMS handles are ems::kNoHandle while not held.
struct LibraryMemory {
  platform::FarPtr volumeTableBlock;
  platform::FarPtr dmaBlock;
  platform::FarPtr dmaBuffer;  // 8192 bytes inside dmaBlock, not crossing 64 KB
  platform::FarPtr mixWorkBlock;
  bool buffersAllocated;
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

// Start-up, once, after EmsInit and SetCardDefaults: engine start values, PlayerExit as exit
// procedure, the instrument table from DOS. Without DOS memory for it the program ends with
// exit code 1.
void InitPlayerLibrary();
// Exit procedure: stops the card, frees the module and the buffers, restores the IRQ vector.
void PlayerExit();

// DOS blocks by paragraphs; a failed allocation leaves p unchanged. DosFree sets p to none.
bool DosAlloc(platform::FarPtr& p, uint32_t size);
void DosFree(platform::FarPtr& p);

// The volume table, the DMA buffer and the mixer's work block; sets PlayerStatus.
bool AllocateBuffers();
void FreeBuffers();
// Whether `length` bytes from segment x 16 reach the next 64 KB physical boundary.
bool CrossesDmaPage(uint16_t segment, uint32_t length);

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
