#include "engine/buffers.h"

#include "blaster/transfer.h"
#include "engine/render.h"
#include "engine/state.h"
#include "module/memory.h"
#include "platform/program.h"

namespace player {

using platform::FarPtr;

DOS_STATE EngineBuffers engineBuffers{{}, {}, {}, {}, false};

namespace {
constexpr uint16_t kParagraph = 16;
}  // namespace

bool CrossesDmaPage(uint16_t segment, uint32_t length) {
  uint32_t a = (static_cast<uint32_t>(segment) * 16) % 65536;
  return a + length >= 65536;
}

bool AllocateBuffers() {
  EngineBuffers& m = engineBuffers;
  if (!engine.cpuOk) {
    PlayerStatus = kStatusOldCpu;
    return false;
  }
  if (m.buffersAllocated) {
    PlayerStatus = kStatusBuffersAllocated;
    return true;
  }
  if (!DosAlloc(m.volumeTableBlock, kVolumeTableBytes)) {
    PlayerStatus = kStatusNoDosMemory;
    return false;
  }
  if (!DosAlloc(m.dmaBlock, kDmaBlockBytes)) {
    // Given back at once, so that a later call does not lose it.
    DosFree(m.volumeTableBlock);
    PlayerStatus = kStatusNoDosMemory;
    return false;
  }
  if (CrossesDmaPage(m.dmaBlock.segment, kDmaBufferBytes)) {
    m.dmaBuffer = FarPtr(static_cast<uint16_t>(m.dmaBlock.segment + kDmaBufferBytes / kParagraph), 0);
  } else {
    m.dmaBuffer = m.dmaBlock;
  }
  if (!DosAlloc(m.mixWorkBlock, kMixWorkBytes)) {
    DosFree(m.dmaBlock);
    DosFree(m.volumeTableBlock);
    m.dmaBuffer = FarPtr();
    PlayerStatus = kStatusNoDosMemory;
    return false;
  }
  m.buffersAllocated = true;
  platform::FarFill(m.dmaBuffer, 0, kDmaBufferBytes);
  platform::FarFill(m.mixWorkBlock, 0, kMixWorkBytes);
  platform::FarFill(m.volumeTableBlock, 0, kVolumeTableBytes);
#if KIRVEL_VECTOR_RENDER
  arithmeticRows.valid = false;  // the rows are 0 until the table is built
#endif
  return true;
}

void FreeBuffers() {
  EngineBuffers& m = engineBuffers;
  blaster::RestoreIrqHandler();
  if (!m.volumeTableBlock.IsNull()) DosFree(m.volumeTableBlock);
  if (!m.dmaBlock.IsNull()) DosFree(m.dmaBlock);
  if (!m.mixWorkBlock.IsNull()) DosFree(m.mixWorkBlock);
  m.buffersAllocated = false;
  m.dmaBuffer = FarPtr();
}

}  // namespace player
