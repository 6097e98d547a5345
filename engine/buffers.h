// The engine's three buffers in DOS memory: the mixer's volume table, the DmaBuffer (placed so that
// it does not cross a 64 KB physical boundary, which one DMA transfer cannot pass) and the mixer's
// work block. Checked by tests/player_library/memory_test.cpp.
#pragma once
#include <cstdint>

#include "platform/far.h"

namespace player {

constexpr uint16_t kVolumeTableBytes = 33280;  // 65 x 256 16-bit entries
constexpr uint16_t kDmaBlockBytes = 16414;     // room to move the buffer off a 64 KB boundary
constexpr uint16_t kDmaBufferBytes = 8192;
constexpr uint16_t kMixWorkBytes = 8192;

// One instance. DOS blocks start at offset 0; a pointer is none when null.
struct EngineBuffers {
  platform::FarPtr volumeTableBlock;
  platform::FarPtr dmaBlock;
  platform::FarPtr dmaBuffer;  // 8192 bytes inside dmaBlock, not crossing 64 KB
  platform::FarPtr mixWorkBlock;
  bool buffersAllocated;
};

extern EngineBuffers engineBuffers;

// The volume table, the DMA buffer and the mixer's work block, zero-filled; sets PlayerStatus.
bool AllocateBuffers();
// Restores the IRQ vector and gives the three blocks back.
void FreeBuffers();
// Whether `length` bytes from segment x 16 reach the next 64 KB physical boundary.
bool CrossesDmaPage(uint16_t segment, uint32_t length);

}  // namespace player
