#include "engine/sequencer.h"

#include <cstddef>

#include "ems/ems.h"
#include "engine/effects.h"
#include "engine/mixer.h"
#include "engine/refill.h"
#include "engine/state.h"
#include "module/memory.h"
#include "module/module.h"
#include "platform/far.h"
#include "platform/program.h"

namespace player {

using platform::FarPtr;

DOS_STATE RowStep rowStep{};

namespace {

constexpr uint32_t kReferenceC2Rate = 8363;
constexpr uint64_t kStepNumerator = 938308796416ull;  // 8363 x 1712 x 65536
constexpr uint32_t kMaxPeriod = 0xFFFF;
// Period limits of an instrument, as multiples of 8363 / C2 rate.
constexpr uint32_t kAmigaMinPeriod = 453, kAmigaMaxPeriod = 3424;
constexpr uint32_t kMinPeriod = 113, kMaxNotePeriod = 27392;  // C-0
constexpr uint32_t kLowestLimitRate = 3500;                   // keeps maxPeriod at or below 65451
constexpr uint8_t kMaxBreakRow = kRows - 1;
constexpr uint8_t kVolumeLimit = 63;
constexpr uint8_t kFullGlobalVolume = 64;

bool IsNote(uint8_t note) { return note < kNoteCut; }
bool IsVibrato(uint16_t command) {
  return command == Command('H') || command == Command('K') || command == Command('U');
}

uint16_t LimitToWord(uint32_t value) {
  return static_cast<uint16_t>(value > kMaxPeriod ? kMaxPeriod : value);
}

FarPtr InstrumentOf(const ChannelState& ch) { return FarPtr(ch.instrumentSegment, 0); }

// volume (limited to `limit`) x globalVolume div 64. A header's global volume above 64 counts as
// 64, so that no channel volume passes the volume table's rows.
uint8_t ScaleLimited(uint8_t volume, uint8_t limit) {
  uint8_t gv = engine.globalVolume < kFullGlobalVolume ? engine.globalVolume : kFullGlobalVolume;
  uint8_t v = volume < limit ? volume : limit;
  return static_cast<uint8_t>(v * gv / kFullGlobalVolume);
}

// The song position moves on to `index` (which may be one past the table) and on to the first
// entry that names a pattern. A search that finds no such entry up to lastOrder ends the song
// rather than looping for ever inside the interrupt.
void GoToOrder(uint16_t index) {
  EngineState& e = engine;
  e.patternLoopRow = 0;
  for (uint16_t steps = 0; steps <= kMaxOrders; ++steps) {
    if (index > e.lastOrder) {
      if (!e.loopSong) {
        e.songEnded = true;
        return;
      }
      index = 0;
    }
    e.orderIndex = static_cast<uint8_t>(index);
    uint8_t entry = module.orders[index];
    if (entry != kOrderMarker && entry != kOrderEnd) return;
    ++index;
  }
  e.songEnded = true;
}

void AdvanceRow() {
  EngineState& e = engine;
  if (++e.row < kRows) return;
  e.row = 0;
  NextOrder();
}

// Row `row` of the pattern with placement word `word`; an EMS pattern's page is mapped into
// physical page 0 first.
FarPtr LocateRow(uint16_t word, uint8_t row) {
  uint16_t offset = CellOffset(row, 0, module.channelCount);
  if (!PatternWordInEms(word)) return FarPtr(word, offset);
  if (!ems::EmsMap(libMemory.patternHandle, PatternPageOf(word), 0)) FatalEmsError();
  return FarPtr(ems::frameSegment[0],
                static_cast<uint16_t>(PatternSlotOf(word) * module.patternSize + offset));
}

// The continuation and restore rules: whether this row continues the previous row's vibrato,
// arpeggio or tremolo, and the pitch put back when a vibrato or an arpeggio stops.
void ContinueOrRestore(ChannelState& ch, uint8_t k) {
  const uint16_t prev = ch.command;
  const bool noNote = !IsNote(rowStep.cellNote);
  ch.continuing = false;
  if (IsVibrato(k)) {
    ch.continuing = noNote && IsVibrato(prev);
    return;
  }
  if (IsVibrato(prev)) {
    ch.period = ch.vibratoBase;
    if (ch.period != 0) ch.step = StepFromPeriod(ch.period);
  }
  if (k == Command('R')) {
    ch.continuing = prev == Command('R');
  } else if (k == Command('J')) {
    ch.continuing = noNote && prev == Command('J');
  } else if (prev == Command('J')) {
    ch.step = ch.arpeggioStep0;
  }
}

// Applies a cell's instrument, note and volume to the channel. `instrument` is cleared when it
// names no sample instrument.
void ApplyCell(ChannelState& ch, uint8_t note, uint8_t& instrument, uint8_t volume, uint8_t volumeLimit) {
  if (instrument != 0) {
    if (instrument > kMaxInstruments ||
        platform::PeekByte(InstrumentRecord(instrument - 1)) != kSampleInstrument) {
      instrument = 0;
    } else {
      ch.instrument = instrument;
      LoadInstrument(ch);
    }
  }
  if (note == kNoteCut) {
    ch.playing = false;
  } else if (IsNote(note)) {
    ch.note = note;
    TriggerNote(ch);
  }
  if (volume != kNoVolume) ch.volume = ScaleLimited(volume, volumeLimit);
}

void RunCell(ChannelState& ch, const uint8_t cell[kCellBytes]) {
  RowStep& rs = rowStep;
  rs.keepPosition = false;
  rs.cellNote = kNoNote;
  rs.cellInstrument = 0;
  rs.cellVolume = kNoVolume;
  if (!rs.repeatingRow) {
    uint8_t note = cell[kCellNote];
    // A semitone nibble above 11 has no period: such a byte is no note.
    if (IsNote(note) && (note & 0x0F) >= kSemitones) note = kNoNote;
    rs.cellNote = note;
    rs.cellInstrument = cell[kCellInstrument];
    rs.cellVolume = cell[kCellVolume];
  }
  uint8_t k = cell[kCellCommand];
  ContinueOrRestore(ch, k);
  rs.previousCommand = ch.command;
  if (k >= kCommands) k = 0;  // W to Z and the unpacked no-command value act as no command
  ch.command = k;
  ch.mode = 0;
  rs.infoBefore = ch.lastInfo;
  if (!TickZeroHandler(ch, cell[kCellInfo])) return;
  ApplyCell(ch, rs.cellNote, rs.cellInstrument, rs.cellVolume, kVolumeLimit);
  SecondPhaseHandler(ch);
}

}  // namespace

uint32_t StepFromPeriod(uint16_t period) {
  uint32_t divisor = static_cast<uint32_t>(period) * engine.mixRate;
  if (divisor == 0) return 0;
  return static_cast<uint32_t>(kStepNumerator / divisor);
}

uint8_t ScaleVolume(uint8_t volume) { return ScaleLimited(volume, kVolumeLimit); }

uint16_t NotePeriod(const ChannelState& ch, uint8_t note) {
  if (ch.instrument == 0) return 0;
  FarPtr record = InstrumentOf(ch);
  if (platform::PeekByte(record) != kSampleInstrument) return 0;
  uint16_t c2Rate = platform::PeekWord(record + offsetof(Instrument, c2Rate));
  uint8_t octave = static_cast<uint8_t>(note >> 4), semitone = static_cast<uint8_t>(note & 0x0F);
  if (c2Rate == 0 || semitone >= kSemitones) return 0;
  uint16_t base = static_cast<uint16_t>((kNotePeriods[semitone] * 16u) >> octave);
  uint32_t period = static_cast<uint32_t>(base) * kReferenceC2Rate / c2Rate;
  if (period < ch.minPeriod) period = ch.minPeriod;
  if (period > ch.maxPeriod) period = ch.maxPeriod;
  return static_cast<uint16_t>(period);
}

void LoadInstrument(ChannelState& ch) {
  Instrument r;
  GetInstrument(static_cast<uint8_t>(ch.instrument - 1), r);
  ch.instrumentSegment = InstrumentRecord(static_cast<uint8_t>(ch.instrument - 1)).segment;
  ch.volume = ScaleVolume(r.defaultVolume);
  ch.sampleSegment = r.placement;
  ch.looped = (r.sampleFlags & kSampleLoops) != 0;
  ch.loopStart = static_cast<uint16_t>(r.loopStart);
  ch.sampleEnd = static_cast<uint16_t>(ch.looped ? r.loopEnd : r.sampleLength);
  // Without data there is nothing to render: the mixer's end test stops the channel at once. A
  // loop without a body would make the loop arithmetic subtract nothing for ever.
  if (ch.sampleSegment == 0) ch.sampleEnd = 0;
  if (ch.loopStart >= ch.sampleEnd) ch.looped = false;
  ch.sampleOffset = 0;
  uint32_t c2Rate = static_cast<uint16_t>(r.c2Rate);
  if (c2Rate == 0) {
    ch.instrument = 0;
    return;
  }
  // Computed at full width: small C2 rates give limits beyond 16 bits, clamped to the largest
  // period, and the lower limit never passes the upper one.
  uint32_t low, high;
  if (module.amigaLimits) {
    low = kAmigaMinPeriod * kReferenceC2Rate / c2Rate;
    high = kAmigaMaxPeriod * kReferenceC2Rate / c2Rate;
  } else {
    low = kMinPeriod * kReferenceC2Rate / c2Rate;
    high = kMaxNotePeriod * kReferenceC2Rate / (c2Rate > kLowestLimitRate ? c2Rate : kLowestLimitRate);
  }
  ch.maxPeriod = LimitToWord(high);
  ch.minPeriod = LimitToWord(low);
  if (ch.minPeriod > ch.maxPeriod) ch.minPeriod = ch.maxPeriod;
}

void TriggerNote(ChannelState& ch) {
  ch.period = NotePeriod(ch, ch.note);
  if (ch.period == 0) return;
  ch.step = StepFromPeriod(ch.period);
  if (rowStep.keepPosition) return;
  ch.position = static_cast<uint32_t>(ch.sampleOffset) << 16;
  ch.playing = true;
}

void NextOrder() { GoToOrder(static_cast<uint16_t>(engine.orderIndex + 1)); }
void CheckOrder() { GoToOrder(engine.orderIndex); }

void NextTick() {
  EngineState& e = engine;
  e.tickSamplesLeft = e.samplesPerTick;
  mixer.newTick = true;
  if (e.tickCounter > 1) {
    --e.tickCounter;
    return;
  }
  if (e.patternDelay != 0) {
    --e.patternDelay;
    // Each repeat goes back to the row that holds the delay, wherever the row step after it went
    // (a break or a jump in that row, a pattern loop back, the last row of a pattern).
    if (e.patternDelay != 0) {
      e.orderIndex = rowStep.delayOrder;
      e.row = rowStep.delayRow;
    }
  }
  SetBorder(kBorderRow);
  ProcessRow();
  SetBorder(kBorderChannels);
}

void ProcessRow() {
  EngineState& e = engine;
  RowStep& rs = rowStep;
  rs.orderJumpPending = rs.breakPending = rs.loopJumpPending = rs.globalVolumePending = false;
  rs.repeatingRow = e.patternDelay != 0;

  uint8_t pattern = module.orders[e.orderIndex];
  if (pattern == kOrderMarker || pattern == kOrderEnd) {
    NextOrder();  // the marker costs one tick
    return;
  }
  // Entries 101 to 253 name no pattern of the table: they play as a pattern without data.
  uint16_t word = pattern < kMaxPatterns ? module.patternTable[pattern] : 0;
  if (word == 0) {
    AdvanceRow();  // one row per tick, nothing new plays
    return;
  }

  FarPtr row = LocateRow(word, e.row);
  for (uint8_t c = 0; c < module.channelCount; ++c) {
    ChannelState& ch = channels[c];
    if (ch.kind != kKindLeft && ch.kind != kKindRight) continue;
    uint8_t cell[kCellBytes];
    platform::CopyFromFar(cell, row + static_cast<uint16_t>(c * kCellBytes), kCellBytes);
    RunCell(ch, cell);
  }

  if (rs.globalVolumePending) e.globalVolume = rs.pendingGlobalVolume;
  e.tickCounter = e.speed;
  if (rs.breakPending) {
    // A break row beyond the pattern means its first row.
    e.row = rs.breakRow <= kMaxBreakRow ? rs.breakRow : 0;
    NextOrder();
  } else if (rs.orderJumpPending) {
    e.row = 0;
    e.orderIndex = rs.orderJumpTarget;
    CheckOrder();
  } else if (rs.loopJumpPending) {
    if (--e.patternLoopCount != 0) {
      e.row = e.patternLoopRow;
    } else {
      e.patternLoopRow = static_cast<uint8_t>(e.row + 1);
      e.patternLoopActive = false;
      AdvanceRow();
    }
  } else {
    AdvanceRow();
  }
}

// The note delay's release: the saved cell as a row step applies it, the sample starting from
// sampleOffset, the volume not limited to 63 (a delayed volume of 64 sounds as 64) but to the
// volume table's last row.
void ReleaseDelayedNote(ChannelState& ch) {
  constexpr uint8_t kVolumeTableRows = 64;
  rowStep.keepPosition = false;
  ApplyCell(ch, ch.delayedNote, ch.delayedInstrument, ch.delayedVolume, kVolumeTableRows);
}

}  // namespace player
