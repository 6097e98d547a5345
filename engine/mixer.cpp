#include "engine/mixer.h"

#include "blaster/config.h"
#include "engine/channel.h"
#include "engine/effects.h"
#include "engine/refill.h"
#include "engine/sequencer.h"
#include "engine/state.h"
#include "ems/ems.h"
#include "module/memory.h"
#include "module/module.h"
#include "platform/far.h"
#include "platform/program.h"

namespace player {

using platform::FarSegment;

DOS_STATE uint8_t outputTable[kOutputTableSize]{};
DOS_STATE MixerState mixer{};

namespace {

constexpr uint16_t kVolumeRows = 65;
constexpr uint16_t kVolumeRowBytes = 512;  // 256 words
constexpr uint8_t kTopVolume = kVolumeRows - 1;
constexpr int32_t kOutputHalf = 16256;     // half of the unclipped range 0..32512
constexpr int32_t kOutputTop = 2 * kOutputHalf;
// A master volume of 0 gives no gain: such modules play at the usual default.
constexpr uint8_t kDefaultMasterVolume = 48;
constexpr uint16_t kPageBytes = kEmsPageBytes;
constexpr uint16_t kSecondPageAt = 14336;  // within 2048 bytes of a page's end
constexpr uint16_t kMixOffsetMask = kMixWorkBytes - 2;

uint8_t OutputByte(uint16_t word) {
  // Mix words wrap modulo 65536: a sum below 0 reads as a large word. Taken as signed and clamped
  // to the table's ends, loud passages clip instead of reading past the table or flipping sign.
  int16_t s = static_cast<int16_t>(word);
  if (s < 0) return outputTable[0];
  if (s >= static_cast<int16_t>(kOutputTableSize)) return outputTable[kOutputTableSize - 1];
  return outputTable[s];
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

// Makes the channel's sample addressable for a pass of `frames` frames and returns the segment to
// read it at. An EMS sample's pages are mapped side by side from its first: the mono renderer maps
// all of them; the stereo renderer maps the page of the position and those that the pass reaches,
// counting the second page as reached within 2048 bytes of the first page's end. No page beyond
// the sample's own is mapped.
uint16_t AddressSample(const ChannelState& ch, uint16_t frames, bool stereo) {
  if (!SampleWordInEms(ch.sampleSegment)) return ch.sampleSegment;
  const uint16_t first = SampleFirstPage(ch.sampleSegment);
  const uint8_t lastPage = static_cast<uint8_t>(SamplePages(ch.sampleEnd) - 1);
  uint8_t from = 0, to = lastPage;
  if (stereo) {
    uint16_t at = static_cast<uint16_t>(ch.position >> 16);
    from = static_cast<uint8_t>(at / kPageBytes);
    uint32_t reach = at + ((static_cast<uint64_t>(ch.step) * frames) >> 16) + 1;
    uint32_t end = reach / kPageBytes;
    if (at % kPageBytes >= kSecondPageAt && end < from + 1u) end = from + 1u;
    to = static_cast<uint8_t>(end < lastPage ? end : lastPage);
    if (from > 0) SetBorder(kBorderSamplePages);
  }
  for (uint8_t k = from; k <= to; ++k) {
    if (!ems::EmsMap(libMemory.sampleHandle, static_cast<uint16_t>(first + k), k)) FatalEmsError();
  }
  if (stereo && from > 0) SetBorder(kBorderChannels);
  return ems::frameSegment[0];
}

// One frame of one channel: the sample byte at the integer part of the position, its volume
// table entry added to the mix word, the position advanced. (On the 386 the position's halves are
// swapped so that the integer part addresses the sample directly and the fraction's carry is
// added into it; the 32-bit add here does the same.) The mix buffer is 8192 bytes: its offsets
// stay inside it.
#define KIRVEL_MIX_FRAME                                                                             \
  mix.SetWord(at, static_cast<uint16_t>(mix.Word(at) + table.Word(static_cast<uint16_t>(           \
                                                           row + 2 * sample.Byte(static_cast<uint16_t>(pos >> 16)))))); \
  at = static_cast<uint16_t>((at + advance) & kMixOffsetMask);                                     \
  pos += step;

// `frames` frames unrolled 32 times and entered in the middle for the remainder, with no test
// inside the pass (the sample's 1024-byte run-out covers what a pass reads past the end).
inline __attribute__((always_inline)) uint32_t RenderFrames(const FarSegment& sample, const FarSegment& table,
                                                           const FarSegment& mix, uint16_t row, uint32_t pos,
                                                           uint32_t step, uint16_t at, uint16_t advance,
                                                           uint16_t frames) {
  uint16_t groups = static_cast<uint16_t>((frames + 31) / 32);
  switch (frames % 32) {
    case 0:
      do {
        KIRVEL_MIX_FRAME [[fallthrough]];
        case 31: KIRVEL_MIX_FRAME [[fallthrough]];
        case 30: KIRVEL_MIX_FRAME [[fallthrough]];
        case 29: KIRVEL_MIX_FRAME [[fallthrough]];
        case 28: KIRVEL_MIX_FRAME [[fallthrough]];
        case 27: KIRVEL_MIX_FRAME [[fallthrough]];
        case 26: KIRVEL_MIX_FRAME [[fallthrough]];
        case 25: KIRVEL_MIX_FRAME [[fallthrough]];
        case 24: KIRVEL_MIX_FRAME [[fallthrough]];
        case 23: KIRVEL_MIX_FRAME [[fallthrough]];
        case 22: KIRVEL_MIX_FRAME [[fallthrough]];
        case 21: KIRVEL_MIX_FRAME [[fallthrough]];
        case 20: KIRVEL_MIX_FRAME [[fallthrough]];
        case 19: KIRVEL_MIX_FRAME [[fallthrough]];
        case 18: KIRVEL_MIX_FRAME [[fallthrough]];
        case 17: KIRVEL_MIX_FRAME [[fallthrough]];
        case 16: KIRVEL_MIX_FRAME [[fallthrough]];
        case 15: KIRVEL_MIX_FRAME [[fallthrough]];
        case 14: KIRVEL_MIX_FRAME [[fallthrough]];
        case 13: KIRVEL_MIX_FRAME [[fallthrough]];
        case 12: KIRVEL_MIX_FRAME [[fallthrough]];
        case 11: KIRVEL_MIX_FRAME [[fallthrough]];
        case 10: KIRVEL_MIX_FRAME [[fallthrough]];
        case 9: KIRVEL_MIX_FRAME [[fallthrough]];
        case 8: KIRVEL_MIX_FRAME [[fallthrough]];
        case 7: KIRVEL_MIX_FRAME [[fallthrough]];
        case 6: KIRVEL_MIX_FRAME [[fallthrough]];
        case 5: KIRVEL_MIX_FRAME [[fallthrough]];
        case 4: KIRVEL_MIX_FRAME [[fallthrough]];
        case 3: KIRVEL_MIX_FRAME [[fallthrough]];
        case 2: KIRVEL_MIX_FRAME [[fallthrough]];
        case 1: KIRVEL_MIX_FRAME
      } while (--groups > 0);
  }
  return pos;
}

// A pass with accessors whose every access is direct, in a function of its own so that the
// compiler keeps the loop's invariants in registers.
__attribute__((flatten, noinline)) uint32_t RenderDirect(FarSegment sampleArg, FarSegment tableArg, FarSegment mixArg,
                                                       uint16_t row, uint32_t pos, uint32_t step, uint16_t at,
                                                       uint16_t advance, uint16_t frames) {
  const FarSegment sample = sampleArg, table = tableArg, mix = mixArg;
  if (!sample.Direct() || !table.Direct() || !mix.Direct()) __builtin_unreachable();
  return RenderFrames(sample, table, mix, row, pos, step, at, advance, frames);
}

// The same for a sample in a window of pages that do not follow each other (an EMS frame on the
// emulated PC).
__attribute__((flatten, noinline)) uint32_t RenderPaged(FarSegment sampleArg, FarSegment tableArg, FarSegment mixArg,
                                                      uint16_t row, uint32_t pos, uint32_t step, uint16_t at,
                                                      uint16_t advance, uint16_t frames) {
  const FarSegment sample = sampleArg, table = tableArg, mix = mixArg;
  if (sample.Direct() || !sample.Paged() || !table.Direct() || !mix.Direct()) __builtin_unreachable();
  return RenderFrames(sample, table, mix, row, pos, step, at, advance, frames);
}

// Any other window (video memory, say): the same frames one at a time; no speed is asked of it.
__attribute__((noinline)) uint32_t RenderAny(FarSegment sample, FarSegment table, FarSegment mix, uint16_t row,
                                             uint32_t pos, uint32_t step, uint16_t at, uint16_t advance,
                                             uint16_t frames) {
  for (uint16_t i = 0; i < frames; ++i) {
    KIRVEL_MIX_FRAME
  }
  return pos;
}

#undef KIRVEL_MIX_FRAME

// Renders `frames` frames of the channel into every `stride`-th mix word from `firstWord` on.
void RenderChannel(ChannelState& ch, const FarSegment& table, const FarSegment& mix, uint16_t sampleSegment,
                   uint16_t firstWord, uint16_t stride, uint16_t frames) {
  const FarSegment sample(sampleSegment);
  const uint16_t row = static_cast<uint16_t>((ch.volume < kTopVolume ? ch.volume : kTopVolume) * kVolumeRowBytes);
  const uint16_t at = static_cast<uint16_t>((2 * firstWord) & kMixOffsetMask);
  const uint16_t advance = static_cast<uint16_t>(2 * stride);
  if (sample.Direct() && table.Direct() && mix.Direct()) {
    ch.position = RenderDirect(sample, table, mix, row, ch.position, ch.step, at, advance, frames);
  } else if (sample.Paged() && table.Direct() && mix.Direct()) {
    ch.position = RenderPaged(sample, table, mix, row, ch.position, ch.step, at, advance, frames);
  } else {
    ch.position = RenderAny(sample, table, mix, row, ch.position, ch.step, at, advance, frames);
  }
}

inline __attribute__((always_inline)) void FillWords(const FarSegment& mix, uint16_t words) {
  for (uint16_t j = 0; j < words; ++j) mix.SetWord(static_cast<uint16_t>((2 * j) & kMixOffsetMask), kSilenceLevel);
}
__attribute__((flatten, noinline)) void FillDirect(FarSegment mixArg, uint16_t words) {
  const FarSegment mix = mixArg;
  if (!mix.Direct()) __builtin_unreachable();
  FillWords(mix, words);
}
__attribute__((flatten, noinline)) void FillAny(FarSegment mixArg, uint16_t words) {
  const FarSegment mix = mixArg;
  FillWords(mix, words);
}
void FillSilence(const FarSegment& mix, uint16_t words) {
  if (mix.Direct()) {
    FillDirect(mix, words);
  } else {
    FillAny(mix, words);
  }
}

// The conversion of `words` mix words into output bytes from `o` on: each byte once, twice
// (half-rate mono) or each stereo pair twice (half-rate stereo).
constexpr uint8_t kConvertOnce = 0, kConvertTwice = 1, kConvertPairsTwice = 2;
inline __attribute__((always_inline)) void ConvertWords(const FarSegment& mix, const FarSegment& out, uint16_t o,
                                                        uint16_t words, uint8_t form) {
  auto byte = [&](uint16_t k) { return OutputByte(mix.Word(static_cast<uint16_t>((2 * k) & kMixOffsetMask))); };
  if (form == kConvertOnce) {
    for (uint16_t k = 0; k < words; ++k) out.SetByte(static_cast<uint16_t>(o + k), byte(k));
  } else if (form == kConvertTwice) {
    for (uint16_t k = 0; k < words; ++k) {
      uint8_t v = byte(k);
      uint16_t at = static_cast<uint16_t>(2 * o + 2 * k);
      out.SetByte(at, v);
      out.SetByte(static_cast<uint16_t>(at + 1), v);
    }
  } else {
    for (uint16_t j = 0; j < words / 2; ++j) {
      uint8_t left = byte(static_cast<uint16_t>(2 * j)), right = byte(static_cast<uint16_t>(2 * j + 1));
      uint16_t at = static_cast<uint16_t>(2 * o + 4 * j);
      out.SetByte(at, left);
      out.SetByte(static_cast<uint16_t>(at + 1), right);
      out.SetByte(static_cast<uint16_t>(at + 2), left);
      out.SetByte(static_cast<uint16_t>(at + 3), right);
    }
  }
}
__attribute__((flatten, noinline)) void ConvertDirect(FarSegment mixArg, FarSegment outArg, uint16_t o, uint16_t words,
                                                    uint8_t form) {
  const FarSegment mix = mixArg, out = outArg;
  if (!mix.Direct() || !out.Direct()) __builtin_unreachable();
  ConvertWords(mix, out, o, words, form);
}
__attribute__((flatten, noinline)) void ConvertAny(FarSegment mixArg, FarSegment outArg, uint16_t o, uint16_t words,
                                                 uint8_t form) {
  const FarSegment mix = mixArg, out = outArg;
  ConvertWords(mix, out, o, words, form);
}

}  // namespace

void BuildVolumeTable() {
  const FarSegment table(libMemory.volumeTableBlock.segment);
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
  if (sixteen) return;
  int32_t a = module.masterVolume & 0x7F;
  if (a == 0) a = kDefaultMasterVolume;
  for (int32_t i = 0; i < kOutputTableSize; ++i) {
    int32_t t = (i - kSilenceLevel) * a + kOutputHalf;
    outputTable[i] = static_cast<uint8_t>(t < 0 ? 0 : t > kOutputTop ? 255 : t / 128);
  }
}

void MixBlock() {
  EngineState& e = engine;
  MixerState& m = mixer;
  const bool stereo = blaster::cardConfig.stereoOn;
  const uint8_t c = stereo ? 2 : 1;

  const FarSegment table(libMemory.volumeTableBlock.segment);
  const FarSegment mix(libMemory.mixWorkBlock.segment);
  SetBorder(kBorderClear);
  FillSilence(mix, e.blockLength);
  SetBorder(kBorderChannels);
  m.blockPos = 0;
  m.newTick = false;
  if (e.tickSamplesLeft == 0) NextTick();

  for (;;) {
    if (e.songEnded) return;  // the rest of the block stays silent
    uint32_t tickRest = static_cast<uint32_t>(c) * e.tickSamplesLeft;
    uint32_t blockRest = static_cast<uint32_t>(e.blockLength - m.blockPos);
    m.chunkLength = static_cast<uint16_t>(tickRest < blockRest ? tickRest : blockRest);
    if (m.chunkLength == 0) return;
    const uint16_t frames = static_cast<uint16_t>(m.chunkLength / c);
    const bool perTick = m.newTick && e.tickCounter != e.speed;

    for (uint8_t i = 0; i < module.channelCount; ++i) {
      ChannelState& ch = channels[i];
      if (ch.kind != kKindLeft && ch.kind != kKindRight) continue;
      if (perTick) PerTickHandler(ch);
      if (!ch.playing) continue;
      // Tested before the pass in both renderers, so that a position beyond the sample (kept
      // by an instrument change without a note, or set by an offset) is never read or mapped.
      if (!WithinSample(ch)) continue;
      uint16_t segment = AddressSample(ch, frames, stereo);
      uint16_t first = static_cast<uint16_t>(m.blockPos + (stereo && ch.kind == kKindRight ? 1 : 0));
      RenderChannel(ch, table, mix, segment, first, c, frames);
    }

    m.blockPos = static_cast<uint16_t>(m.blockPos + m.chunkLength);
    e.tickSamplesLeft = static_cast<uint16_t>(e.tickSamplesLeft - frames);
    if (m.blockPos >= e.blockLength) return;
    NextTick();  // the tick has run out within the block
  }
}

void ConvertBlock(uint8_t block) {
  const EngineState& e = engine;
  const FarSegment mix(libMemory.mixWorkBlock.segment);
  const FarSegment out(libMemory.dmaBuffer.segment);
  const uint8_t form = !e.halfRate ? kConvertOnce : blaster::cardConfig.stereoOn ? kConvertPairsTwice : kConvertTwice;
  if (mix.Direct() && out.Direct()) {
    ConvertDirect(mix, out, e.blockOffset[block], e.blockLength, form);
  } else {
    ConvertAny(mix, out, e.blockOffset[block], e.blockLength, form);
  }
}

}  // namespace player
