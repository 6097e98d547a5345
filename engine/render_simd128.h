// The vector render kernel of the browser build (WebAssembly SIMD128): the x86-64 build's
// RenderBlocks (engine/render.h) with WebAssembly's instructions, the same arithmetic and the same
// bytes. Included by engine/render.h only where the compiler targets SIMD128.
#pragma once
#include <wasm_simd128.h>

#include <cstddef>
#include <cstdint>

#include "engine/buffers.h"
#include "engine/mixer.h"
#include "engine/render_lanes.h"

namespace player {

// Eight frames at a time: per voice the eight sample bytes picked out of a 16-byte window by one
// swizzle (steps below 2: eight frames read within 15 bytes), or of a 32-byte window by two
// (`Far`: steps below 4; a swizzle gives 0 for an index past its 16 bytes, so the two halves'
// picks are or-ed), then volume x sample / 64 rounded down, which is what the volume table's rows
// hold (used only while they were built so); the mix words' sums wrap. The frames after the last
// whole block of eight go as one more block whose words beyond the pass are stored as they were,
// where that block's mix words lie within the buffer and its windows within the readable bytes.
// Returns the frames rendered, the voices' positions moved on as the frame loop would move them.
template <uint8_t N, bool First, uint8_t Sides, bool Far>
__attribute__((noinline)) uint16_t RenderBlocks(const VectorLane* in, uint8_t* mix, size_t at,
                                                uint16_t frames, bool isSigned, uint32_t* positions) {
  static_assert(Sides == 1 || Sides == 2);
  constexpr size_t kAdvance = size_t{2} * Sides, kBlockBytes = 8 * kAdvance, kWindow = Far ? 32 : 16;
  const BlockCount fit = CountBlocks<N>(in, at, frames, kBlockBytes, kWindow, true);
  if (!fit.fits) return 0;
  const size_t blocks = fit.blocks, rest = fit.rest;
  const uint8_t* sample[N];
  uint32_t position[N];
  uint32_t eight[N];
  v128_t low[N], high[N], volume[N];
#pragma clang loop unroll(full)
  for (uint8_t i = 0; i < N; ++i) {
    const VectorLane& l = in[i];
    sample[i] = l.sample;
    position[i] = l.position;
    eight[i] = 8 * l.step;
    const int s = static_cast<int>(l.step);
    low[i] = wasm_i32x4_make(0, s, 2 * s, 3 * s);
    high[i] = wasm_i32x4_make(4 * s, 5 * s, 6 * s, 7 * s);
    volume[i] = wasm_i16x8_splat(l.volume);
  }
  const v128_t flip = wasm_i8x16_splat(isSigned ? 0 : static_cast<int8_t>(0x80));
  const v128_t sixteen = wasm_i8x16_splat(16);
  const v128_t zero = wasm_i16x8_splat(0), silence = wasm_i16x8_splat(kSilenceLevel);
  // One block: the frames whose lanes `mask` holds are added (First: written over the silence
  // level); the words of the other lanes are stored as they were.
  auto block = [&](uint8_t * words, v128_t mask) __attribute__((always_inline)) {
    v128_t sum = zero;
#pragma clang loop unroll(full)
    for (uint8_t i = 0; i < N; ++i) {
      const v128_t part = wasm_i32x4_splat(static_cast<int>(position[i] & 0xFFFF));
      const v128_t offsets = wasm_i16x8_narrow_i32x4(wasm_i32x4_shr(wasm_i32x4_add(part, low[i]), 16),
                                                     wasm_i32x4_shr(wasm_i32x4_add(part, high[i]), 16));
      const v128_t index = wasm_u8x16_narrow_i16x8(offsets, offsets);
      const uint8_t* from = sample[i] + (position[i] >> 16);
      v128_t bytes = wasm_i8x16_swizzle(wasm_v128_load(from), index);
      if constexpr (Far) {
        // Offsets from 16 on from the second half (an offset below 16 less 16 wraps past 15).
        bytes = wasm_v128_or(bytes,
                             wasm_i8x16_swizzle(wasm_v128_load(from + 16), wasm_i8x16_sub(index, sixteen)));
      }
      const v128_t values = wasm_i16x8_extend_low_i8x16(wasm_v128_xor(bytes, flip));
      sum = wasm_i16x8_add(sum, wasm_i16x8_shr(wasm_i16x8_mul(values, volume[i]), 6));
    }
    const v128_t add = wasm_v128_and(First ? wasm_i16x8_add(silence, sum) : sum, mask);
    if constexpr (Sides == 1) {
      const v128_t w = wasm_v128_load(words);
      wasm_v128_store(words, First ? wasm_v128_or(wasm_v128_andnot(w, mask), add) : wasm_i16x8_add(w, add));
    } else {
      // This side's words are every other one; the other side's are kept as they are.
      const v128_t parts[2] = {wasm_i16x8_shuffle(add, zero, 0, 8, 1, 9, 2, 10, 3, 11),
                               wasm_i16x8_shuffle(add, zero, 4, 12, 5, 13, 6, 14, 7, 15)};
      const v128_t lanes[2] = {wasm_i16x8_shuffle(mask, zero, 0, 8, 1, 9, 2, 10, 3, 11),
                               wasm_i16x8_shuffle(mask, zero, 4, 12, 5, 13, 6, 14, 7, 15)};
#pragma clang loop unroll(full)
      for (size_t h = 0; h < 2; ++h) {
        const v128_t w = wasm_v128_load(words + 16 * h);
        wasm_v128_store(words + 16 * h, First ? wasm_v128_or(wasm_v128_andnot(w, lanes[h]), parts[h])
                                              : wasm_i16x8_add(w, parts[h]));
      }
    }
  };
  uint8_t* words = mix + at;
  const v128_t all = wasm_i16x8_splat(-1);
  for (size_t b = 0; b < blocks; ++b, words += kBlockBytes) {
    block(words, all);
    for (uint8_t i = 0; i < N; ++i) position[i] += eight[i];
  }
  if (rest != 0) {
    block(words, wasm_u16x8_lt(wasm_u16x8_make(0, 1, 2, 3, 4, 5, 6, 7),
                               wasm_i16x8_splat(static_cast<int16_t>(rest))));
    for (uint8_t i = 0; i < N; ++i) position[i] += static_cast<uint32_t>(rest) * in[i].step;
  }
  for (uint8_t i = 0; i < N; ++i) positions[i] = position[i];
  return static_cast<uint16_t>(8 * blocks + rest);
}

}  // namespace player
