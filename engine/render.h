// The render kernels: a pass's sample bytes of one or two channels, through their volume rows, added
// into the mix words. RenderEach is the plain reference; tests/engine/render_test.cpp checks every
// unrolled kernel against it, byte for byte. (A header: MixBlock is built with them as one unit.)
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/buffers.h"
#include "engine/channel.h"
#include "engine/mixer.h"
#include "engine/render_lanes.h"
#include "platform/far.h"
#if defined(__wasm_simd128__) && !defined(PLATFORM_DOS)
#include "engine/render_simd128.h"  // its RenderBlocks
#endif

namespace player {

constexpr uint16_t kVolumeRowBytes = 512;  // 256 words
constexpr uint16_t kRowParagraphs = kVolumeRowBytes / 16;
constexpr uint16_t kMixOffsetMask = kMixWorkBytes - 2;
constexpr uint16_t kMixWords = kMixWorkBytes / 2;

// A 16-bit build (DOS), where a program's code must fit 64 KB, renders at half the depth and takes
// the distance of the mix words at run time.
constexpr bool kWide = sizeof(void*) >= 8;
constexpr uint8_t kUnrollChannelFrames = kWide ? 32 : 16;  // channel-frames per unrolled round

// One channel's share of a pass: its record, where its bytes are read (at the full 16-bit
// position, offsets first..last), its volume's row of the volume table, and the frame pages it
// reads. The accessors are made where the frames are rendered, after every mapping they need.
struct Voice {
  ChannelState* channel;
  uint16_t sampleSegment, first, last;
  uint16_t rowSegment;
  uint8_t firstPage, pageCount;  // frame pages; none for a sample in DOS memory
  bool wraps;                    // the position's integer part passes 65536 within the pass
};

using FarSegment = platform::FarSegment;

// Host builds for x86-64 render with vector arithmetic where the processor has SSSE3, the browser
// build with WebAssembly's SIMD128 (engine/render_simd128.h).
#if (defined(__x86_64__) && defined(__SSE2__) || defined(__wasm_simd128__)) && !defined(PLATFORM_DOS)
#define KIRVEL_VECTOR_RENDER 1
#if defined(__x86_64__)
#include <cpuid.h>
#endif
// The volume table as BuildVolumeTable made it: row v at `segment` + v x 32 paragraphs, entry b
// = v x sample / 64 rounded down (the sample signed, or the byte less 128).
struct ArithmeticRows {
  bool valid;
  bool isSigned;
  uint16_t segment;
};
extern ArithmeticRows arithmeticRows;
#if defined(__wasm_simd128__)
inline bool CpuHasVectorRender() { return true; }  // a SIMD128 module runs only where it has it
#else
// One CPUID, asked at the first render: the compiler's own feature query would link a start-up
// routine that asks the processor a dozen questions in every process (each a trap to the
// hypervisor on a virtual machine).
inline bool CpuHasVectorRender() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_SSSE3) != 0;
  }();
  return has;
}
#endif
#else
#define KIRVEL_VECTOR_RENDER 0
#endif

// `words` mix words from word `first` on, every `stride`-th, at the silence level.
inline void FillSilence(const FarSegment& mix, uint16_t first, uint16_t stride, uint16_t words) {
  uint16_t at = static_cast<uint16_t>((2 * first) & kMixOffsetMask);
  for (uint16_t j = 0; j < words; ++j) {
    mix.SetWord(at, kSilenceLevel);
    at = static_cast<uint16_t>((at + 2 * stride) & kMixOffsetMask);
  }
}

// The reference: `frames` frames of the n voices (one side) into the mix words at byte offsets at,
// at + advance, ... (modulo the buffer), each voice's position moving on by its step per frame;
// with `first` the words start from the silence level, else from what they hold. Each channel
// frame by frame, the word loaded and stored each time, as plainly as it can be written. Also the
// path for accessors that are not all direct (a sample whose frame pages lie apart on the emulated
// PC, video memory) and for a pass that wraps around its sample's segment; no speed is asked of it.
inline __attribute__((noinline)) void RenderEach(Voice* voices, uint8_t n, bool first, const FarSegment& mix,
                                                 uint32_t at, uint32_t advance, uint16_t frames) {
  if (first) FillSilence(mix, static_cast<uint16_t>(at / 2), static_cast<uint16_t>(advance / 2), frames);
  for (uint8_t c = 0; c < n; ++c) {
    ChannelState& ch = *voices[c].channel;
    const FarSegment sample(voices[c].sampleSegment, voices[c].first, voices[c].last);
    const FarSegment row(voices[c].rowSegment, 0, kVolumeRowBytes - 1);
    uint32_t pos = ch.position;
    uint16_t to = static_cast<uint16_t>(at);
    for (uint16_t i = 0; i < frames; ++i) {
      const uint8_t b = sample.Byte(static_cast<uint16_t>(pos >> 16));
      mix.SetWord(to, static_cast<uint16_t>(mix.Word(to) + row.Word(static_cast<uint16_t>(2 * b))));
      to = static_cast<uint16_t>((to + advance) & kMixOffsetMask);
      pos += ch.step;
    }
    ch.position = pos;
  }
}

// A fast kernel for n = 1 or 2 voices of a side whose mix words lie `sides` words apart (1 mono, 2
// stereo): the same result as RenderEach for offsets that stay below the buffer's end. (A 16-bit
// build has only the kernels that take the distance at run time.)
using GroupKernel = void (*)(Voice* voices, const platform::FarSegment& mix, uint32_t at, uint32_t advance,
                             uint16_t frames);

// The frames of a pass: `frame<K>(at)` renders the frame whose mix word lies at offset
// at + K x advance, for K below kUnroll, with no test inside a round of kUnroll frames. In a 64-bit
// build, rounds from one `at` each, so that each word's offset is a constant displacement from one
// pointer, then the remainder (frames mod kUnroll) entered in the middle of one more round whose
// `at` lies back to match (that `at` may lie before the buffer, its frames' offsets never). In a
// 16-bit build, where code size counts, the remainder enters the first round in the middle and the
// rounds follow it in the same code.
#define KIRVEL_AT(n) \
  [[fallthrough]];   \
  case (n):          \
    if constexpr ((n) < kUnroll) frame.template operator()<((n) < kUnroll ? kUnroll - (n) : 0)>(at);
// (clang-format lays this list out differently at every run: it is left as written.)
// clang-format off
#define KIRVEL_AT_ALL                                                                               \
  KIRVEL_AT(31) KIRVEL_AT(30) KIRVEL_AT(29) KIRVEL_AT(28) KIRVEL_AT(27) KIRVEL_AT(26) KIRVEL_AT(25) \
  KIRVEL_AT(24) KIRVEL_AT(23) KIRVEL_AT(22) KIRVEL_AT(21) KIRVEL_AT(20) KIRVEL_AT(19) KIRVEL_AT(18) \
  KIRVEL_AT(17) KIRVEL_AT(16) KIRVEL_AT(15) KIRVEL_AT(14) KIRVEL_AT(13) KIRVEL_AT(12) KIRVEL_AT(11) \
  KIRVEL_AT(10) KIRVEL_AT(9) KIRVEL_AT(8) KIRVEL_AT(7) KIRVEL_AT(6) KIRVEL_AT(5) KIRVEL_AT(4)       \
  KIRVEL_AT(3) KIRVEL_AT(2) KIRVEL_AT(1)
// clang-format on
template <int K, int kEnd, typename Frame>
inline __attribute__((always_inline)) void Round(Frame& frame, size_t at) {
  if constexpr (K < kEnd) {
    frame.template operator()<K>(at);
    Round<K + 1, kEnd>(frame, at);
  }
}
template <uint8_t kUnroll, typename Frame>
inline __attribute__((always_inline)) void Unrolled(Frame& frame, size_t at, size_t advance,
                                                    uint16_t frames) {
  static_assert(kUnroll >= 2 && kUnroll <= 32);
  const uint16_t rest = static_cast<uint16_t>(frames % kUnroll);
  uint16_t rounds = static_cast<uint16_t>(frames / kUnroll);
  if constexpr (kWide) {
    for (; rounds > 0; --rounds) {
      Round<0, kUnroll>(frame, at);
      at += kUnroll * advance;
    }
    at -= (kUnroll - rest) * advance;  // wraps below 0 for a short pass
    switch (rest) {
      case 0:
        break;
        KIRVEL_AT_ALL
    }
  } else {
    if (rest != 0) {
      ++rounds;
      at -= (kUnroll - rest) * advance;
    }
    if (rounds == 0) return;
    switch (rest) {
      case 0:
        do {
          frame.template operator()<0>(at);
          KIRVEL_AT_ALL
          at += kUnroll * advance;
        } while (--rounds > 0);
    }
  }
}
#undef KIRVEL_AT_ALL
#undef KIRVEL_AT

// The fast kernel, a group of N channels of one side: per frame and channel one sample byte, one
// table entry and two adds (the position kept as its integer part and its fraction, the fraction in
// the top half of a word of its own so that its carry goes into the integer part: add and
// add-with-carry); the mix word is loaded (unless First: then the silence level) and stored once
// per frame. The mix words lie Sides words apart (`advance` bytes when Sides is 0). The frame loop
// is unrolled 32 channel-frames deep. The frames' mix offsets stay below 8192 (the caller splits a
// pass where they would wrap), and the positions' integer parts below 65536 (a pass that wraps
// around its segment goes through RenderEach).
template <uint8_t N, bool First, uint8_t Sides>
__attribute__((flatten, noinline)) void RenderGroup(Voice* voices, const FarSegment& mixArg, uint32_t at,
                                                    uint32_t runAdvance, uint16_t frames) {
  static_assert(N == 1 || N == 2);
  const size_t advance = Sides != 0 ? 2u * Sides : runAdvance;
  const FarSegment mix = mixArg;
  if (!mix.Direct()) __builtin_unreachable();
#if KIRVEL_VECTOR_RENDER
  if constexpr (Sides != 0) {
    const uint16_t done = RenderVectorFrames<N, First, Sides>(voices, mix, at, frames);
    if (done == frames) return;
    at += done * static_cast<uint32_t>(advance);
    frames = static_cast<uint16_t>(frames - done);
  }
#endif
  // The lanes as variables of their own, so that the compiler keeps them in registers; a lane
  // beyond N repeats lane 0 and is not used.
  // (Made, then copied: the copies' addresses never leave this function, so that the compiler
  // knows that the stores into the mix buffer leave them alone and keeps them in registers.)
#define KIRVEL_LANE(i)                                                                \
  const Voice& v##i = voices[(i) % N];                                                \
  const FarSegment madeSample##i =                                                    \
      (i) < N ? FarSegment(v##i.sampleSegment, v##i.first, v##i.last) : FarSegment(); \
  const FarSegment madeRow##i =                                                       \
      (i) < N ? FarSegment(v##i.rowSegment, 0, kVolumeRowBytes - 1) : FarSegment();   \
  const FarSegment sample##i = madeSample##i, row##i = madeRow##i;                    \
  size_t whole##i = v##i.channel->position >> 16;                                     \
  uint32_t part##i = v##i.channel->position << 16;                                    \
  const size_t stepWhole##i = v##i.channel->step >> 16;                               \
  const uint32_t stepPart##i = v##i.channel->step << 16;
  KIRVEL_LANE(0)
  KIRVEL_LANE(1)
#undef KIRVEL_LANE
  if (!sample0.Direct() || !row0.Direct() || v0.wraps ||
      (N > 1 && (!sample1.Direct() || !row1.Direct() || v1.wraps))) {
    RenderEach(voices, N, First, mix, at, static_cast<uint32_t>(advance), frames);
    return;
  }
  // (The offsets' ranges said to the compiler, which then needs no 16-bit wrapping for them and
  // indexes the table by the sample byte directly.)
#define KIRVEL_ADD(i)                                                                 \
  {                                                                                   \
    if (whole##i > 0xFFFF) __builtin_unreachable();                                   \
    const size_t entry = size_t{sample##i.Byte(static_cast<uint16_t>(whole##i))} * 2; \
    if (entry > kVolumeRowBytes - 2) __builtin_unreachable();                         \
    word = static_cast<uint16_t>(word + row##i.Word(static_cast<uint16_t>(entry)));   \
    const uint32_t next = part##i + stepPart##i;                                      \
    whole##i += stepWhole##i + (next < part##i ? 1u : 0u);                            \
    part##i = next;                                                                   \
  }
  auto frame = [&]<int K>(size_t round) __attribute__((always_inline)) {
    const size_t offset = round + K * advance;
    if (offset > kMixOffsetMask) __builtin_unreachable();
    uint16_t word = First ? kSilenceLevel : mix.Word(static_cast<uint16_t>(offset));
    KIRVEL_ADD(0)
    if constexpr (N > 1) KIRVEL_ADD(1)
    mix.SetWord(static_cast<uint16_t>(offset), word);
  };
#undef KIRVEL_ADD
  Unrolled<kUnrollChannelFrames / N>(frame, at, advance, frames);
  v0.channel->position = static_cast<uint32_t>(whole0) << 16 | part0 >> 16;
  if constexpr (N > 1) v1.channel->position = static_cast<uint32_t>(whole1) << 16 | part1 >> 16;
}

#if KIRVEL_VECTOR_RENDER && !defined(__wasm_simd128__)
// Eight frames at a time with vector arithmetic (processors with SSSE3, host builds): per voice the
// eight sample bytes picked out of a 16-byte window by one shuffle (steps below 2: eight frames
// read within 15 bytes), or of a 32-byte window by two (`Far`: steps below 4), or loaded one by
// one (`Gather`: a voice of the group steps 4 or more), then volume x
// sample / 64 rounded down, which is what the volume table's rows hold (used only while they were
// built so). The frames after the last whole block of eight go as one more block whose words
// beyond the pass are stored as they were, where that block's mix words lie within the buffer and
// its windows within the readable bytes. Returns the frames rendered, the voices' positions moved
// on as the frame loop would move them.
typedef short RenderV8s __attribute__((vector_size(16)));
typedef unsigned short RenderV8u __attribute__((vector_size(16)));  // mix words: sums wrap
typedef int RenderV4i __attribute__((vector_size(16)));
typedef char RenderV16c __attribute__((vector_size(16)));

template <uint8_t N, bool First, uint8_t Sides, bool Far, bool Gather = false>
__attribute__((target("ssse3"), noinline)) uint16_t RenderBlocks(const VectorLane* in, uint8_t* mix,
                                                                 size_t at, uint16_t frames, bool isSigned,
                                                                 uint32_t* positions) {
  static_assert(Sides == 1 || Sides == 2);
  constexpr size_t kAdvance = size_t{2} * Sides, kBlockBytes = 8 * kAdvance, kWindow = Far ? 32 : 16;
  // (Gathered bytes are the frames' own, which the pass reads in any case.)
  const BlockCount fit = CountBlocks<N>(in, at, frames, kBlockBytes, kWindow, !Gather);
  if (!fit.fits) return 0;
  const size_t blocks = fit.blocks, rest = fit.rest;
  // The lanes as locals whose addresses never leave this function, so that they stay in registers
  // across the stores into the mix words.
  const uint8_t* sample[N];
  uint32_t position[N];
  uint32_t eight[N], step[N];
  RenderV8s whole[N], carryAbove[N];
  RenderV8s volume[N];
#pragma GCC unroll 2
  for (uint8_t i = 0; i < N; ++i) {
    const VectorLane& l = in[i];
    sample[i] = l.sample;
    position[i] = l.position;
    eight[i] = 8 * l.step;
    step[i] = l.step;
    // Frame k of a block reads byte (fraction + k x step) >> 16 of its window: the integer part of
    // k x step, plus 1 where the fraction and k x step's own fraction carry, that is where the
    // fraction lies above 65535 less k x step's fraction (compared as signed words, both less
    // 32768).
    for (uint8_t k = 0; k < 8; ++k) {
      const uint32_t ks = k * l.step;
      whole[i][k] = static_cast<short>(ks >> 16);
      carryAbove[i][k] = static_cast<short>((~ks & 0xFFFF) ^ 0x8000);
    }
    volume[i] = RenderV8s{} + static_cast<short>(4 * l.volume);
  }
  const RenderV16c flip = isSigned ? RenderV16c{} : RenderV16c{} + static_cast<char>(0x80);
  const uint8_t flipByte = isSigned ? 0 : 0x80;
  const RenderV8u zero{}, silence = RenderV8u{} + kSilenceLevel;
  // One block: the frames whose lanes `mask` holds (the first `count`) are added (First: written
  // over the silence level); the words of the other lanes are stored as they were.
  auto block = [&](uint8_t * words, RenderV8u mask, unsigned count)
      __attribute__((always_inline, target("ssse3"))) {
    RenderV8u sum{};
#pragma GCC unroll 2
    for (uint8_t i = 0; i < N; ++i) {
      if constexpr (Gather) {
        // Steps of 4 and above: each frame's byte loaded on its own (frames beyond `count` read
        // the block's first byte again).
        RenderV8s scaled;
        uint32_t frame = position[i];
#pragma GCC unroll 8
        for (unsigned k = 0; k < 8; ++k) {
          const uint8_t b = sample[i][(k < count ? frame : position[i]) >> 16];
          scaled[k] = static_cast<short>(static_cast<uint16_t>((b ^ flipByte) << 8));
          frame += step[i];
        }
        sum += reinterpret_cast<RenderV8u>(__builtin_ia32_pmulhw128(scaled, volume[i]));
        continue;
      }
      const RenderV8s fraction = RenderV8s{} + static_cast<short>((position[i] & 0xFFFF) ^ 0x8000);
      const RenderV8s offsets = whole[i] - reinterpret_cast<RenderV8s>(fraction > carryAbove[i]);
      const auto index = reinterpret_cast<RenderV16c>(__builtin_ia32_packuswb128(offsets, offsets));
      const uint8_t* from = sample[i] + (position[i] >> 16);
      RenderV16c window;
      __builtin_memcpy(&window, from, 16);
      RenderV16c bytes = __builtin_ia32_pshufb128(window, index);
      if constexpr (Far) {
        // Offsets from 16 on come from the second half (an offset below 16 less 16 has its top
        // bit set: the shuffle gives 0 there).
        RenderV16c second;
        __builtin_memcpy(&second, from + 16, 16);
        const RenderV16c beyond = index > 15;
        bytes = (bytes & ~beyond) | __builtin_ia32_pshufb128(second, index - 16);
      }
      bytes ^= flip;
      // sample x 256 by volume x 4, the product's top half: volume x sample / 64 rounded down.
      const auto scaled = reinterpret_cast<RenderV8s>(__builtin_shufflevector(
          RenderV16c{}, bytes, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
      sum += reinterpret_cast<RenderV8u>(__builtin_ia32_pmulhw128(scaled, volume[i]));
    }
    const RenderV8u add = (First ? silence + sum : sum) & mask;
    if constexpr (Sides == 1) {
      RenderV8u w;
      __builtin_memcpy(&w, words, 16);
      w = First ? ((w & ~mask) | add) : w + add;
      __builtin_memcpy(words, &w, 16);
    } else {
      // This side's words are every other one; the other side's are kept as they are.
      const RenderV8u parts[2] = {__builtin_shufflevector(add, zero, 0, 8, 1, 9, 2, 10, 3, 11),
                                  __builtin_shufflevector(add, zero, 4, 12, 5, 13, 6, 14, 7, 15)};
      const RenderV8u lanes[2] = {__builtin_shufflevector(mask, zero, 0, 8, 1, 9, 2, 10, 3, 11),
                                  __builtin_shufflevector(mask, zero, 4, 12, 5, 13, 6, 14, 7, 15)};
#pragma GCC unroll 2
      for (size_t h = 0; h < 2; ++h) {
        RenderV8u w;
        __builtin_memcpy(&w, words + 16 * h, 16);
        w = First ? ((w & ~lanes[h]) | parts[h]) : w + parts[h];
        __builtin_memcpy(words + 16 * h, &w, 16);
      }
    }
  };
  uint8_t* words = mix + at;
  const RenderV8u all = RenderV8u{} + 0xFFFF;
  for (size_t b = 0; b < blocks; ++b, words += kBlockBytes) {
    block(words, all, 8);
    for (uint8_t i = 0; i < N; ++i) position[i] += eight[i];
  }
  if (rest != 0) {
    const RenderV8u lane = {0, 1, 2, 3, 4, 5, 6, 7};
    block(words, reinterpret_cast<RenderV8u>(lane < static_cast<unsigned short>(rest)),
          static_cast<unsigned>(rest));
    for (uint8_t i = 0; i < N; ++i) position[i] += static_cast<uint32_t>(rest) * in[i].step;
  }
  for (uint8_t i = 0; i < N; ++i) positions[i] = position[i];
  return static_cast<uint16_t>(8 * blocks + rest);
}
#endif

#if KIRVEL_VECTOR_RENDER
// The voices through RenderBlocks where they can go: each sample direct with its window, a step
// below 4 (any step on x86-64), no wrap, its row one of the volume table's as built. The frames
// rendered (0: none).
template <uint8_t N, bool First, uint8_t Sides>
inline uint16_t RenderVectorFrames(Voice* voices, const FarSegment& mix, uint32_t at, uint16_t frames) {
  if (!arithmeticRows.valid || !CpuHasVectorRender()) return 0;
  VectorLane lanes[N];
  // Steps from 2 read two windows; from 4 on (x86-64) the bytes are gathered one by one.
#if defined(__wasm_simd128__)
  constexpr bool kGathers = false;
#else
  constexpr bool kGathers = true;
#endif
  bool far = false, gather = false;
  for (uint8_t i = 0; i < N; ++i) {
    far = far || voices[i].channel->step >= 0x20000;
    gather = gather || voices[i].channel->step >= 0x40000;
  }
  for (uint8_t i = 0; i < N; ++i) {
    const Voice& v = voices[i];
    const ChannelState& ch = *v.channel;
    const uint16_t row = static_cast<uint16_t>(v.rowSegment - arithmeticRows.segment);
    if (v.wraps || (!kGathers && gather) || row % kRowParagraphs != 0 || row / kRowParagraphs > 64) return 0;
    if ((ch.position >> 16) < v.first) return 0;
    // The windows may reach up to 15 or 31 bytes beyond the pass's last byte (their bytes there
    // are not used) where that memory lies on, else they stop short of it.
    const uint16_t over = far ? 31 : 15;
    const uint16_t wide = static_cast<uint16_t>(v.last < 0xFFFF - over ? v.last + over : 0xFFFF);
    FarSegment sample(v.sampleSegment, v.first, wide);
    uint16_t last = wide;
    if (!sample.Direct()) {
      sample = FarSegment(v.sampleSegment, v.first, v.last);
      last = v.last;
    }
    if (!sample.Direct()) return 0;
    lanes[i] = {sample.HostBase(), ch.position, ch.step, size_t{last} + 1,
                static_cast<short>(row / kRowParagraphs)};
  }
  uint32_t positions[N];
  const bool isSigned = arithmeticRows.isSigned;
  uint16_t done;
#if !defined(__wasm_simd128__)
  if (gather)
    done = RenderBlocks<N, First, Sides, false, true>(lanes, mix.HostBase(), at, frames, isSigned, positions);
  else
#endif
    done = far ? RenderBlocks<N, First, Sides, true>(lanes, mix.HostBase(), at, frames, isSigned, positions)
               : RenderBlocks<N, First, Sides, false>(lanes, mix.HostBase(), at, frames, isSigned, positions);
  if (done != 0) {
    for (uint8_t i = 0; i < N; ++i) voices[i].channel->position = positions[i];
  }
  return done;
}
#endif

inline GroupKernel KernelFor(uint8_t n, bool first, uint8_t sides) {
  const uint8_t s = kWide || KIRVEL_VECTOR_RENDER ? sides : 0;
  return s == 2   ? (n == 2 ? (first ? RenderGroup<2, true, 2> : RenderGroup<2, false, 2>)
                            : (first ? RenderGroup<1, true, 2> : RenderGroup<1, false, 2>))
         : s == 1 ? (n == 2 ? (first ? RenderGroup<2, true, 1> : RenderGroup<2, false, 1>)
                            : (first ? RenderGroup<1, true, 1> : RenderGroup<1, false, 1>))
                  : (n == 2 ? (first ? RenderGroup<2, true, 0> : RenderGroup<2, false, 0>)
                            : (first ? RenderGroup<1, true, 0> : RenderGroup<1, false, 0>));
}

// The n voices' frames of a pass from mix word `word` on, every `sides`-th word, through the fast
// kernels, split where the offsets would pass the end of the buffer (only a block longer than the
// buffer, which the engine never sets up, wraps).
inline void RenderVoices(Voice* v, uint8_t n, bool first, const platform::FarSegment& mix, uint16_t word,
                         uint8_t sides, uint16_t frames) {
  uint32_t at = (2u * word) & kMixOffsetMask;
  const uint32_t advance = 2u * sides;
  while (frames > 0) {
    // (Sides 1 or 2: a shift where code size does not count.)
    const uint32_t words = kMixWorkBytes - at + advance - 1;
    const uint32_t room = kWide ? words >> (sides == 2 ? 2 : 1) : words / advance;
    const uint16_t part = static_cast<uint16_t>(frames < room ? frames : room);
    KernelFor(n, first, sides)(v, mix, at, advance, part);
    at = (at + part * advance) & kMixOffsetMask;
    frames = static_cast<uint16_t>(frames - part);
  }
}

}  // namespace player
