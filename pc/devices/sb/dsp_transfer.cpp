// DMA transfers: the DSP pulls its units from the 8237 at its sample clock, a slice of about a
// millisecond per clock event, raises its interrupt at the end of each block, and starves when
// the channel gives nothing. The units of an output transfer go to the DAC (SbDac).
#include <algorithm>

#include "pc/core/machine.h"
#include "pc/devices/sb/dsp.h"
#include "pc/devices/sb/mixer.h"

namespace pc {
namespace {

constexpr uint64_t kSliceNs = kMillisecond;  // virtual time per clock event for a streaming sink

uint32_t RoundedRate(uint64_t num, uint64_t den) {
  // events per second for a period of num/den nanoseconds
  return static_cast<uint32_t>((kSecond * den + num / 2) / num);
}

}  // namespace

// ---- Set-up ----

bool Dsp::HighSpeedHold() const { return Pre4() && t8_.active && t8_.setup.highSpeed; }

// The channel a transfer uses: the card's 8-bit channel, or for 16-bit samples on the SB16 the
// 16-bit channel that mixer 81h selects, or the 8-bit one when 81h selects none.
int Dsp::ChannelFor(bool sixteenBitSamples, uint32_t* unitBytes) const {
  if (unitBytes != nullptr) *unitBytes = 1;
  if (gen_ != DspGeneration::k405 || mixer_ == nullptr) return spec_.dma8;
  const uint8_t select = mixer_->DmaSelect();
  if (sixteenBitSamples) {
    for (int ch = 5; ch <= 7; ++ch) {
      if (select & (1u << ch)) {
        if (unitBytes != nullptr) *unitBytes = 2;
        return ch;
      }
    }
  }
  for (int ch : {0, 1, 3}) {
    if (select & (1u << ch)) return ch;
  }
  return -1;
}

void Dsp::StartTransfer(bool sixteen, const Setup& setup) {
  Transfer& t = sixteen ? t16_ : t8_;
  if (t.active) {
    // A start command while the slot runs sets up the block that follows the current one.
    t.next = setup;
    t.queued = true;
    return;
  }
  if (!setup.input) dac_.Connect(t.stream);
  Begin(t, setup);
  SetAnchor(t, Now(), 0);
  Pump(t, Now() + 1);
  ScheduleNext(t);
}

void Dsp::Begin(Transfer& t, const Setup& setup) {
  t.setup = setup;
  t.active = true;
  t.paused = t.starving = t.exitPending = t.queued = false;
  uint32_t unitBytes = 1;
  t.channel = ChannelFor(setup.bits == 16, &unitBytes);
  t.unitBytes = unitBytes;
  t.blockUnits = std::max<uint32_t>(1, setup.lengthBytes / unitBytes);
  t.pos = t.anchorPos = 0;
  t.ahead = Transfer::Ahead{};
  // Timing: one sample frame per period of the time constant or rate; units carry
  // bytesPerFrame / unitBytes of a frame. ADPCM bytes carry several samples; the reference byte
  // is paced like the others.
  uint64_t num = frameNum_, den = frameDen_;
  uint32_t bytesPerFrame = 1;
  if (setup.sb16Format) bytesPerFrame = (setup.bits / 8u) * (setup.stereo ? 2u : 1u);
  num *= static_cast<uint64_t>(SbDac::SamplesPerByte(setup.adpcmBits)) * unitBytes;
  den *= bytesPerFrame;
  t.unitNum = num;
  t.unitDen = den;
  t.unitFloorNs = num / den;
  t.byteNs = num / (den * unitBytes);
  t.sliceUnits = std::max<uint64_t>(1, kSliceNs * den / num);
  t.blockSpanNs = static_cast<uint64_t>(t.blockUnits) * num / den;
  t.format = AudioFormat{};
  t.format.rateHz = RoundedRate(frameNum_, frameDen_);
  if (setup.sb16Format) {
    t.format.bits = setup.bits;
    t.format.channels = setup.stereo ? 2 : 1;
    t.format.isSigned = setup.isSigned;
  }
  t.stream.Restart(setup.reference);
}

// ---- Pacing ----

// The time of unit `pos`: the anchor's, one unit on, the block's end (kept), or computed.
uint64_t Dsp::UnitTime(const Transfer& t, uint32_t pos) const {
  const uint32_t n = pos - t.anchorPos;
  if (n <= 1) return t.anchorNs + n * t.unitFloorNs;
  if (pos == t.blockUnits) return t.blockEndNs;
  return t.anchorNs + static_cast<uint64_t>(n) * t.unitNum / t.unitDen;
}

// Unit `pos` plays at `ns`; the units after it follow at the transfer's pace.
void Dsp::SetAnchor(Transfer& t, uint64_t ns, uint32_t pos) {
  t.anchorNs = ns;
  t.anchorPos = pos;
  t.blockEndNs =
      pos == 0 ? ns + t.blockSpanNs : ns + static_cast<uint64_t>(t.blockUnits - pos) * t.unitNum / t.unitDen;
}

// How far into the block the units whose time is before `until` (after the anchor) reach.
uint32_t Dsp::DueUnits(const Transfer& t, uint64_t until) const {
  if (until > t.blockEndNs) return t.blockUnits;
  const uint64_t span = until - t.anchorNs;
  const uint64_t count = span <= t.unitFloorNs ? 1 : (span * t.unitDen + t.unitNum - 1) / t.unitNum;
  return static_cast<uint32_t>(std::min<uint64_t>(t.blockUnits, t.anchorPos + count));
}

// The units that the pump after EndBlock's new anchor (the block's end, unit 0) asks for first.
uint32_t Dsp::NextBlockFirstPull(const Transfer& t, uint64_t until) const {
  const uint64_t span = until - t.blockEndNs;
  const uint64_t count = span <= t.unitFloorNs ? 1 : (span * t.unitDen + t.unitNum - 1) / t.unitNum;
  return static_cast<uint32_t>(std::min<uint64_t>({t.blockUnits, count, kPullUnits}));
}

// At its block's end the transfer goes on into the next block of the same set-up.
bool Dsp::RunsOn(const Transfer& t) { return t.setup.autoInit && !t.exitPending && !t.queued; }

// Pulls every unit whose time has come before `until`. With `joinNext` (the clock event at the
// block's end, which EndBlock follows at the same instant), the pull that completes the block
// also takes what the next block's first pull would: one call to the 8237 where there would be
// two with nothing a program can see between them, and the same registers after it. A pull that
// stops at terminal count right at the block's end leaves the next block's pull to itself.
void Dsp::Pump(Transfer& t, uint64_t until, bool joinNext) {
  if (!t.active || t.paused || t.starving || until <= t.anchorNs) return;
  const uint32_t due = DueUnits(t, until);
  DmaControllers& dma = machine_.dma();
  while (t.pos < due) {
    const uint32_t want = std::min(due - t.pos, kPullUnits);
    const uint64_t firstNs = UnitTime(t, t.pos);
    uint8_t* data = pull_.data() + kPullRoom;
    uint32_t got = 0;
    if (t.ahead.held) {
      // This is the pull that was made with the block before: `want` is the same.
      t.ahead.held = false;
      data += t.ahead.offset;
      got = t.ahead.got;
      OutputUnits(t, data, got * t.unitBytes, firstNs);
    } else if (t.channel >= 0) {
      bool terminal = false;
      if (t.setup.input) {
        // Nothing is connected to the input: the ADC delivers silence in the transfer's format.
        const bool word = t.setup.bits == 16;
        const uint32_t bytes = want * t.unitBytes;
        for (uint32_t i = 0; i < bytes; ++i) {
          const bool high = word ? (i & 1) != 0 : true;
          data[i] = t.setup.isSigned || (word && !high) ? 0x00 : 0x80;
        }
        got = dma.WriteMemory(t.channel, data, want, &terminal);
      } else {
        const uint32_t ahead = joinNext && t.pos + want == t.blockUnits && until > t.blockEndNs && RunsOn(t)
                                   ? NextBlockFirstPull(t, until)
                                   : 0;
        got = dma.ReadMemory(t.channel, data, want + ahead, &terminal);
        if (got > want) {
          t.ahead = Transfer::Ahead{true, ahead, got - want, want * t.unitBytes};
          got = want;
        }
        if (got > 0) OutputUnits(t, data, got * t.unitBytes, firstNs);
      }
    }
    t.pos += got;
    if (got < want) {
      // Masked or finished channel: the DSP keeps its request up and waits.
      t.starving = true;
      if (t.channel >= 0) dma.SetRequest(t.channel, true);
      return;
    }
  }
}

void Dsp::ScheduleNext(Transfer& t) {
  Clock& clock = machine_.clock();
  clock.Cancel(t.event);
  t.event = 0;
  if (!t.active || t.paused || t.starving) return;
  // Without a streaming sink the next event is the block's end: what is pulled in between is
  // pulled when a program looks (CatchUp), and the sound is the same either way.
  const bool streaming = dac_.Streaming();
  const uint64_t slice = streaming ? t.sliceUnits : t.blockUnits;
  const uint32_t target = static_cast<uint32_t>(std::min<uint64_t>(t.blockUnits, t.pos + slice));
  const Clock::Call service =
      &t == &t8_ ? [](void* dsp) { static_cast<Dsp*>(dsp)->Service(static_cast<Dsp*>(dsp)->t8_); }
                 : [](void* dsp) { static_cast<Dsp*>(dsp)->Service(static_cast<Dsp*>(dsp)->t16_); };
  t.event = clock.ScheduleCall(UnitTime(t, target), service, this);
}

void Dsp::Service(Transfer& t) {
  t.event = 0;
  const uint64_t now = Now();
  Pump(t, now + 1, true);
  if (t.active && !t.paused && !t.starving && t.pos >= t.blockUnits && now >= UnitTime(t, t.blockUnits)) {
    EndBlock(t);
  }
  ScheduleNext(t);
}

// The block's last unit has played: interrupt, then the next block, the queued one, or the end.
void Dsp::EndBlock(Transfer& t) {
  const uint64_t end = t.blockEndNs;
  if (t.sixteen) {
    SetIrq16(true);
  } else {
    SetIrq8(true);
  }
  if (t.queued) {
    const Setup next = t.next;
    // The output state (partial frame, ADPCM level) carries on into the queued block; only a
    // reference byte is the new block's.
    SbDac::Stream carried = t.stream;
    Begin(t, next);
    carried.referencePending = t.stream.referencePending;
    t.stream = carried;
  } else if (!t.setup.autoInit || t.exitPending) {
    Stop(t);
    TakeLatch();  // a pre-4.05 DSP leaving high-speed mode reads its commands again
    return;
  } else {
    t.pos = 0;
  }
  SetAnchor(t, end, 0);
  Pump(t, Now() + 1);
}

void Dsp::Stop(Transfer& t) {
  // What has played up to now goes out first: the pulls may lag behind until the block's end.
  if (t.active && !t.paused) Pump(t, Now() + 1);
  machine_.clock().Cancel(t.event);
  t.event = 0;
  if (t.channel >= 0) machine_.dma().SetRequest(t.channel, false);
  t.active = t.paused = t.starving = t.exitPending = t.queued = false;
  t.ahead = Transfer::Ahead{};
  dac_.Disconnect(t.stream);
}

// D0h/D5h: the DSP stops requesting DMA; the sample clock's phase is kept for D4h/D6h.
void Dsp::Pause(Transfer& t) {
  if (!t.active || t.paused) return;
  const uint64_t now = Now();
  Pump(t, now + 1);
  const uint64_t nextUnit = t.starving ? now : UnitTime(t, t.pos);
  t.paused = true;
  t.starving = false;
  machine_.clock().Cancel(t.event);
  t.event = 0;
  if (t.channel >= 0) machine_.dma().SetRequest(t.channel, false);
  t.pausedOffsetNs = nextUnit > now ? nextUnit - now : 0;
}

void Dsp::Continue(Transfer& t) {
  if (!t.active || !t.paused) return;
  dac_.TakeBack(t.stream);
  t.paused = false;
  SetAnchor(t, Now() + t.pausedOffsetNs, t.pos);
  Pump(t, Now() + 1);
  ScheduleNext(t);
}

void Dsp::Resume(Transfer& t) {
  dac_.TakeBack(t.stream);
  t.starving = false;
  if (t.channel >= 0) machine_.dma().SetRequest(t.channel, false);
  SetAnchor(t, Now(), t.pos);
  Pump(t, Now() + 1);
  ScheduleNext(t);
}

void Dsp::CatchUp() {
  const uint64_t now = Now();
  for (Transfer* t : {&t8_, &t16_}) Pump(*t, now + 1);
}

void Dsp::DmaChanged() {
  DmaControllers& dma = machine_.dma();
  for (Transfer* t : {&t8_, &t16_}) {
    if (t->active && t->starving && !t->paused && t->channel >= 0 && dma.Ready(t->channel)) Resume(*t);
  }
  if (e2Pending_) {
    const int ch = ChannelFor(false, nullptr);
    bool terminal = false;
    if (ch >= 0 && dma.Ready(ch) && dma.WriteMemory(ch, &e2Value_, 1, &terminal) == 1) {
      e2Pending_ = false;
      dma.SetRequest(ch, false);
      TakeLatch();
    }
  }
}

// ---- Output ----

void Dsp::AddSink(AudioSink* sink) { dac_.AddSink(sink); }
void Dsp::RemoveSink(AudioSink* sink) { dac_.RemoveSink(sink); }

// `data` lies in pull_, behind room for the DAC's partial frame.
void Dsp::OutputUnits(Transfer& t, uint8_t* data, uint32_t bytes, uint64_t firstNs) {
  SbDac::Units units;
  units.format = t.format;
  units.adpcmBits = t.setup.adpcmBits;
  units.sb16Format = t.setup.sb16Format;
  units.byteNs = t.byteNs;
  dac_.PlayWithRoom(t.stream, units, data, bytes, firstNs);
}

// A direct write is lost while the transfer that owns the DAC plays.
bool Dsp::ConnectedTransferPlays() const {
  for (const Transfer* t : {&t8_, &t16_}) {
    if (dac_.Connected(t->stream)) return t->active && !t->paused && !t->starving;
  }
  return false;
}

}  // namespace pc
