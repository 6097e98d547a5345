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
constexpr uint32_t kPullUnits = 4096;        // units per DMA call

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
  t.anchorNs = Now();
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

uint64_t Dsp::UnitTime(const Transfer& t, uint32_t pos) const {
  return t.anchorNs + static_cast<uint64_t>(pos - t.anchorPos) * t.unitNum / t.unitDen;
}

// Pulls every unit whose time has come before `until`.
void Dsp::Pump(Transfer& t, uint64_t until) {
  if (!t.active || t.paused || t.starving || until <= t.anchorNs) return;
  const uint64_t count = ((until - t.anchorNs) * t.unitDen + t.unitNum - 1) / t.unitNum;
  const uint32_t due = static_cast<uint32_t>(std::min<uint64_t>(t.blockUnits, t.anchorPos + count));
  DmaControllers& dma = machine_.dma();
  while (t.pos < due) {
    const uint32_t want = std::min(due - t.pos, kPullUnits);
    pull_.resize(static_cast<size_t>(want) * t.unitBytes);
    const uint64_t firstNs = UnitTime(t, t.pos);
    bool terminal = false;
    uint32_t got = 0;
    if (t.channel >= 0) {
      if (t.setup.input) {
        // Nothing is connected to the input: the ADC delivers silence in the transfer's format.
        const bool word = t.setup.bits == 16;
        for (size_t i = 0; i < pull_.size(); ++i) {
          const bool high = word ? (i & 1) != 0 : true;
          pull_[i] = t.setup.isSigned || (word && !high) ? 0x00 : 0x80;
        }
        got = dma.WriteMemory(t.channel, pull_.data(), want, &terminal);
      } else {
        got = dma.ReadMemory(t.channel, pull_.data(), want, &terminal);
        if (got > 0) OutputUnits(t, pull_.data(), got * t.unitBytes, firstNs);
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
  const uint64_t slice = streaming ? std::max<uint64_t>(1, kSliceNs * t.unitDen / t.unitNum) : t.blockUnits;
  const uint32_t target = static_cast<uint32_t>(std::min<uint64_t>(t.blockUnits, t.pos + slice));
  t.event = clock.Schedule(UnitTime(t, target), [this, &t] { Service(t); });
}

void Dsp::Service(Transfer& t) {
  t.event = 0;
  const uint64_t now = Now();
  Pump(t, now + 1);
  if (t.active && !t.paused && !t.starving && t.pos >= t.blockUnits && now >= UnitTime(t, t.blockUnits)) {
    EndBlock(t);
  }
  ScheduleNext(t);
}

// The block's last unit has played: interrupt, then the next block, the queued one, or the end.
void Dsp::EndBlock(Transfer& t) {
  const uint64_t end = UnitTime(t, t.blockUnits);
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
  t.anchorPos = 0;
  t.anchorNs = end;
  Pump(t, Now() + 1);
}

void Dsp::Stop(Transfer& t) {
  // What has played up to now goes out first: the pulls may lag behind until the block's end.
  if (t.active && !t.paused) Pump(t, Now() + 1);
  machine_.clock().Cancel(t.event);
  t.event = 0;
  if (t.channel >= 0) machine_.dma().SetRequest(t.channel, false);
  t.active = t.paused = t.starving = t.exitPending = t.queued = false;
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
  t.anchorNs = Now() + t.pausedOffsetNs;
  t.anchorPos = t.pos;
  Pump(t, Now() + 1);
  ScheduleNext(t);
}

void Dsp::Resume(Transfer& t) {
  dac_.TakeBack(t.stream);
  t.starving = false;
  if (t.channel >= 0) machine_.dma().SetRequest(t.channel, false);
  t.anchorNs = Now();
  t.anchorPos = t.pos;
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

void Dsp::OutputUnits(Transfer& t, const uint8_t* data, uint32_t bytes, uint64_t firstNs) {
  SbDac::Units units;
  units.format = t.format;
  units.adpcmBits = t.setup.adpcmBits;
  units.sb16Format = t.setup.sb16Format;
  units.byteNs = t.unitNum / (t.unitDen * t.unitBytes);
  dac_.Play(t.stream, units, data, bytes, firstNs);
}

// A direct write is lost while the transfer that owns the DAC plays.
bool Dsp::ConnectedTransferPlays() const {
  for (const Transfer* t : {&t8_, &t16_}) {
    if (dac_.Connected(t->stream)) return t->active && !t->paused && !t->starving;
  }
  return false;
}

}  // namespace pc
