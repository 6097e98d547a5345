#include "engine/library.h"

#include "blaster/dsp.h"
#include "blaster/transfer.h"
#include "ems/ems.h"
#include "engine/buffers.h"
#include "engine/state.h"
#include "module/memory.h"
#include "module/module.h"
#include "platform/bios.h"
#include "platform/far.h"
#include "platform/hw/vga.h"
#include "platform/runtime/console.h"
#include "platform/runtime/runtime.h"

namespace player {

namespace rt = platform::runtime;
using platform::FarPtr;

void InitPlayerLibrary() {
  EngineBuffers& b = engineBuffers;
  InitEngineState();
  b.buffersAllocated = false;
  cardReady = false;
  rt::AddExitProc(PlayerExit);
  b.volumeTableBlock = b.dmaBlock = b.dmaBuffer = b.mixWorkBlock = FarPtr();
  engine.outputRate = engine.mixRate = 22000;
  engine.loopSong = engine.stopAtEndMarker = engine.songEnded = false;
  libMemory.emsUsable = ems::emsPresent;
  if (!DosAlloc(module.instruments, kInstrumentTableBytes)) {
    bios::SetVideoMode(hw::vga::kModeText);
    rt::WriteLn(" Hey Quorral needs some DOSmem (programmers info: lower PAS-heap !) ");
    rt::Halt(1);
  }
  for (uint8_t i = 0; i < kMaxInstruments; ++i) platform::PokeByte(InstrumentRecord(i), 0);
  for (uint8_t i = 0; i < kMaxPatterns; ++i) module.patternTable[i] = 0;
  engine.blocksPerSecond = 70;
  engine.halfRate = false;
}

void PlayerExit() {
  blaster::StopCard();
  blaster::SpeakerOff();
  FreeModule();
  if (engineBuffers.buffersAllocated) {
    FreeBuffers();
  } else {
    blaster::RestoreIrqHandler();
  }
}

}  // namespace player
