// MixBlock: one block of output rendered into the mix buffer, pass by pass (a pass ends at a tick's
// end, where the sequencer steps), with the channels of each side gathered in groups for the render
// kernels and their EMS samples mapped. Checked by tests/engine/mixer_test.cpp and the songs.
#include "engine/mixer.h"

#include "blaster/config.h"
#include "engine/buffers.h"
#include "engine/channel.h"
#include "engine/effects.h"
#include "engine/frame_pages.h"
#include "engine/refill.h"
#include "engine/render.h"
#include "engine/sequencer.h"
#include "engine/state.h"
#include "module/module.h"
#include "platform/far.h"
#include "platform/program.h"

namespace player {

using platform::FarSegment;

DOS_STATE MixerState mixer{};
#if KIRVEL_VECTOR_RENDER
DOS_STATE ArithmeticRows arithmeticRows{};
#endif

namespace {

constexpr uint16_t kVolumeRows = 65;
constexpr uint8_t kTopVolume = kVolumeRows - 1;
constexpr uint8_t kGroupMax = 2;  // channels of one side rendered in one sweep over the mix words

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
  // (Within one loop length past the end, the usual case, a 64-bit build subtracts it instead of
  // dividing.)
  if (kWide && uint32_t{at} - ch.loopStart < 2u * length)
    at = static_cast<uint16_t>(at - length);
  else
    at = static_cast<uint16_t>(ch.loopStart + (at - ch.loopStart) % length);
  ch.position = (static_cast<uint32_t>(at) << 16) | (ch.position & 0xFFFF);
  return true;
}

// A position worked out wide, at or past the loop's end, taken back into the loop (the fraction
// kept), as the end-of-sample test takes it back.
uint32_t IntoLoop(const ChannelState& ch, uint64_t position) {
  const auto at = static_cast<uint32_t>(position >> 16);
  const auto length = static_cast<uint32_t>(ch.sampleEnd - ch.loopStart);
  return (ch.loopStart + (at - ch.loopStart) % length) << 16 | static_cast<uint32_t>(position & 0xFFFF);
}

// Where a channel's position lands when it has moved on `frames` frames from `position`, worked
// out wide: an integer part beyond 65535 (a high note near the end of a long sample) goes back into
// the loop, or without loop stays at the top, past every end, instead of wrapping round to the
// sample's start.
uint32_t MovedOn(const ChannelState& ch, uint32_t position, uint16_t frames) {
  const uint64_t moved = position + uint64_t{ch.step} * frames;
  if ((moved >> 32) == 0) return static_cast<uint32_t>(moved);
  return ch.looped ? IntoLoop(ch, moved) : 0xFFFFFFFF;
}

// The bytes a channel may read: its sample and the run-out after it (the loop body again, or the
// silence level), which every placed sample has.
uint32_t ReadLimit(const ChannelState& ch) { return uint32_t{ch.sampleEnd} + kRunOut; }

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
  bool written[2];   // the side's words of this pass hold a value
  FramePages frame;  // what this block mapped into the frame pages, and what waiting channels read
};

uint16_t SideWord(const Pass& p, uint8_t side) { return static_cast<uint16_t>(p.blockPos + side); }

void RenderWaiting(Pass& p, uint8_t side) {
  Voice* v = p.waiting[side];
  uint8_t left = p.waitingCount[side];
  while (left > 0) {
    const uint8_t n = left >= 2 ? 2 : 1;
    RenderVoices(v, n, !p.written[side], p.mix, SideWord(p, side), p.sides, p.frames);
    p.written[side] = true;
    v += n;
    left = static_cast<uint8_t>(left - n);
  }
  p.waitingCount[side] = 0;
  // The frame pages that waiting channels (now only the other side's) still read. (A 64-bit build
  // writes the four flags as one word.)
  if constexpr (kWide) {
    static_assert(kFramePages == 4 && sizeof(bool) == 1);
    uint32_t flags = 0;
    if (p.sides == 2) {
      const uint8_t other = side ^ 1;
      for (uint8_t i = 0; i < p.waitingCount[other]; ++i) {
        const Voice& w = p.waiting[other][i];
        for (uint8_t k = 0; k < w.pageCount; ++k) flags |= uint32_t{1} << (8 * (w.firstPage + k));
      }
    }
    __builtin_memcpy(p.frame.used, &flags, sizeof flags);
    return;
  }
  for (uint8_t k = 0; k < kFramePages; ++k) p.frame.used[k] = false;
  for (uint8_t s = 0; s < p.sides; ++s) {
    for (uint8_t i = 0; i < p.waitingCount[s]; ++i) {
      const Voice& w = p.waiting[s][i];
      for (uint8_t k = 0; k < w.pageCount; ++k) p.frame.used[w.firstPage + k] = true;
    }
  }
}

void RenderAllWaiting(Pass& p) {
  for (uint8_t s = 0; s < p.sides; ++s) RenderWaiting(p, s);
}

// Makes the channel's EMS sample readable for a pass that reads its offsets `at` to `reach` (a
// bound that the position's last integer part does not pass) and returns the segment to read it
// at, with the frame pages it takes: any that this pass can spare, so that channels of different
// samples can be rendered together; when none can be spared, everything waiting is rendered
// first. A pass whose bound reaches beyond the sample's last page (`alone`; its reads stay within
// the run-out, which AddChannel sees to): everything waiting is rendered first, its pages go where
// page k belongs, and it is rendered at once.
__attribute__((noinline)) uint16_t MapSample(Pass& p, const ChannelState& ch, uint16_t at, uint32_t reach,
                                             uint8_t& physical, uint8_t& count, bool& alone) {
  const bool stereo = p.sides == 2;
  const PageSpan span = SpanOfPass(ch, at, reach, stereo);
  alone = span.beyond;
  count = span.count;
  if (stereo && span.from > 0) SetBorder(kBorderSamplePages);
  uint8_t j = alone ? kFramePages : PlacePages(p.frame, span, span.from);
  if (j == kFramePages) {
    RenderAllWaiting(p);
    j = span.from;
  }
  const uint16_t segment = MapSpan(p.frame, span, j);
  if (stereo && span.from > 0) SetBorder(kBorderChannels);
  physical = j;
  return segment;
}

// MapSample's usual case, inline in a 64-bit build (a 16-bit program's code is kept small): the
// pass's pages lie mapped already (where its own offsets read them, else the first frame page
// from which they do, as PlacePages prefers), and no border colour is due. False when the case
// does not hold.
inline bool MappedAlready(const Pass& p, const ChannelState& ch, uint16_t at, uint32_t reach,
                          uint16_t& segment, uint8_t& physical, uint8_t& count) {
  const PageSpan span = SpanOfPass(ch, at, reach, p.sides == 2);
  if (span.beyond || (p.sides == 2 && span.from > 0)) return false;
  // The frame pages as four 16-bit lanes: bit 15 of lane j set where pages j, j + 1, ... hold the
  // span's pages (a lane is 0 after the exclusive or where it matches).
  static_assert(kFramePages == 4);
  constexpr uint64_t kLow = 0x7FFF7FFF7FFF7FFF, kTop = ~kLow, kOnes = 0x0001000100010001;
  uint64_t pages;
  __builtin_memcpy(&pages, p.frame.page, sizeof pages);
  uint64_t holds = kTop;
  for (uint8_t k = 0; k < span.count; ++k) {
    const uint64_t x = pages ^ (kOnes * static_cast<uint16_t>(span.logical + k));
    holds &= (~(((x & kLow) + kLow) | x) & kTop) >> (16 * k);
  }
  if (holds == 0) return false;
  const uint8_t j = (holds >> (16 * span.from + 15) & 1) != 0
                        ? span.from
                        : static_cast<uint8_t>(__builtin_ctzll(holds) / 16);
  segment = static_cast<uint16_t>(ems::frameSegment[0] + (j - span.from) * kPageParagraphs);
  physical = j;
  count = span.count;
  return true;
}

// A pass that would read beyond the channel's run-out (a high note near the end or the loop end of
// its sample): rendered at once, in parts that each read the sample and its run-out only. Between
// two parts a looped sample goes back into its loop (the fraction kept), as the end-of-sample test
// would take it back; a sample without loop has ended, and the rest of the pass is silent for it
// (its position moves on as the pass moves it, and the end-of-sample test stops the channel before
// the next pass, as always).
__attribute__((noinline)) void RenderInParts(Pass& p, ChannelState& ch, uint8_t side, uint8_t volume,
                                             uint16_t tableSegment) {
  // The parts cover the pass's frames one after the other. Where the side's words hold no value
  // yet and no channel of the side waits (one could be rendered over the whole pass between two
  // parts, adding to words that no part has written yet), each part writes them (the silence level
  // plus its frames) and a sample that ends leaves the silence level in the rest; else the words
  // get the silence level first and the parts add to them (always so in a 16-bit build, where
  // code size counts).
  const bool first = kWide && !p.written[side] && p.waitingCount[side] == 0;
  if (!first && !p.written[side]) FillSilence(p.mix, SideWord(p, side), p.sides, p.frames);
  p.written[side] = true;
  const uint32_t limit = ReadLimit(ch) << 16;  // the first position not to read
  uint16_t done = 0;
  for (;;) {
    const uint32_t position = ch.position;  // below the limit
    const auto left = static_cast<uint16_t>(p.frames - done);
    // Frames whose bytes lie below the limit: ceil((limit - position) / step).
    const uint32_t below = ch.step == 0 ? left : (limit - position - 1) / ch.step + 1;
    const auto n = static_cast<uint16_t>(below < left ? below : left);
    const auto at = static_cast<uint16_t>(position >> 16);
    const auto last = static_cast<uint16_t>((position + ch.step * (n - 1u)) >> 16);  // below the limit
    uint8_t physical = 0, count = 0;
    bool alone = false;
    Voice v;
    v.channel = &ch;
    const bool mapped = kWide && SampleWordInEms(ch.sampleSegment) &&
                        MappedAlready(p, ch, at, last, v.sampleSegment, physical, count);
    if (!mapped)
      v.sampleSegment = SampleWordInEms(ch.sampleSegment) ? MapSample(p, ch, at, last, physical, count, alone)
                                                          : ch.sampleSegment;
    v.first = at;
    v.last = last;
    v.wraps = false;
    v.rowSegment = static_cast<uint16_t>(tableSegment + volume * kRowParagraphs);
    v.firstPage = physical;
    v.pageCount = count;
    RenderVoices(&v, 1, first, p.mix, static_cast<uint16_t>(SideWord(p, side) + done * p.sides), p.sides, n);
    done = static_cast<uint16_t>(done + n);
    const uint32_t next = MovedOn(ch, position, n);
    if (done == p.frames) {
      ch.position = next;
      return;
    }
    if (!ch.looped) {
      if (first)
        FillSilence(p.mix, static_cast<uint16_t>(SideWord(p, side) + done * p.sides), p.sides,
                    static_cast<uint16_t>(p.frames - done));
      ch.position = MovedOn(ch, next, static_cast<uint16_t>(p.frames - done));
      return;
    }
    // Back into the loop (unless MovedOn took it back already); the next part starts there.
    ch.position = (next >> 16) < ch.sampleEnd ? next : IntoLoop(ch, next);
  }
}

// One channel's share of the pass: rendered with its group, or at once where its pass's bound
// reaches past its sample's last EMS page (its reads stay within the run-out, its bound may not),
// or in parts where it would read past the run-out. (The record is written in its place among the waiting
// ones: a copy of it, made at once, would wait for the stores that built it.)
void AddChannel(Pass& p, ChannelState& ch, uint16_t tableSegment) {
  const uint8_t side = p.sides == 2 && ch.kind == kKindRight ? 1 : 0;
  const uint8_t volume = ch.volume < kTopVolume ? ch.volume : kTopVolume;
  // The pass reads no further than the run-out, and its position stays below 65536: the usual
  // case. Otherwise it is rendered in parts.
  if (p.frames == 0) return;
  const uint64_t end = ch.position + uint64_t{ch.step} * p.frames;
  if ((end >> 32) != 0 || ((end - ch.step) >> 16) >= ReadLimit(ch)) {
    RenderInParts(p, ch, side, volume, tableSegment);
    return;
  }
  const uint16_t at = static_cast<uint16_t>(ch.position >> 16);
  // Fits 32 bits: at most (2^32 - 2^16 - 1) + (2^16 - 1) + 1 with a 32-bit step and 16-bit counts.
  const uint32_t reach = static_cast<uint32_t>(at + ((static_cast<uint64_t>(ch.step) * p.frames) >> 16) + 1);
  uint8_t physical = 0, count = 0;
  bool alone = false;
  uint16_t segment = ch.sampleSegment;
  if (SampleWordInEms(segment)) {
    if (!kWide || !MappedAlready(p, ch, at, reach, segment, physical, count))
      segment = MapSample(p, ch, at, reach, physical, count, alone);
  }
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
  for (uint8_t k = 0; k < count; ++k) p.frame.used[physical + k] = true;
  if (alone || p.waitingCount[side] == kGroupMax) RenderWaiting(p, side);
}

}  // namespace

void BuildVolumeTable() {
  const uint16_t table = engineBuffers.volumeTableBlock.segment;
  const bool isSigned = module.signedSamples;
  // A row at a time: its 256 words built in near memory, then one block copy into the table.
  // Sample bytes 0..127 are the levels -128..-1 in unsigned data and 0..127 in signed data.
  uint16_t row[256];
  static_assert(sizeof row == kVolumeRowBytes);
  uint16_t* const negative = isSigned ? row + 128 : row;
  uint16_t* const positive = isSigned ? row : row + 128;
  for (uint16_t v = 0; v < kVolumeRows; ++v) {
    for (int32_t i = 0; i < 128; ++i) {
      negative[i] = static_cast<uint16_t>((static_cast<int32_t>(v) * (i - 128)) >> 6);
      positive[i] = static_cast<uint16_t>((static_cast<int32_t>(v) * i) >> 6);
    }
    platform::CopyToFar(platform::FarPtr(table, static_cast<uint16_t>(v * kVolumeRowBytes)), row,
                        kVolumeRowBytes);
  }
#if KIRVEL_VECTOR_RENDER
  arithmeticRows = {true, isSigned, engineBuffers.volumeTableBlock.segment};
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
  for (uint8_t k = 0; k < kFramePages; ++k) p.frame.page[k] = kNoPage;
  if (e.tickSamplesLeft == 0) NextTick();
  p.frame.page[0] = kNoPage;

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
    for (uint8_t k = 0; k < kFramePages; ++k) p.frame.used[k] = false;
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
        ch.position = MovedOn(ch, ch.position, frames);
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
    p.frame.page[0] = kNoPage;
  }
  if (!cleared) FillSilence(p.mix, m.blockPos, 1, static_cast<uint16_t>(e.blockLength - m.blockPos));
}

}  // namespace player
