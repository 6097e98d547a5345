#include "engine/refill.h"

#include "blaster/config.h"
#include "blaster/dsp.h"
#include "blaster/transfer.h"
#include "ems/ems.h"
#include "engine/buffers.h"
#include "engine/mixer.h"
#include "engine/state.h"
#include "module/memory.h"
#include "platform/cpu.h"
#include "platform/far.h"
#include "platform/hw/pic.h"
#include "platform/hw/sb.h"
#include "platform/hw/vga.h"
#include "platform/interrupt.h"
#include "platform/port.h"
#include "platform/program.h"
#include "platform/runtime/runtime.h"

namespace player {

using platform::FarSegment;
using platform::In8;
using platform::Out8;

namespace {

namespace pic = hw::pic;
namespace sb = hw::sb;
namespace vga = hw::vga;

constexpr uint16_t kBusyPolls = 0xFFFF;
// The run-time error a failed EMS mapping ends the program with: 200, the number a division error
// has, so the exit code is 200.
constexpr uint8_t kEmsFailureRunError = 200;

// Position lock of the interrupt's playBlock update; the foreground never takes it.
DOS_STATE uint8_t positionLock = 0;

uint8_t RingMask() { return static_cast<uint8_t>(engine.blockCount - 1); }
// Bytes of a block in the DmaBuffer, and where block b starts: doubled in half-rate mode.
uint16_t BlockBytes() { return static_cast<uint16_t>(engine.blockLength << (engine.halfRate ? 1 : 0)); }
uint16_t BlockStart(uint8_t b) {
  return static_cast<uint16_t>(engine.blockOffset[b] << (engine.halfRate ? 1 : 0));
}

void FillBlock(uint8_t b, uint8_t value) {
  platform::FarFill(platform::FarPtr(engineBuffers.dmaBuffer.segment, BlockStart(b)), value, BlockBytes());
}

// Another refill is still running: the block just played holds the level of the byte before it
// instead of repeating old sound, and playBlock steps back so that the running refill's catch-up
// ends where it was.
void Overrun() {
  EngineState& e = engine;
  uint8_t before = static_cast<uint8_t>((e.playBlock - 1) & RingMask());
  const FarSegment out(engineBuffers.dmaBuffer.segment);
  uint8_t level = out.Byte(static_cast<uint16_t>(BlockStart(before) + BlockBytes() - 1));
  FillBlock(e.playBlock, level);
  e.playBlock = before;
}

}  // namespace

void SetBorder(uint8_t colour) {
  In8(vga::kInputStatus1);
  Out8(vga::kAttributeController, vga::kAttributeOverscan | vga::kAttributeDisplayOn);
  Out8(vga::kAttributeController, colour);
}

void FatalEmsError() { platform::runtime::RunError(kEmsFailureRunError); }

// On DOS the handler's entry saves every 32-bit register and FS and GS, loads the engine's data
// segment and switches to the handler's own stack; it runs with interrupts disabled to its return.
void BlockInterrupt() {
  EngineState& e = engine;
  const blaster::CardConfig& card = blaster::cardConfig;
  platform::DisableInterrupts();
  for (uint16_t n = 0; positionLock != 0 && n < kBusyPolls; ++n) {
  }
  positionLock = 1;
  e.playBlock = static_cast<uint8_t>((e.playBlock + 1) & RingMask());
  positionLock = 0;
  In8(static_cast<uint16_t>(card.basePort + (card.use16Bit ? sb::kDspAck16 : sb::kDspReadStatus)));
  // DSP 1.xx plays one single-cycle block at a time: the next block is armed at once, so that
  // the gap to it stays as short as the acknowledge.
  if (card.cardType == sb::kTypeSb1) blaster::StartNextBlock(BlockBytes());
  Out8(pic::kSlaveCommand, pic::kEndOfInterrupt);
  Out8(pic::kMasterCommand, pic::kEndOfInterrupt);
  RefillBlocks();
}

void RefillBlocks() {
  EngineState& e = engine;
  if (blaster::cardConfig.use16Bit) return;
  while (e.fillBlock != e.playBlock) RefillOneBlock();
}

void RefillOneBlock() {
  EngineState& e = engine;
  if (e.refillBusy) {
    for (uint16_t n = 0; e.refillBusy && n < kBusyPolls; ++n) {
    }
    if (e.refillBusy) {
      Overrun();
      return;
    }
  }
  SetBorder(kBorderRefill);
  e.refillBusy = true;
  if (e.songEnded) {
    e.fillBlock = static_cast<uint8_t>((e.fillBlock + 1) & RingMask());
    FillBlock(e.fillBlock, 0);
  } else {
    // The interrupted program may be using EMS: its page map is kept around the engine's own
    // mapping. A map that cannot be saved is not restored; the block is rendered all the same.
    const bool ems = EmsInUse();
    const bool saved = ems && ems::EmsSavePageMap(libMemory.mapSaveHandle);
    SetBorder(kBorderChannels);
    MixBlock();
    SetBorder(kBorderRefill);
    if (saved) ems::EmsRestorePageMap(libMemory.mapSaveHandle);
    e.fillBlock = static_cast<uint8_t>((e.fillBlock + 1) & RingMask());
    ConvertBlock(e.fillBlock);
  }
  e.refillBusy = false;
  SetBorder(kBorderIdle);
}

}  // namespace player
