// DMA transfers: the DSP pulls its units from the 8237 at its sample clock, a slice of about a
// millisecond per clock event, raises its interrupt at the end of each block, and starves when
// the channel gives nothing. Output goes to the sinks as chunks of whole frames.
#include <algorithm>

#include "pc/core/machine.h"
#include "pc/devices/sb/dsp.h"
#include "pc/devices/sb/mixer.h"

namespace pc {
namespace {

constexpr uint64_t kSliceNs = kMillisecond;  // virtual time per clock event for a streaming sink
constexpr uint32_t kPullUnits = 4096;        // units per DMA call
constexpr uint64_t kDirectHoldNs =
    50 * kMillisecond;                  // direct output: a level held this long ends the stream
constexpr uint32_t kSineRateHz = 8000;  // F0h test tone: 1 kHz, eight samples a cycle
constexpr uint8_t kSine[8] = {128, 196, 224, 196, 128, 60, 32, 60};
constexpr uint64_t kSineServiceNs = 10 * kMillisecond;

uint32_t RoundedRate(uint64_t num, uint64_t den) {
  // events per second for a period of num/den nanoseconds
  return static_cast<uint32_t>((kSecond * den + num / 2) / num);
}

// The DSP's ADPCM schemes, with an adaptive step: each code is a sign bit and a magnitude; a
// code at the top of its range doubles the step, a zero code halves it. The step limits and the
// rounding are this card's own reading of the scheme (the firmware tables are not documented).
struct AdpcmScheme {
  int codes;    // per byte, high bits first
  int bits[4];  // code widths
  int maxStep;
};
const AdpcmScheme& SchemeFor(uint8_t adpcmBits) {
  static constexpr AdpcmScheme k4{2, {4, 4, 0, 0}, 16};
  static constexpr AdpcmScheme k26{3, {3, 3, 2, 0}, 32};
  static constexpr AdpcmScheme k2{4, {2, 2, 2, 2}, 64};
  return adpcmBits == 4 ? k4 : adpcmBits == 3 ? k26 : k2;
}
int SamplesPerByte(uint8_t adpcmBits) { return adpcmBits == 0 ? 1 : SchemeFor(adpcmBits).codes; }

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
  if (!setup.input) {
    FlushDirect(Now());
    EndDirect();
    audible_ = &t;
  }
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
  num *= static_cast<uint64_t>(SamplesPerByte(setup.adpcmBits)) * unitBytes;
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
  t.partialLen = 0;
  t.referencePending = setup.reference;
  t.adpcmLevel = 0x80;
  t.adpcmStep = 1;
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
  const bool streaming =
      std::any_of(sinks_.begin(), sinks_.end(), [](const AudioSink* s) { return s->Streams(); });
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
    // The output state (partial frame, ADPCM level) carries on into the queued block.
    const auto partial = t.partial;
    const uint32_t partialLen = t.partialLen;
    const int level = t.adpcmLevel, step = t.adpcmStep;
    Begin(t, next);
    t.partial = partial;
    t.partialLen = partialLen;
    t.adpcmLevel = level;
    t.adpcmStep = step;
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
  if (audible_ == &t) audible_ = nullptr;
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
  TakeOverFromDirect(t);
  t.paused = false;
  t.anchorNs = Now() + t.pausedOffsetNs;
  t.anchorPos = t.pos;
  Pump(t, Now() + 1);
  ScheduleNext(t);
}

void Dsp::Resume(Transfer& t) {
  TakeOverFromDirect(t);
  t.starving = false;
  if (t.channel >= 0) machine_.dma().SetRequest(t.channel, false);
  t.anchorNs = Now();
  t.anchorPos = t.pos;
  Pump(t, Now() + 1);
  ScheduleNext(t);
}

// Direct output sounds while the transfer is paused or starved; when the transfer plays again,
// what the DAC held so far goes out first, so the sound reaches the sinks in time order.
void Dsp::TakeOverFromDirect(const Transfer& t) {
  if (&t != audible_) return;
  FlushDirect(Now());
  EndDirect();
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

// 80h: no DMA, just the interrupt after the given number of sample periods.
void Dsp::StartSilence(uint32_t samples) {
  Clock& clock = machine_.clock();
  clock.Cancel(silenceEvent_);
  const uint64_t at = Now() + static_cast<uint64_t>(samples) * frameNum_ / frameDen_;
  silenceEvent_ = clock.Schedule(at, [this] {
    silenceEvent_ = 0;
    SetIrq8(true);
  });
}

// ---- Output ----

void Dsp::AddSink(AudioSink* sink) {
  if (sink != nullptr && std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end())
    sinks_.push_back(sink);
}

void Dsp::RemoveSink(AudioSink* sink) {
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void Dsp::Emit(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames) {
  if (frames == 0 || !Audible()) return;
  for (AudioSink* sink : sinks_) sink->Play(startNs, format, data, frames);
}

void Dsp::OutputUnits(Transfer& t, const uint8_t* data, uint32_t bytes, uint64_t firstNs) {
  // The test tone rewrites the DAC 8000 times a second until reset: a transfer runs on meanwhile
  // (data, interrupts) but is not heard.
  const bool emit = &t == audible_ && !sineActive_;
  const uint64_t byteNs = t.unitNum / (t.unitDen * t.unitBytes);
  out_.clear();
  if (t.setup.adpcmBits != 0) {
    const AdpcmScheme& s = SchemeFor(t.setup.adpcmBits);
    for (uint32_t i = 0; i < bytes; ++i) {
      const uint8_t b = data[i];
      if (t.referencePending) {  // a raw sample that sets the level
        t.referencePending = false;
        t.adpcmLevel = b;
        t.adpcmStep = 1;
        out_.push_back(b);
        continue;
      }
      int shift = 8;
      for (int c = 0; c < s.codes; ++c) {
        const int width = s.bits[c];
        shift -= width;
        const int code = (b >> shift) & ((1 << width) - 1);
        const int magnitudeBits = width - 1;
        const int magnitude = code & ((1 << magnitudeBits) - 1);
        const int delta = ((2 * magnitude + 1) * t.adpcmStep) / 2;
        t.adpcmLevel = std::clamp(t.adpcmLevel + ((code >> magnitudeBits) ? -delta : delta), 0, 255);
        if (magnitude == (1 << magnitudeBits) - 1) {
          t.adpcmStep = std::min(t.adpcmStep * 2, s.maxStep);
        } else if (magnitude == 0) {
          t.adpcmStep = std::max(t.adpcmStep / 2, 1);
        }
        out_.push_back(static_cast<uint8_t>(t.adpcmLevel));
      }
    }
    AudioFormat f;
    f.rateHz = t.format.rateHz;
    if (emit) Emit(firstNs, f, out_.data(), out_.size());
    return;
  }
  if (!t.setup.sb16Format && gen_ == DspGeneration::k302 && mixer_ != nullptr && mixer_->Stereo()) {
    // The Pro's stereo switch: bytes alternate between the DACs by a toggle that lives in the
    // mixer chip, so it carries over from one transfer to the next (an odd-length transfer swaps
    // the channels of the next). A frame goes out when its right byte arrives.
    uint64_t startNs = firstNs;
    bool first = true;
    for (uint32_t i = 0; i < bytes; ++i) {
      if (!proRightNext_) {
        proLeft_ = data[i];
        proRightNext_ = true;
        continue;
      }
      if (first) {
        startNs = firstNs + i * byteNs - std::min<uint64_t>(firstNs + i * byteNs, byteNs);
        first = false;
      }
      out_.push_back(proLeft_);
      out_.push_back(data[i]);
      proRightNext_ = false;
    }
    AudioFormat f;
    f.channels = 2;
    f.rateHz = t.format.rateHz / 2;
    if (emit) Emit(startNs, f, out_.data(), out_.size() / 2);
    return;
  }
  const uint32_t frameBytes = t.format.FrameBytes();
  out_.assign(t.partial.begin(), t.partial.begin() + t.partialLen);
  out_.insert(out_.end(), data, data + bytes);
  const size_t frames = out_.size() / frameBytes;
  const uint64_t back = t.partialLen * byteNs;
  const uint64_t startNs = firstNs > back ? firstNs - back : 0;
  t.partialLen = static_cast<uint32_t>(out_.size() - frames * frameBytes);
  std::copy(out_.end() - t.partialLen, out_.end(), t.partial.begin());
  if (emit) Emit(startNs, t.format, out_.data(), frames);
}

// 10h: the DAC takes the byte and holds it. Held levels go out as a stream at a fixed rate, from
// one write to the next, until the level has been held for 50 ms.
void Dsp::DirectOutput(uint8_t value) {
  if (gen_ == DspGeneration::k302) proRightNext_ = false;  // re-arms the Pro's toggle at the left DAC
  if (audible_ != nullptr && audible_->active && !audible_->paused && !audible_->starving) return;
  if (sineActive_) return;  // the test tone rewrites the DAC 8000 times a second until reset
  const uint64_t now = Now();
  FlushDirect(now);
  if (!directActive_) {
    directActive_ = true;
    directStartNs_ = now;
    directFrames_ = 0;
  }
  directLevel_ = value;
  directLastNs_ = now;
  Clock& clock = machine_.clock();
  clock.Cancel(directEvent_);
  directEvent_ = clock.Schedule(now + kDirectHoldNs + 1, [this] {
    directEvent_ = 0;
    FlushDirect(Now());
  });
}

void Dsp::FlushDirect(uint64_t now) {
  if (!directActive_) return;
  const uint64_t until = std::min(now, directLastNs_ + kDirectHoldNs);
  const uint64_t target = (until - directStartNs_) * kDirectOutputRateHz / kSecond;
  if (target > directFrames_) {
    out_.assign(static_cast<size_t>(target - directFrames_), directLevel_);
    AudioFormat f;
    f.rateHz = kDirectOutputRateHz;
    f.held = true;
    Emit(directStartNs_ + directFrames_ * kSecond / kDirectOutputRateHz, f, out_.data(), out_.size());
    directFrames_ = target;
  }
  if (now > directLastNs_ + kDirectHoldNs) directActive_ = false;
}

void Dsp::EndDirect() {
  directActive_ = false;
  machine_.clock().Cancel(directEvent_);
  directEvent_ = 0;
}

// F0h: a sine on the DAC until reset.
void Dsp::StartSine() {
  // The tone takes over the DAC from a held level.
  FlushDirect(Now());
  EndDirect();
  sineActive_ = true;
  sineStartNs_ = Now();
  sineFrames_ = 0;
  sineEvent_ = machine_.clock().Schedule(Now() + kSineServiceNs, [this] { SineService(); });
}

void Dsp::SineService() {
  const uint64_t target = (Now() - sineStartNs_) * kSineRateHz / kSecond;
  out_.clear();
  for (uint64_t f = sineFrames_; f < target; ++f) out_.push_back(kSine[f % 8]);
  AudioFormat fmt;
  fmt.rateHz = kSineRateHz;
  fmt.held = true;
  Emit(sineStartNs_ + sineFrames_ * kSecond / kSineRateHz, fmt, out_.data(), out_.size());
  sineFrames_ = target;
  sineEvent_ = sineActive_ ? machine_.clock().Schedule(Now() + kSineServiceNs, [this] { SineService(); }) : 0;
}

void Dsp::StopSine() {
  if (!sineActive_) return;
  machine_.clock().Cancel(sineEvent_);
  sineActive_ = false;
  SineService();
}

}  // namespace pc
