#include "engine/mixer.h"

#include "blaster/config.h"
#include "ems/ems.h"
#include "engine/buffers.h"
#include "engine/channel.h"
#include "engine/effects.h"
#include "engine/refill.h"
#include "engine/sequencer.h"
#include "engine/state.h"
#include "module/memory.h"
#include "module/module.h"
#include "platform/far.h"
#include "platform/program.h"

namespace player {

using platform::FarSegment;

DOS_STATE uint8_t outputTable[kOutputTableSize]{};
DOS_STATE MixerState mixer{};
// The master volume's gain when the output table is exactly the arithmetic that the vector
// conversion computes (checked against the whole table when it is built), else 0.
DOS_STATE int16_t outputGain = 0;

namespace {

constexpr uint16_t kVolumeRows = 65;
constexpr uint16_t kVolumeRowBytes = 512;  // 256 words
constexpr uint8_t kTopVolume = kVolumeRows - 1;
constexpr int32_t kOutputHalf = 16256;  // half of the unclipped range 0..32512
constexpr int32_t kOutputTop = 2 * kOutputHalf;
// A master volume of 0 gives no gain: such modules play at the usual default.
constexpr uint8_t kDefaultMasterVolume = 48;
constexpr uint16_t kPageBytes = kEmsPageBytes;
constexpr uint16_t kSecondPageAt = 14336;  // within 2048 bytes of a page's end
constexpr uint16_t kMixOffsetMask = kMixWorkBytes - 2;

// Mix words wrap modulo 65536: a sum below 0 reads as a large word. Taken as signed and clamped
// to the table's ends, loud passages clip instead of reading past the table or flipping sign.
// (One unsigned test finds both kinds of word outside the table.)
inline __attribute__((always_inline)) uint8_t OutputByte(uint16_t word) {
  if (__builtin_expect(word < kOutputTableSize, 1)) return outputTable[size_t{word}];
  return static_cast<int16_t>(word) < 0 ? outputTable[0] : outputTable[kOutputTableSize - 1];
}

// The end-of-sample test: a channel past its end wraps back into its loop (the fraction kept),
// or stops. True while the channel plays.
bool WithinSample(ChannelState& ch) {
  uint16_t at = static_cast<uint16_t>(ch.position >> 16);
  if (at < ch.sampleEnd) return true;
  if (!ch.looped) {
    ch.playing = false;
    return false;
  }
  uint16_t length = static_cast<uint16_t>(ch.sampleEnd - ch.loopStart);
  at = static_cast<uint16_t>(ch.loopStart + (at - ch.loopStart) % length);
  ch.position = (static_cast<uint32_t>(at) << 16) | (ch.position & 0xFFFF);
  return true;
}

constexpr uint8_t kGroupMax = 2;  // channels of one side rendered in one sweep over the mix words
constexpr uint8_t kFramePages = 4;
constexpr uint16_t kNoPage = 0xFFFF;
constexpr uint16_t kPageParagraphs = kPageBytes / 16;
constexpr uint16_t kRowParagraphs = kVolumeRowBytes / 16;
constexpr uint16_t kMixWords = kMixWorkBytes / 2;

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

// A 16-bit build (DOS), where a program's code must fit 64 KB, renders at half the depth and takes
// the distance of the mix words at run time.
constexpr bool kWide = sizeof(void*) >= 8;
constexpr uint8_t kUnrollChannelFrames = kWide ? 32 : 16;

// The frames of a pass: `frame<K>(at)` renders the frame whose mix word lies at offset
// at + K x advance, for K below kUnroll, with no test inside a round of kUnroll frames. In a 64-bit
// build, rounds from one `at` each, so that each word's offset is a constant displacement from one
// pointer, then the remainder (frames mod kUnroll) entered in the middle of one more round whose
// `at` lies back to match (that `at` may lie before the buffer, its frames' offsets never). In a
// 16-bit build, where code size counts, the remainder enters the first round in the middle and the
// rounds follow it in the same code.
#define KIRVEL_AT(n) \
  [[fallthrough]];   \
  case n:            \
    if constexpr (n < kUnroll) frame.template operator()<(n < kUnroll ? kUnroll - n : 0)>(at);
#define KIRVEL_AT_ALL                                                                                      \
  KIRVEL_AT(31)                                                                                            \
  KIRVEL_AT(30)                                                                                            \
  KIRVEL_AT(29) KIRVEL_AT(28) KIRVEL_AT(27) KIRVEL_AT(26) KIRVEL_AT(25) KIRVEL_AT(24) KIRVEL_AT(23)        \
      KIRVEL_AT(22) KIRVEL_AT(21) KIRVEL_AT(20) KIRVEL_AT(19) KIRVEL_AT(18) KIRVEL_AT(17) KIRVEL_AT(16)    \
          KIRVEL_AT(15) KIRVEL_AT(14) KIRVEL_AT(13) KIRVEL_AT(12) KIRVEL_AT(11) KIRVEL_AT(10) KIRVEL_AT(9) \
              KIRVEL_AT(8) KIRVEL_AT(7) KIRVEL_AT(6) KIRVEL_AT(5) KIRVEL_AT(4) KIRVEL_AT(3) KIRVEL_AT(2)   \
                  KIRVEL_AT(1)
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

void RenderEach(Voice* voices, uint8_t n, bool first, const FarSegment& mix, uint32_t at, uint32_t advance,
                uint16_t frames);

// A group of N channels of one side: per frame and channel one sample byte, one table entry and
// two adds (the position kept as its integer part and its fraction, the fraction in the top
// half of a word of its own so that its carry goes into the integer part: add and add-with-carry);
// the mix word is loaded (unless First: then the silence level) and stored once per frame. The
// mix words lie Sides words apart (`advance` bytes when Sides is 0). The frame loop is unrolled 32
// channel-frames deep. The frames'
// mix offsets stay below 8192 (the caller splits a pass where they would wrap), and the positions'
// integer parts below 65536 (a pass that wraps around its segment goes through RenderEach).
template <uint8_t N, bool First, uint8_t Sides>
__attribute__((flatten, noinline)) void RenderGroup(Voice* voices, const FarSegment& mixArg, uint32_t at,
                                                    uint32_t runAdvance, uint16_t frames) {
  static_assert(N == 1 || N == 2);
  const size_t advance = Sides != 0 ? 2u * Sides : runAdvance;
  const FarSegment mix = mixArg;
  if (!mix.Direct()) __builtin_unreachable();
    // The lanes as variables of their own, so that the compiler keeps them in registers; a lane
    // beyond N repeats lane 0 and is not used.
    // (Made, then copied: the copies' addresses never leave this function, so that the compiler
    // knows that the stores into the mix buffer leave them alone and keeps them in registers.)
#define KIRVEL_LANE(i)                                                                                      \
  const Voice& v##i = voices[i < N ? i : 0];                                                                \
  const FarSegment madeSample##i =                                                                          \
      i < N ? FarSegment(v##i.sampleSegment, v##i.first, v##i.last) : FarSegment();                         \
  const FarSegment madeRow##i = i < N ? FarSegment(v##i.rowSegment, 0, kVolumeRowBytes - 1) : FarSegment(); \
  const FarSegment sample##i = madeSample##i, row##i = madeRow##i;                                          \
  size_t whole##i = v##i.channel->position >> 16;                                                           \
  uint32_t part##i = v##i.channel->position << 16;                                                          \
  const size_t stepWhole##i = v##i.channel->step >> 16;                                                     \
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
  auto frame = [&]<int K>(size_t at) __attribute__((always_inline)) {
    const size_t offset = at + K * advance;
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

// `words` mix words from word `first` on, every `stride`-th, at the silence level.
void FillSilence(const FarSegment& mix, uint16_t first, uint16_t stride, uint16_t words) {
  uint16_t at = static_cast<uint16_t>((2 * first) & kMixOffsetMask);
  for (uint16_t j = 0; j < words; ++j) {
    mix.SetWord(at, kSilenceLevel);
    at = static_cast<uint16_t>((at + 2 * stride) & kMixOffsetMask);
  }
}

// Accessors that are not all direct (a sample whose frame pages lie apart on the emulated PC,
// video memory): each channel frame by frame, the word loaded and stored each time; no speed is
// asked of it.
__attribute__((noinline)) void RenderEach(Voice* voices, uint8_t n, bool first, const FarSegment& mix,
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

// The state of one pass. Channels wait in a group of their side until the group is full, the
// pass ends or an EMS mapping needs a frame page that one of them reads; a group's channels are
// rendered together, so that each mix word is loaded and stored once per group. The first group
// of a side writes the silence level plus its sum, so that the words need no clearing beforehand.
struct Pass {
  FarSegment mix;
  uint16_t blockPos;
  uint16_t frames;
  uint8_t sides;  // 2 in stereo (left words even, right words odd), else 1
  Voice waiting[2][kGroupMax];
  uint8_t waitingCount[2];
  bool written[2];             // the side's words of this pass hold a value
  uint16_t page[kFramePages];  // logical page this block mapped into each frame page, if still there
  bool pageUsed[kFramePages];  // a waiting channel reads the frame page
};

uint16_t SideWord(const Pass& p, uint8_t side) { return static_cast<uint16_t>(p.blockPos + side); }

// The group's frames, split where the mix offsets would pass the end of the buffer (only a block
// longer than the buffer, which the engine never sets up, wraps).
void RenderSplit(Voice* v, uint8_t n, bool first, const Pass& p, uint8_t side) {
  uint32_t at = (2u * SideWord(p, side)) & kMixOffsetMask;
  const uint32_t advance = 2u * p.sides;
  uint16_t frames = p.frames;
  while (frames > 0) {
    const uint32_t room = (kMixWorkBytes - at + advance - 1) / advance;
    const uint16_t part = static_cast<uint16_t>(frames < room ? frames : room);
    const uint8_t sides = kWide ? p.sides : 0;
    using Group = void (*)(Voice*, const FarSegment&, uint32_t, uint32_t, uint16_t);
    const Group group = sides == 2 ? (n == 2 ? (first ? RenderGroup<2, true, 2> : RenderGroup<2, false, 2>)
                                             : (first ? RenderGroup<1, true, 2> : RenderGroup<1, false, 2>))
                        : sides == 1
                            ? (n == 2 ? (first ? RenderGroup<2, true, 1> : RenderGroup<2, false, 1>)
                                      : (first ? RenderGroup<1, true, 1> : RenderGroup<1, false, 1>))
                            : (n == 2 ? (first ? RenderGroup<2, true, 0> : RenderGroup<2, false, 0>)
                                      : (first ? RenderGroup<1, true, 0> : RenderGroup<1, false, 0>));
    group(v, p.mix, at, advance, part);
    at = (at + part * advance) & kMixOffsetMask;
    frames = static_cast<uint16_t>(frames - part);
  }
}

void RenderWaiting(Pass& p, uint8_t side) {
  Voice* v = p.waiting[side];
  uint8_t left = p.waitingCount[side];
  while (left > 0) {
    const uint8_t n = left >= 2 ? 2 : 1;
    RenderSplit(v, n, !p.written[side], p, side);
    p.written[side] = true;
    v += n;
    left = static_cast<uint8_t>(left - n);
  }
  p.waitingCount[side] = 0;
  // The frame pages that waiting channels still read.
  for (uint8_t k = 0; k < kFramePages; ++k) p.pageUsed[k] = false;
  for (uint8_t s = 0; s < p.sides; ++s) {
    for (uint8_t i = 0; i < p.waitingCount[s]; ++i) {
      const Voice& w = p.waiting[s][i];
      for (uint8_t k = 0; k < w.pageCount; ++k) p.pageUsed[w.firstPage + k] = true;
    }
  }
}

void RenderAllWaiting(Pass& p) {
  for (uint8_t s = 0; s < p.sides; ++s) RenderWaiting(p, s);
}

// The frame pages at which `count` logical pages from `logical` on can be read in this pass,
// preferring `preferred`: where this block mapped them already, else pages no waiting channel
// reads. kFramePages when there are none.
uint8_t PlacePages(const Pass& p, uint16_t logical, uint8_t count, uint8_t preferred) {
  auto holds = [&](uint8_t j) {
    for (uint8_t k = 0; k < count; ++k) {
      if (p.page[j + k] != logical + k) return false;
    }
    return true;
  };
  auto free = [&](uint8_t j) {
    for (uint8_t k = 0; k < count; ++k) {
      if (p.pageUsed[j + k]) return false;
    }
    return true;
  };
  const uint8_t last = static_cast<uint8_t>(kFramePages - count);
  if (preferred <= last && holds(preferred)) return preferred;
  for (uint8_t j = 0; j <= last; ++j) {
    if (holds(j)) return j;
  }
  if (preferred <= last && free(preferred)) return preferred;
  for (uint8_t j = 0; j <= last; ++j) {
    if (free(j)) return j;
  }
  return kFramePages;
}

// Makes the channel's EMS sample readable for a pass that reads its offsets `at` to `reach` (a
// bound that the position's last integer part does not pass) and returns the segment to read it
// at, with the frame pages it takes. The pages the pass reaches, from the page of the position on
// (the second page counts as reached within 2048 bytes of the first page's end in stereo), never
// beyond the sample's last page, are mapped side by side into frame pages (any that this pass can
// spare, so that channels of different samples can be rendered together), and the sample is read
// at the segment that puts its page k at the chosen frame page. A pass that reads beyond the
// sample's last page reads whatever the frame holds there: for such a channel (`alone`)
// everything waiting is rendered first, its pages go where page k belongs, and it is rendered at
// once. An EMS error is fatal.
uint16_t MapSample(Pass& p, const ChannelState& ch, uint16_t at, uint32_t reach, uint8_t& physical,
                   uint8_t& count, bool& alone) {
  const uint16_t first = SampleFirstPage(ch.sampleSegment);
  const uint8_t lastPage = static_cast<uint8_t>(SamplePages(ch.sampleEnd) - 1);
  const uint8_t from = static_cast<uint8_t>(at / kPageBytes);
  uint32_t end = reach / kPageBytes;
  alone = end > lastPage;
  if (p.sides == 2 && at % kPageBytes >= kSecondPageAt && end < from + 1u) end = from + 1u;
  const uint8_t to = static_cast<uint8_t>(end < lastPage ? end : lastPage);
  count = static_cast<uint8_t>(to - from + 1);
  const uint16_t logical = static_cast<uint16_t>(first + from);

  if (p.sides == 2 && from > 0) SetBorder(kBorderSamplePages);
  uint8_t j = alone ? kFramePages : PlacePages(p, logical, count, from);
  if (j == kFramePages) {
    RenderAllWaiting(p);
    j = from;
  }
  for (uint8_t k = 0; k < count; ++k) {
    const uint8_t frame = static_cast<uint8_t>(j + k);
    if (p.page[frame] == logical + k) continue;
    if (!ems::EmsMap(libMemory.sampleHandle, static_cast<uint16_t>(logical + k), frame)) FatalEmsError();
    p.page[frame] = static_cast<uint16_t>(logical + k);
  }
  if (p.sides == 2 && from > 0) SetBorder(kBorderChannels);
  physical = j;
  return static_cast<uint16_t>(ems::frameSegment[0] + (j - from) * kPageParagraphs);
}

// One channel's share of the pass: rendered with its group, or at once where its pass reads
// beyond its sample. (The record is written in its place among the waiting ones: a copy of it,
// made at once, would wait for the stores that built it.)
void AddChannel(Pass& p, ChannelState& ch, uint16_t tableSegment) {
  const uint8_t side = p.sides == 2 && ch.kind == kKindRight ? 1 : 0;
  const uint8_t volume = ch.volume < kTopVolume ? ch.volume : kTopVolume;
  const uint16_t at = static_cast<uint16_t>(ch.position >> 16);
  const uint32_t reach = at + ((static_cast<uint64_t>(ch.step) * p.frames) >> 16) + 1;
  uint8_t physical = 0, count = 0;
  bool alone = false;
  const uint16_t segment = SampleWordInEms(ch.sampleSegment)
                               ? MapSample(p, ch, at, reach, physical, count, alone)
                               : ch.sampleSegment;
  Voice& v = p.waiting[side][p.waitingCount[side]++];
  v.channel = &ch;
  v.sampleSegment = segment;
  // The offsets the pass reads; the whole segment when they wrap or run beyond the sample.
  const bool whole = alone || reach > 0xFFFF;
  v.wraps = reach > 0xFFFF;
  v.first = whole ? 0 : at;
  v.last = whole ? 0xFFFF : static_cast<uint16_t>(reach);
  v.rowSegment = static_cast<uint16_t>(tableSegment + volume * kRowParagraphs);
  v.firstPage = physical;
  v.pageCount = count;
  for (uint8_t k = 0; k < count; ++k) p.pageUsed[physical + k] = true;
  if (alone || p.waitingCount[side] == kGroupMax) RenderWaiting(p, side);
}

// The conversion of `words` mix words into output bytes from `o` on: each byte once, twice
// (half-rate mono) or each stereo pair twice (half-rate stereo).
constexpr uint8_t kConvertOnce = 0, kConvertTwice = 1, kConvertPairsTwice = 2;
inline __attribute__((always_inline)) void ConvertWords(const FarSegment& mix, const FarSegment& out,
                                                        uint16_t o, uint16_t words, uint8_t form) {
  uint16_t from = 0;
  auto next = [&] {
    const uint8_t b = OutputByte(mix.Word(from));
    from = static_cast<uint16_t>((from + 2) & kMixOffsetMask);
    return b;
  };
  if (form == kConvertOnce) {
    for (uint16_t k = 0; k < words; ++k) out.SetByte(static_cast<uint16_t>(o + k), next());
  } else if (form == kConvertTwice) {
    for (uint16_t k = 0; k < words; ++k) {
      const uint8_t v = next();
      const uint16_t at = static_cast<uint16_t>(2 * o + 2 * k);
      out.SetByte(at, v);
      out.SetByte(static_cast<uint16_t>(at + 1), v);
    }
  } else {
    for (uint16_t j = 0; j < words / 2; ++j) {
      const uint8_t left = next(), right = next();
      const uint16_t at = static_cast<uint16_t>(2 * o + 4 * j);
      out.SetByte(at, left);
      out.SetByte(static_cast<uint16_t>(at + 1), right);
      out.SetByte(static_cast<uint16_t>(at + 2), left);
      out.SetByte(static_cast<uint16_t>(at + 3), right);
    }
  }
}
__attribute__((flatten, noinline)) void ConvertAny(FarSegment mixArg, FarSegment outArg, uint16_t o,
                                                   uint16_t words, uint8_t form) {
  const FarSegment mix = mixArg, out = outArg;
  ConvertWords(mix, out, o, words, form);
}

#if defined(__SSE2__)
// Eight mix words at a time through the output table's arithmetic: the word clamped to the
// table's ends, then (word - 2048) x gain + 16256 clipped to 0..32512 and divided by 128, 255
// above it. Used only where the table was checked to hold exactly this.
typedef short V8s __attribute__((vector_size(16)));
typedef int V4i __attribute__((vector_size(16)));
typedef char V16c __attribute__((vector_size(16)));

inline __attribute__((always_inline)) uint64_t EightOutputBytes(const uint8_t* words, V8s gainAndHalf) {
  V8s w;
  __builtin_memcpy(&w, words, 16);
  const V8s top = {4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095};
  const V8s zero = {};
  w = w > top ? top : w;
  w = w < zero ? zero : w;
  const V8s d = w - kSilenceLevel;
  const V8s ones = {1, 1, 1, 1, 1, 1, 1, 1};
  const V8s low = __builtin_shufflevector(d, ones, 0, 8, 1, 9, 2, 10, 3, 11);
  const V8s high = __builtin_shufflevector(d, ones, 4, 12, 5, 13, 6, 14, 7, 15);
  const V4i t0 = __builtin_ia32_pmaddwd128(low, gainAndHalf);
  const V4i t1 = __builtin_ia32_pmaddwd128(high, gainAndHalf);
  const V8s t = __builtin_ia32_packssdw128(t0, t1);  // saturated: beyond the clip either way
  V8s r = t >> 7;
  r = r < zero ? zero : r;
  const V8s full = {255, 255, 255, 255, 255, 255, 255, 255};
  const V8s limit = {32512, 32512, 32512, 32512, 32512, 32512, 32512, 32512};
  r = t > limit ? full : r;
  const V16c bytes = __builtin_ia32_packuswb128(r, r);
  uint64_t eight;
  __builtin_memcpy(&eight, &bytes, 8);
  return eight;
}

inline V8s GainAndHalf(int16_t gain) { return V8s{gain, 16256, gain, 16256, gain, 16256, gain, 16256}; }
#endif

// The same where no offset wraps (the block fits the mix buffer and its bytes lie below offset
// 65536 of the DmaBuffer, as every block the engine sets up does), with both accessors direct:
// said so, the compiler needs no 16-bit wrapping for the offsets.
template <uint8_t Form>
__attribute__((flatten, noinline)) void ConvertFast(FarSegment mixArg, FarSegment outArg, uint32_t at,
                                                    uint32_t words) {
  const FarSegment mix = mixArg, out = outArg;
  if (!mix.Direct() || !out.Direct()) __builtin_unreachable();
  constexpr uint32_t kBytesPerWord = Form == kConvertOnce ? 1 : 2;
  if (words > kMixWords || at + kBytesPerWord * words > 0x10000) __builtin_unreachable();
  auto put = [&](uint32_t offset, uint8_t value) {
    if (offset > 0xFFFF) __builtin_unreachable();
    out.SetByte(static_cast<uint16_t>(offset), value);
  };
  auto get = [&](uint32_t k) {
    if (k >= kMixWords) __builtin_unreachable();
    return OutputByte(mix.Word(static_cast<uint16_t>(2 * k)));
  };
  // Two bytes written as one word (the low byte first, as the bytes lie).
  auto putTwo = [&](uint32_t offset, uint8_t first, uint8_t second) {
    if (offset > 0xFFFE) __builtin_unreachable();
    out.SetWord(static_cast<uint16_t>(offset), static_cast<uint16_t>(first | second << 8));
  };
  if constexpr (Form == kConvertOnce) {
    uint32_t k = 0;
#if defined(__SSE2__)
    if (outputGain != 0) {
      const V8s gainAndHalf = GainAndHalf(outputGain);
      for (; k + 8 <= words; k += 8) {
        uint16_t words8[8];
        for (uint32_t j = 0; j < 8; ++j) words8[j] = mix.Word(static_cast<uint16_t>(2 * (k + j)));
        const uint64_t eight = EightOutputBytes(reinterpret_cast<const uint8_t*>(words8), gainAndHalf);
        const uint32_t o = at + k;
        if (o > 0x10000 - 8) __builtin_unreachable();
        out.SetWord(static_cast<uint16_t>(o), static_cast<uint16_t>(eight));
        out.SetWord(static_cast<uint16_t>(o + 2), static_cast<uint16_t>(eight >> 16));
        out.SetWord(static_cast<uint16_t>(o + 4), static_cast<uint16_t>(eight >> 32));
        out.SetWord(static_cast<uint16_t>(o + 6), static_cast<uint16_t>(eight >> 48));
      }
    }
#endif
    for (; k + 1 < words; k += 2) putTwo(at + k, get(k), get(k + 1));
    if (k < words) put(at + k, get(k));
  } else if constexpr (Form == kConvertTwice) {
    for (uint32_t k = 0; k < words; ++k) {
      const uint8_t v = get(k);
      putTwo(at + 2 * k, v, v);
    }
  } else {
    for (uint32_t j = 0; j < words / 2; ++j) {
      const uint8_t left = get(2 * j), right = get(2 * j + 1);
      putTwo(at + 4 * j, left, right);
      putTwo(at + 4 * j + 2, left, right);
    }
  }
}

}  // namespace

void BuildVolumeTable() {
  const FarSegment table(engineBuffers.volumeTableBlock.segment);
  const bool isSigned = module.signedSamples;
  for (uint16_t v = 0; v < kVolumeRows; ++v) {
    for (uint16_t b = 0; b < 256; ++b) {
      int32_t sample = isSigned ? static_cast<int8_t>(b) : static_cast<int32_t>(b) - 128;
      int32_t entry = (static_cast<int32_t>(v) * sample) >> 6;
      table.SetWord(static_cast<uint16_t>(v * kVolumeRowBytes + 2 * b), static_cast<uint16_t>(entry));
    }
  }
}

void BuildOutputTable(bool sixteen) {
  outputGain = 0;
  if (sixteen) return;
  int32_t a = module.masterVolume & 0x7F;
  if (a == 0) a = kDefaultMasterVolume;
  for (int32_t i = 0; i < kOutputTableSize; ++i) {
    int32_t t = (i - kSilenceLevel) * a + kOutputHalf;
    outputTable[i] = static_cast<uint8_t>(t < 0 ? 0 : t > kOutputTop ? 255 : t / 128);
  }
#if defined(__SSE2__)
  // The vector conversion stands in for the table only where it gives every byte the table
  // gives: each word of the table, and words beyond either end.
  const V8s gainAndHalf = GainAndHalf(static_cast<int16_t>(a));
  static constexpr uint16_t kBeyond[16] = {4096,   4097,   5000,   0x6000, 0x7FFE, 0x7FFF, 0x8000, 0x8001,
                                           0x9000, 0xA000, 0xC000, 0xE000, 0xF000, 0xF7FF, 0xFFFE, 0xFFFF};
  bool same = true;
  for (uint32_t w = 0; w < kOutputTableSize + 16 && same; w += 8) {
    uint16_t words[8];
    for (uint16_t j = 0; j < 8; ++j) {
      words[j] = w < kOutputTableSize ? static_cast<uint16_t>(w + j) : kBeyond[w - kOutputTableSize + j];
    }
    const uint64_t eight = EightOutputBytes(reinterpret_cast<const uint8_t*>(words), gainAndHalf);
    for (uint16_t j = 0; j < 8; ++j)
      same = same && static_cast<uint8_t>(eight >> (8 * j)) == OutputByte(words[j]);
  }
  if (same) outputGain = static_cast<int16_t>(a);
#endif
}

void MixBlock() {
  EngineState& e = engine;
  MixerState& m = mixer;
  const bool stereo = blaster::cardConfig.stereoOn;
  const uint8_t c = stereo ? 2 : 1;

  Pass p;
  p.mix = FarSegment(engineBuffers.mixWorkBlock.segment, 0, kMixWorkBytes - 1);
  p.sides = c;
  // The passes write every word they cover (a side without channels gets the silence level), and
  // what no pass covers is filled at the end: clearing the buffer ahead would write it twice. Only
  // a block longer than the buffer (which the engine never sets up) is cleared ahead, wrapping, so
  // that its frames add up where they meet as they always did.
  const bool cleared = e.blockLength > kMixWords;
  SetBorder(kBorderClear);
  if (cleared) FillSilence(p.mix, 0, 1, e.blockLength);
  SetBorder(kBorderChannels);
  m.blockPos = 0;
  m.newTick = false;
  // What the frame pages hold is known from this block's own mappings on; a tick's row step maps
  // an EMS pattern page into frame page 0.
  for (uint8_t k = 0; k < kFramePages; ++k) p.page[k] = kNoPage;
  if (e.tickSamplesLeft == 0) NextTick();
  p.page[0] = kNoPage;

  for (;;) {
    if (e.songEnded) break;  // the rest of the block stays silent
    uint32_t tickRest = static_cast<uint32_t>(c) * e.tickSamplesLeft;
    uint32_t blockRest = static_cast<uint32_t>(e.blockLength - m.blockPos);
    m.chunkLength = static_cast<uint16_t>(tickRest < blockRest ? tickRest : blockRest);
    if (m.chunkLength == 0) break;
    const uint16_t frames = static_cast<uint16_t>(m.chunkLength / c);
    const bool perTick = m.newTick && e.tickCounter != e.speed;

    p.blockPos = m.blockPos;
    p.frames = frames;
    for (uint8_t s = 0; s < 2; ++s) {
      p.waitingCount[s] = 0;
      p.written[s] = cleared;
    }
    for (uint8_t k = 0; k < kFramePages; ++k) p.pageUsed[k] = false;
    for (uint8_t i = 0; i < module.channelCount; ++i) {
      ChannelState& ch = channels[i];
      if (ch.kind != kKindLeft && ch.kind != kKindRight) continue;
      if (perTick) PerTickHandler(ch);
      if (!ch.playing) continue;
      // Tested before the pass in both renderers, so that a position beyond the sample (kept
      // by an instrument change without a note, or set by an offset) is never read or mapped.
      if (!WithinSample(ch)) continue;
      // At volume 0 (a note cut, a slide to silence) every table entry is 0: only the position
      // moves, as the pass would have moved it.
      if (ch.volume == 0) {
        ch.position += ch.step * frames;
        continue;
      }
      AddChannel(p, ch, engineBuffers.volumeTableBlock.segment);
    }
    RenderAllWaiting(p);
    for (uint8_t s = 0; s < c; ++s) {
      if (!p.written[s]) FillSilence(p.mix, SideWord(p, s), c, frames);
    }
    // A stereo pass of an odd number of words leaves its last word at the silence level.
    const uint16_t covered = static_cast<uint16_t>(frames * c);
    if (!cleared)
      FillSilence(p.mix, static_cast<uint16_t>(m.blockPos + covered), 1,
                  static_cast<uint16_t>(m.chunkLength - covered));

    m.blockPos = static_cast<uint16_t>(m.blockPos + m.chunkLength);
    e.tickSamplesLeft = static_cast<uint16_t>(e.tickSamplesLeft - frames);
    if (m.blockPos >= e.blockLength) return;
    NextTick();  // the tick has run out within the block
    p.page[0] = kNoPage;
  }
  if (!cleared) FillSilence(p.mix, m.blockPos, 1, static_cast<uint16_t>(e.blockLength - m.blockPos));
}

void ConvertBlock(uint8_t block) {
  const EngineState& e = engine;
  const uint8_t form = !e.halfRate                    ? kConvertOnce
                       : blaster::cardConfig.stereoOn ? kConvertPairsTwice
                                                      : kConvertTwice;
  const uint32_t at = static_cast<uint32_t>(e.blockOffset[block]) << (e.halfRate ? 1 : 0);
  const uint32_t bytes = static_cast<uint32_t>(e.blockLength) << (e.halfRate ? 1 : 0);
  const bool inPlace = e.blockLength <= kMixWords && bytes > 0 && at + bytes <= 0x10000;
  const FarSegment mix(engineBuffers.mixWorkBlock.segment, 0, kMixWorkBytes - 1);
  const FarSegment out = inPlace ? FarSegment(engineBuffers.dmaBuffer.segment, static_cast<uint16_t>(at),
                                              static_cast<uint16_t>(at + bytes - 1))
                                 : FarSegment(engineBuffers.dmaBuffer.segment);
  if (inPlace && mix.Direct() && out.Direct()) {
    if (form == kConvertOnce) {
      ConvertFast<kConvertOnce>(mix, out, at, e.blockLength);
    } else if (form == kConvertTwice) {
      ConvertFast<kConvertTwice>(mix, out, at, e.blockLength);
    } else {
      ConvertFast<kConvertPairsTwice>(mix, out, at, e.blockLength);
    }
  } else {
    ConvertAny(mix, out, e.blockOffset[block], e.blockLength, form);
  }
}

}  // namespace player
