#include "engine/effects.h"

#include "engine/playback.h"
#include "engine/sequencer.h"
#include "engine/state.h"
#include "engine/waveforms.h"
#include "module/module.h"

namespace player {

namespace {

using TickZeroFn = bool (*)(ChannelState&, uint8_t);
using PhaseFn = void (*)(ChannelState&);

constexpr uint8_t kMaxVolume = 63;
constexpr uint8_t kMaxGlobalVolume = 64;
constexpr uint8_t kWavePositions = kWaveLength - 1;  // positions wrap with this mask

constexpr uint8_t X(uint8_t info) { return static_cast<uint8_t>(info >> 4); }
constexpr uint8_t Y(uint8_t info) { return static_cast<uint8_t>(info & 0x0F); }

// ---- Effect memory ----

// Info 0 means the value in lastInfo; any other info is stored there first.
uint8_t Reuse(ChannelState& ch, uint8_t info) {
  if (info != 0) ch.lastInfo = info;
  return ch.lastInfo;
}
// A nonzero info is stored; info 0 is used as 0.
uint8_t Store(ChannelState& ch, uint8_t info) {
  if (info != 0) ch.lastInfo = info;
  return info;
}

void Nothing(ChannelState&) {}
bool ReuseOnly(ChannelState& ch, uint8_t info) {
  Reuse(ch, info);
  return true;
}

// ---- Pitch ----

void SetPeriod(ChannelState& ch, uint32_t period) {
  ch.period = static_cast<uint16_t>(period);
  if (ch.period != 0) ch.step = StepFromPeriod(ch.period);
}

// Slides stop at the instrument's limits, never wrapping around. A channel without a pitch
// (no note could be started) has nothing to slide.
void SlideDown(ChannelState& ch, uint32_t amount) {
  if (ch.period == 0 || amount == 0) return;
  uint32_t p = ch.period + amount;
  SetPeriod(ch, p > ch.maxPeriod ? ch.maxPeriod : p);
}
void SlideUp(ChannelState& ch, uint32_t amount) {
  if (ch.period == 0 || amount == 0) return;
  uint32_t p = ch.period > ch.minPeriod + amount ? ch.period - amount : ch.minPeriod;
  SetPeriod(ch, p);
}

// ---- Volume ----

void AddVolume(ChannelState& ch, int delta) {
  int v = ch.volume + delta;
  ch.volume = static_cast<uint8_t>(v < 0 ? 0 : v > kMaxVolume ? kMaxVolume : v);
}

// ---- D: volume slide (also in K and L) ----
// Mode 0 is the normal slide, whose direction and amount come from lastInfo at each tick, so that
// a command put back with mode 0 (pattern delay) slides as it did; the fine forms act once.
constexpr uint16_t kSlideNormal = 0, kSlideFineDown = 1, kSlideFineUp = 2;

uint16_t VolumeSlideMode(uint8_t info) {
  if (info == 0xF0) return kSlideNormal;
  if (X(info) == 0xF && Y(info) != 0) return kSlideFineDown;
  if (info == 0x0F) return kSlideNormal;
  if (Y(info) == 0xF && X(info) != 0) return kSlideFineUp;
  return kSlideNormal;
}

bool VolumeSlideZero(ChannelState& ch, uint8_t info) {
  ch.mode = VolumeSlideMode(Reuse(ch, info));
  return true;
}
void FineVolumeDown(ChannelState& ch) { AddVolume(ch, -Y(ch.lastInfo)); }
void FineVolumeUp(ChannelState& ch) { AddVolume(ch, X(ch.lastInfo)); }
void NormalVolumeSlide(ChannelState& ch) {
  uint8_t info = ch.lastInfo;
  if (VolumeSlideMode(info) != kSlideNormal) return;
  if (info == 0xF0) {
    AddVolume(ch, 15);
  } else if (info == 0x0F) {
    AddVolume(ch, -15);
  } else if (Y(info) == 0) {
    AddVolume(ch, X(info));
  } else {
    AddVolume(ch, -Y(info));
  }
}
constexpr PhaseFn kVolumeSlideSecond[] = {Nothing, FineVolumeDown, FineVolumeUp};
constexpr PhaseFn kVolumeSlideTick[] = {NormalVolumeSlide, Nothing, Nothing};
void VolumeSlideSecond(ChannelState& ch) { kVolumeSlideSecond[ch.mode < 3 ? ch.mode : 0](ch); }
void VolumeSlideTick(ChannelState& ch) { kVolumeSlideTick[ch.mode < 3 ? ch.mode : 0](ch); }

// ---- E and F: pitch slides ----
// Mode 0 is the normal slide (lastInfo up to DFh, every tick but the first), 1 fine (F0h..FFh,
// 4 y once), 2 extra fine (E0h..EFh, y once).
constexpr uint16_t kPitchNormal = 0, kPitchFine = 1, kPitchExtraFine = 2;
constexpr uint8_t kLastNormalSlide = 0xDF;

bool PitchSlideZero(ChannelState& ch, uint8_t info) {
  uint8_t v = Reuse(ch, info);
  ch.mode = v >= 0xF0 ? kPitchFine : v >= 0xE0 ? kPitchExtraFine : kPitchNormal;
  return true;
}
uint32_t FineAmount(const ChannelState& ch) {
  return ch.mode == kPitchFine ? 4u * Y(ch.lastInfo) : ch.mode == kPitchExtraFine ? Y(ch.lastInfo) : 0u;
}
// The normal amount is taken at each tick, and only while lastInfo holds a normal slide.
uint32_t NormalAmount(const ChannelState& ch) {
  return ch.mode == kPitchNormal && ch.lastInfo <= kLastNormalSlide ? 4u * ch.lastInfo : 0u;
}
void SlideDownSecond(ChannelState& ch) { SlideDown(ch, FineAmount(ch)); }
void SlideDownTick(ChannelState& ch) { SlideDown(ch, NormalAmount(ch)); }
void SlideUpSecond(ChannelState& ch) { SlideUp(ch, FineAmount(ch)); }
void SlideUpTick(ChannelState& ch) { SlideUp(ch, NormalAmount(ch)); }

// ---- G: tone portamento (also in L) ----

// False when the channel is silent: the note then starts normally and no portamento follows. A
// channel without a pitch counts as silent (an enabled channel is marked playing before its first
// note): a slide from period 0 would start far above any note.
bool PortamentoZeroCommon(ChannelState& ch) {
  RowStep& rs = rowStep;
  rs.keepPosition = true;
  if (!ch.playing || ch.period == 0) {
    ch.command = 0;
    rs.keepPosition = false;
    return false;
  }
  if (rs.cellNote < kNoteCut) {
    rs.savedStep = ch.step;
    rs.savedPeriod = ch.period;
  }
  return true;
}
bool PortamentoZero(ChannelState& ch, uint8_t info) {
  if (Store(ch, info) != 0) ch.portaSpeed = info;
  PortamentoZeroCommon(ch);
  return true;
}
// The cell's note became the target; the pitch goes back to where it was.
void PortamentoSecond(ChannelState& ch) {
  const RowStep& rs = rowStep;
  if (rs.cellNote >= kNoteCut) return;
  ch.portaTarget = ch.period;
  ch.period = rs.savedPeriod;
  ch.step = rs.savedStep;
}
void PortamentoTick(ChannelState& ch) {
  uint32_t s = 4u * ch.portaSpeed;
  uint32_t p = ch.period;
  if (p > ch.portaTarget) {
    p = p > ch.portaTarget + s ? p - s : ch.portaTarget;
  } else {
    p = p + s < ch.portaTarget ? p + s : ch.portaTarget;
  }
  SetPeriod(ch, p);
}

// ---- H, U: vibrato (also in K) ----

// Speed and depth of a vibrato or tremolo: the info, or the memory for info 0; an info without a
// speed keeps the memory's.
uint8_t KeepSpeed(uint8_t info, uint8_t memory) {
  uint8_t v = info != 0 ? info : memory;
  if (X(v) == 0) v = static_cast<uint8_t>(v | (memory & 0xF0));
  return v;
}

bool VibratoZero(ChannelState& ch, uint8_t info) {
  Store(ch, info);
  if (!ch.continuing) ch.wavePosition = 0;
  ch.vibratoInfo = KeepSpeed(info, ch.vibratoInfo);
  return true;
}
void VibratoSecond(ChannelState& ch) {
  if (!ch.continuing) ch.vibratoBase = ch.period;
}
const int8_t* Wave(uint16_t number) { return waveforms[number < kWaveTables ? number : kWaveSine]; }
// Swings around vibratoBase, not limited to the instrument's periods but kept within 1..65535.
void Vibrato(ChannelState& ch, uint8_t shift) {
  if (!ch.playing || ch.vibratoBase == 0) return;
  ch.wavePosition = static_cast<uint8_t>((ch.wavePosition + X(ch.vibratoInfo)) & kWavePositions);
  int32_t delta = (Wave(ch.vibratoWave)[ch.wavePosition] * Y(ch.vibratoInfo)) >> shift;
  int32_t p = ch.vibratoBase + delta;
  SetPeriod(ch, static_cast<uint32_t>(p < 1 ? 1 : p > 0xFFFF ? 0xFFFF : p));
}
void VibratoTick(ChannelState& ch) { Vibrato(ch, 4); }
void FineVibratoTick(ChannelState& ch) { Vibrato(ch, 8); }

// ---- J: arpeggio ----

bool ArpeggioZero(ChannelState& ch, uint8_t info) {
  Store(ch, info);
  rowStep.arpeggioNew = info != 0;
  return true;
}
// `note` raised by n semitones, carrying into the octave (at most octave 15).
uint8_t Raise(uint8_t note, uint8_t n) {
  uint16_t semitone = static_cast<uint16_t>((note & 0x0F) + n);
  uint16_t octave = static_cast<uint16_t>((note >> 4) + semitone / kSemitones);
  if (octave > 15) octave = 15;
  return static_cast<uint8_t>(octave << 4 | semitone % kSemitones);
}
// The step of a note; a channel without a usable instrument keeps the step it has.
uint32_t ArpeggioStep(const ChannelState& ch, uint8_t note) {
  uint16_t p = NotePeriod(ch, note);
  return p != 0 ? StepFromPeriod(p) : ch.step;
}
void ArpeggioSecond(ChannelState& ch) {
  if (!rowStep.arpeggioNew) {
    if (ch.continuing) return;
    ch.arpeggioIndex = 0;
  }
  ch.arpeggioNote1 = Raise(ch.note, X(ch.lastInfo));
  ch.arpeggioNote2 = Raise(ch.note, Y(ch.lastInfo));
  ch.arpeggioStep0 = ArpeggioStep(ch, ch.note);
  ch.arpeggioStep1 = ArpeggioStep(ch, ch.arpeggioNote1);
  ch.arpeggioStep2 = ArpeggioStep(ch, ch.arpeggioNote2);
}
void ArpeggioTick(ChannelState& ch) {
  ch.arpeggioIndex = static_cast<uint8_t>((ch.arpeggioIndex + 1) % 3);
  ch.step = ch.arpeggioIndex == 0   ? ch.arpeggioStep0
            : ch.arpeggioIndex == 1 ? ch.arpeggioStep1
                                    : ch.arpeggioStep2;
}

// ---- K, L: the combinations ----

bool VibratoSlideZero(ChannelState& ch, uint8_t info) {
  if (!ch.continuing) ch.wavePosition = 0;
  return VolumeSlideZero(ch, info);
}
void VibratoSlideSecond(ChannelState& ch) {
  VibratoSecond(ch);
  VolumeSlideSecond(ch);
}
void VibratoSlideTick(ChannelState& ch) {
  VolumeSlideTick(ch);
  VibratoTick(ch);
}
bool PortamentoSlideZero(ChannelState& ch, uint8_t info) {
  uint8_t v = Reuse(ch, info);
  if (PortamentoZeroCommon(ch)) ch.mode = VolumeSlideMode(v);
  return true;
}
void PortamentoSlideSecond(ChannelState& ch) {
  PortamentoSecond(ch);
  VolumeSlideSecond(ch);
}
void PortamentoSlideTick(ChannelState& ch) {
  VolumeSlideTick(ch);
  PortamentoTick(ch);
}

// ---- O: sample offset ----

void OffsetSecond(ChannelState& ch) {
  ch.sampleOffset = static_cast<uint16_t>(ch.lastInfo * 256u);
  if (rowStep.cellNote != kNoNote) ch.position = static_cast<uint32_t>(ch.sampleOffset) << 16;
}

// ---- Q: retrigger with volume change ----

bool RetriggerZero(ChannelState& ch, uint8_t info) {
  uint8_t v;
  if (info == 0) {
    v = ch.lastInfo;
  } else {
    ch.lastInfo = info;
    v = info;
    if (Y(v) == 0) {
      ch.command = 0;
      return true;
    }
    ch.retrigCount = static_cast<uint8_t>(Y(v) - 1);
  }
  ch.mode = X(v);
  return true;
}
void RetriggerVolume(ChannelState& ch) {
  uint8_t x = static_cast<uint8_t>(ch.mode & 0x0F);
  int v = ch.volume;
  if (x >= 1 && x <= 5) {
    v -= 1 << (x - 1);
  } else if (x == 6) {
    v = v * 5 / 8;
  } else if (x == 7) {
    v /= 2;
  } else if (x >= 9 && x <= 0xD) {
    v += 1 << (x - 9);
  } else if (x == 0xE) {
    v = v * 3 / 2;
  } else if (x == 0xF) {
    v *= 2;
  } else {
    return;  // 0 and 8: no change
  }
  ch.volume = static_cast<uint8_t>(v < 0 ? 0 : v > kMaxVolume ? kMaxVolume : v);
}
void RetriggerTick(ChannelState& ch) {
  if (ch.retrigCount != 0 && --ch.retrigCount != 0) return;
  ch.position = 0;  // from the sample's beginning, not from sampleOffset
  uint8_t y = Y(ch.lastInfo);
  if (y == 0) return;
  ch.retrigCount = y;
  RetriggerVolume(ch);
}

// ---- R: tremolo ----

bool TremoloZero(ChannelState& ch, uint8_t info) {
  if (!ch.continuing) ch.wavePosition = 0;
  ch.lastInfo = KeepSpeed(info, ch.lastInfo);
  return true;
}
void TremoloSecond(ChannelState& ch) {
  const RowStep& rs = rowStep;
  if (rs.cellInstrument != 0 || rs.cellVolume != kNoVolume || !ch.continuing) ch.tremoloBase = ch.volume;
}
void TremoloTick(ChannelState& ch) {
  ch.wavePosition = static_cast<uint8_t>((ch.wavePosition + X(ch.lastInfo)) & kWavePositions);
  int v = ch.tremoloBase + ((Wave(ch.tremoloWave)[ch.wavePosition] * Y(ch.lastInfo)) >> 6);
  ch.volume = static_cast<uint8_t>(v < 0 ? 0 : v > kMaxVolume ? kMaxVolume : v);
}

// ---- S: special, sub-command in the upper nibble ----

// Waveform numbers 0 to 2 select their tables; 3 (a random waveform elsewhere) selects the sine.
uint16_t WaveNumber(uint8_t y) {
  uint8_t n = static_cast<uint8_t>(y % 4);
  return n < kWaveTables ? n : kWaveSine;
}

void SetVibratoWave(ChannelState& ch, uint8_t y) { ch.vibratoWave = WaveNumber(y); }
void SetTremoloWave(ChannelState& ch, uint8_t y) { ch.tremoloWave = WaveNumber(y); }
void PatternLoop(ChannelState&, uint8_t y) {
  EngineState& e = engine;
  if (y == 0) {
    e.patternLoopRow = e.row;
    return;
  }
  if (!e.patternLoopActive) {
    e.patternLoopActive = true;
    e.patternLoopCount = static_cast<uint8_t>(y + 1);
  }
  rowStep.loopJumpPending = true;
}
void NoteCut(ChannelState& ch, uint8_t y) {
  if (y != 0) {
    ch.countdown = y;
  } else {
    ch.command = 0;  // SC0 cuts nothing
  }
}
void NoteDelay(ChannelState& ch, uint8_t y) {
  const RowStep& rs = rowStep;
  ch.countdown = y;
  if (rs.repeatingRow) return;
  ch.delayedNote = rs.cellNote;
  ch.delayedInstrument = rs.cellInstrument;
  ch.delayedVolume = rs.cellVolume;
}
void PatternDelay(ChannelState&, uint8_t y) {
  RowStep& rs = rowStep;
  if (rs.repeatingRow) return;
  EngineState& e = engine;
  e.patternDelay = static_cast<uint8_t>(y + 1);
  // The memory the row had before this command, put back in the second phase so that the
  // command continued through the repeats works with its own info.
  rs.delayInfo = rs.infoBefore;
  rs.delayOrder = e.orderIndex;
  rs.delayRow = e.row;
}
void NoSub(ChannelState&, uint8_t) {}

using SubFn = void (*)(ChannelState&, uint8_t);
constexpr uint8_t kSubDelay = 0xD;
constexpr SubFn kSpecialZero[16] = {
    NoSub, NoSub, NoSub, SetVibratoWave, SetTremoloWave, NoSub,     NoSub,        NoSub,
    NoSub, NoSub, NoSub, PatternLoop,    NoteCut,        NoteDelay, PatternDelay, NoSub};

bool SpecialZero(ChannelState& ch, uint8_t info) {
  uint8_t v = Reuse(ch, info);
  ch.mode = X(v);
  kSpecialZero[X(v)](ch, Y(v));
  // A note delay holds the cell back until its tick.
  return X(v) != kSubDelay;
}
void RestoreAfterDelay(ChannelState& ch) {
  const RowStep& rs = rowStep;
  ch.command = rs.previousCommand;
  ch.lastInfo = rs.delayInfo;
  ch.mode = 0;
}
void CutTick(ChannelState& ch) {
  if (--ch.countdown == 0) ch.playing = false;
}
void DelayTick(ChannelState& ch) {
  if (--ch.countdown != 0) return;
  ReleaseDelayedNote(ch);
  ch.command = 0;
}
constexpr PhaseFn kSpecialSecond[16] = {Nothing, Nothing, Nothing,           Nothing, Nothing, Nothing,
                                        Nothing, Nothing, Nothing,           Nothing, Nothing, Nothing,
                                        Nothing, Nothing, RestoreAfterDelay, Nothing};
constexpr PhaseFn kSpecialTick[16] = {Nothing, Nothing,   Nothing, Nothing, Nothing, Nothing,
                                      Nothing, Nothing,   Nothing, Nothing, Nothing, Nothing,
                                      CutTick, DelayTick, Nothing, Nothing};
void SpecialSecond(ChannelState& ch) { kSpecialSecond[ch.mode & 0x0F](ch); }
void SpecialTick(ChannelState& ch) { kSpecialTick[ch.mode & 0x0F](ch); }

// ---- A, B, C, T, V: song commands ----

bool SetSpeed(ChannelState& ch, uint8_t info) {
  if (Store(ch, info) != 0) engine.speed = info;
  return true;
}
bool OrderJump(ChannelState& ch, uint8_t info) {
  Store(ch, info);
  rowStep.orderJumpPending = true;
  rowStep.orderJumpTarget = info;
  return true;
}
bool PatternBreak(ChannelState& ch, uint8_t info) {
  Store(ch, info);
  rowStep.breakPending = true;
  rowStep.breakRow = static_cast<uint8_t>(10 * X(info) + Y(info));  // two decimal digits
  return true;
}
bool Tempo(ChannelState& ch, uint8_t info) {
  Store(ch, info);
  SetTempo(info);
  return true;
}
bool GlobalVolume(ChannelState& ch, uint8_t info) {
  Store(ch, info);
  rowStep.globalVolumePending = true;
  rowStep.pendingGlobalVolume = info < kMaxGlobalVolume ? info : kMaxGlobalVolume;
  return true;
}

// ---- The tables, by command number: none, A .. V ----

constexpr TickZeroFn kTickZero[kCommands] = {
    ReuseOnly,           SetSpeed,       OrderJump,   PatternBreak, VolumeSlideZero, PitchSlideZero,
    PitchSlideZero,      PortamentoZero, VibratoZero, ReuseOnly,    ArpeggioZero,    VibratoSlideZero,
    PortamentoSlideZero, ReuseOnly,      ReuseOnly,   ReuseOnly,    ReuseOnly,       RetriggerZero,
    TremoloZero,         SpecialZero,    Tempo,       VibratoZero,  GlobalVolume};
constexpr PhaseFn kSecondPhase[kCommands] = {Nothing,
                                             Nothing,
                                             Nothing,
                                             Nothing,
                                             VolumeSlideSecond,
                                             SlideDownSecond,
                                             SlideUpSecond,
                                             PortamentoSecond,
                                             VibratoSecond,
                                             Nothing,
                                             ArpeggioSecond,
                                             VibratoSlideSecond,
                                             PortamentoSlideSecond,
                                             Nothing,
                                             Nothing,
                                             OffsetSecond,
                                             Nothing,
                                             Nothing,
                                             TremoloSecond,
                                             SpecialSecond,
                                             Nothing,
                                             VibratoSecond,
                                             Nothing};
constexpr PhaseFn kPerTick[kCommands] = {
    Nothing,         Nothing,     Nothing, Nothing,       VolumeSlideTick,  SlideDownTick,       SlideUpTick,
    PortamentoTick,  VibratoTick, Nothing, ArpeggioTick,  VibratoSlideTick, PortamentoSlideTick, Nothing,
    Nothing,         Nothing,     Nothing, RetriggerTick, TremoloTick,      SpecialTick,         Nothing,
    FineVibratoTick, Nothing};

}  // namespace

bool TickZeroHandler(ChannelState& ch, uint8_t info) {
  return kTickZero[ch.command < kCommands ? ch.command : 0](ch, info);
}
void SecondPhaseHandler(ChannelState& ch) { kSecondPhase[ch.command < kCommands ? ch.command : 0](ch); }
void PerTickHandler(ChannelState& ch) { kPerTick[ch.command < kCommands ? ch.command : 0](ch); }

}  // namespace player
