// The playback engine's global state, the library flags it reads, and the processor test.
// The engine (playback control, sequencer, effects, mixer, refill) acts on these records; module
// memory and the S3M reader set them up before playback starts.
#pragma once
#include <cstdint>

namespace player {

constexpr uint8_t kMaxBlocks = 64;  // room of blockOffset

// One instance (`engine`), owned by the engine. Widths as the interrupt service and the
// foreground share them: the foreground reads only single 8- and 16-bit values.
struct EngineState {
  uint16_t outputRate = 22000;            // Hz per channel at which the card plays
  uint16_t mixRate = 22000;               // outputRate, or outputRate div 2 in half-rate mode
  uint8_t blocksPerSecond = 70;           // target block interrupts per second
  bool halfRate = false;                  // render at half rate, write each sample twice
  uint16_t blockLength = 0;               // rendered samples per block, both stereo sides counted
  uint8_t blockCount = 0;                 // blocks in the ring, a power of two
  uint16_t blockOffset[kMaxBlocks] = {};  // start of block i in rendered samples
  uint8_t playBlock = 0, fillBlock = 0;   // ring positions of the interrupt service
  uint8_t tempo = 0;                      // beats per minute; below 32 is never stored
  uint16_t samplesPerTick = 0;            // rendered frames per sequencer tick
  uint16_t tickSamplesLeft = 0;           // frames still to render in the current tick
  uint8_t speed = 0;                      // ticks per row
  uint8_t tickCounter = 0;                // counts the ticks of a row down from speed to 1
  uint8_t orderIndex = 0;                 // position in the order list
  uint8_t row = 0;                        // next row to read, 0..63
  uint8_t lastOrder = 0;                  // highest order index played
  bool stopAtEndMarker = false;           // how FindLastOrder looks for the end
  bool loopSong = false;                  // after the last order start again at order 0
  bool songEnded = false;                 // the order list ran out with loopSong false
  bool patternLoopActive = false;
  uint8_t patternLoopCount = 0;
  uint8_t patternLoopRow = 0;
  uint8_t patternDelay = 0;  // rows still to repeat for a pattern delay
  uint8_t globalVolume = 0;  // 0..64, from the header and the V command
  bool refillBusy = false;   // a block refill is running
  bool cpuOk = false;        // CpuIs386, taken when the library initialises
};

extern EngineState engine;

// Status of the last playback set-up: 0 success; -1, -6, -7 from AllocateBuffers; -8, -9 from
// StartPlayback.
constexpr int16_t kStatusOk = 0;
constexpr int16_t kStatusNoDosMemory = -1;
constexpr int16_t kStatusBuffersAllocated = -6;
constexpr int16_t kStatusOldCpu = -7;
constexpr int16_t kStatusNoCard = -8;
constexpr int16_t kStatusNoModule = -9;
extern int16_t PlayerStatus;

extern bool cardReady;  // the card has been set up (SetupCard); moduleLoaded is in module/module.h

// Start values of the engine state as the library initialises it: the table's values, refillBusy
// false, cpuOk from CpuIs386, and the waveform tables built. Installs the engine as the reader's
// load target (globalVolume, each channel's playing and kind).
void InitEngineState();

// True on a 386 or later: bits 12 to 14 of the flags register stay set when written (a 286 in
// real mode clears them). An 8086 also keeps them and passes.
bool CpuIs386();

}  // namespace player
