// The mixer: the volume and output tables, the rendering of one block into the mix buffer (which
// also drives the song clock tick by tick), and its conversion into the DmaBuffer. MixBlock and the
// volume table are in mixer.cpp, the render kernels in render.h, the EMS frame-page planning in
// frame_pages.h, the output table and the conversion in convert.cpp.
#pragma once
#include <cstdint>

namespace player {

constexpr uint16_t kOutputTableSize = 4096;
constexpr uint16_t kSilenceLevel = 2048;  // mix word of silence, output byte 127

// Output byte for each mix word 0..4095.
extern uint8_t outputTable[kOutputTableSize];

struct MixerState {
  uint16_t blockPos;     // samples of the block rendered, both sides counted
  uint16_t chunkLength;  // samples of the current pass
  bool newTick;          // a tick started in this block: per-tick effects are due
};
extern MixerState mixer;

// Entry (v, b), v = 0..64, b = 0..255: the contribution of sample byte b at volume v, -128..127,
// for signed or unsigned samples as the module says.
void BuildVolumeTable();
// Scales by the module's master volume and clips to 0..255; builds nothing for a 16-bit transfer.
void BuildOutputTable(bool sixteen);
// Renders blockLength samples into the mix buffer, starting ticks (and rows) as they fall due.
void MixBlock();
// Writes the mix buffer through the output table into block `block` of the DmaBuffer.
void ConvertBlock(uint8_t block);

}  // namespace player
