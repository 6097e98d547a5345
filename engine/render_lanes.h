// What the vector render kernels (RenderBlocks: engine/render.h on x86-64, engine/render_simd128.h
// in the browser build) take per voice, and how many blocks of eight frames they may render.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/buffers.h"

namespace player {

struct VectorLane {
  const uint8_t* sample;
  uint32_t position, step;  // 16.16, as the channel's
  size_t end;               // the window's bytes must lie below this offset
  short volume;
};

// The whole blocks of eight frames of a pass and the frames after them (`rest`, rendered as one
// more block) that fit the mix buffer from byte `at` on and, where the kernel reads a window of
// `window` bytes a block (`windows`), every voice's readable bytes: its position's integer part
// only grows, so the last block read decides, and only where it would leave the bytes are the
// blocks that fit counted. `fits` is false where a voice's first window leaves them already.
struct BlockCount {
  size_t blocks, rest;
  bool fits;
};
template <uint8_t N>
inline BlockCount CountBlocks(const VectorLane* in, size_t at, uint16_t frames, size_t blockBytes,
                              size_t window, bool windows) {
  BlockCount c{frames / 8u, frames % 8u, true};
  const size_t room = (kMixWorkBytes - at) / blockBytes;
  if (c.blocks + (c.rest != 0 ? 1 : 0) > room) {
    c.blocks = c.blocks < room ? c.blocks : room;
    c.rest = 0;
  }
  if (!windows) return c;
  for (uint8_t i = 0; i < N; ++i) {
    const VectorLane& l = in[i];
    if (l.end < window + (l.position >> 16)) return {0, 0, false};
    const size_t read = c.blocks + (c.rest != 0 ? 1 : 0);
    if (read > 1 && ((uint64_t{l.position} + uint64_t{8} * l.step * (read - 1)) >> 16) + window > l.end) {
      const uint64_t fit =
          (((uint64_t{l.end} - window) << 16 | 0xFFFF) - l.position) / (uint64_t{8} * l.step) + 1;
      if (fit <= c.blocks) {
        c.blocks = static_cast<size_t>(fit);
        c.rest = 0;
      }
    }
  }
  return c;
}

}  // namespace player
