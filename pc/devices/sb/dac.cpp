#include "pc/devices/sb/dac.h"

#include <algorithm>

#include "pc/core/machine.h"
#include "pc/devices/sb/card.h"
#include "pc/devices/sb/mixer.h"

namespace pc {
namespace {

constexpr uint64_t kDirectHoldNs =
    50 * kMillisecond;                  // direct output: a level held this long ends the stream
constexpr uint32_t kToneRateHz = 8000;  // F0h test tone: 1 kHz, eight samples a cycle
constexpr uint8_t kTone[8] = {128, 196, 224, 196, 128, 60, 32, 60};
constexpr uint64_t kToneServiceNs = 10 * kMillisecond;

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

// A part of a frame (at most 4 bytes): spelled out, since a library call for so few bytes costs
// several times the copy.
inline void CopyPart(uint8_t* to, const uint8_t* from, uint32_t n) {
  if (n > 0) to[0] = from[0];
  if (n > 1) to[1] = from[1];
  if (n > 2) to[2] = from[2];
  if (n > 3) to[3] = from[3];
}

// Whole frames in `bytes`: frames are 1, 2 or 4 bytes (8 or 16 bits, mono or stereo), which a
// shift divides by without the cost of a division.
inline size_t WholeFrames(size_t bytes, uint32_t frameBytes) {
  switch (frameBytes) {
    case 1:
      return bytes;
    case 2:
      return bytes >> 1;
    case 4:
      return bytes >> 2;
    default:
      return bytes / frameBytes;
  }
}

}  // namespace

int SbDac::SamplesPerByte(uint8_t adpcmBits) { return adpcmBits == 0 ? 1 : SchemeFor(adpcmBits).codes; }

SbDac::SbDac(Machine& machine, DspGeneration gen, const SbMixer* mixer)
    : machine_(machine), gen_(gen), mixer_(mixer) {}

SbDac::~SbDac() {
  Clock& clock = machine_.clock();
  for (Clock::EventId id : {silenceEvent_, toneEvent_, directEvent_}) clock.Cancel(id);
}

// ---- Sinks ----

void SbDac::AddSink(AudioSink* sink) {
  if (sink != nullptr && std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end())
    sinks_.push_back(sink);
}

void SbDac::RemoveSink(AudioSink* sink) {
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

bool SbDac::Streaming() const {
  return std::any_of(sinks_.begin(), sinks_.end(), [](const AudioSink* s) { return s->Streams(); });
}

void SbDac::Emit(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames) {
  if (frames == 0 || !Audible()) return;
  for (AudioSink* sink : sinks_) sink->Play(startNs, format, data, frames);
}

uint64_t SbDac::NotBeforeHeld(uint64_t startNs) const { return std::max(startNs, heldEndNs_); }

// ---- Speaker and ownership ----

void SbDac::SetSpeaker(bool on) {
  if (!on && Pre4()) StopDirect();  // the held level ends with the speaker
  speaker_ = on;
}

void SbDac::Connect(const Stream& stream) {
  StopDirect();
  connected_ = &stream;
}

void SbDac::Disconnect(const Stream& stream) {
  if (connected_ == &stream) connected_ = nullptr;
}

void SbDac::TakeBack(const Stream& stream) {
  if (&stream == connected_) StopDirect();
}

void SbDac::Release() {
  connected_ = nullptr;
  machine_.clock().Cancel(silenceEvent_);
  silenceEvent_ = 0;
}

// ---- Transfers ----

void SbDac::Play(Stream& stream, const Units& units, const uint8_t* data, uint32_t bytes, uint64_t firstNs) {
  PlayUnits(stream, units, data, bytes, firstNs, nullptr);
}

void SbDac::PlayWithRoom(Stream& stream, const Units& units, uint8_t* data, uint32_t bytes,
                         uint64_t firstNs) {
  PlayUnits(stream, units, data, bytes, firstNs, data);
}

void SbDac::PlayUnits(Stream& stream, const Units& units, const uint8_t* data, uint32_t bytes,
                      uint64_t firstNs, uint8_t* room) {
  // The test tone rewrites the DAC 8000 times a second until reset: a transfer runs on meanwhile
  // (data, interrupts) but is not heard.
  const bool emit = &stream == connected_ && !toneActive_;
  const uint64_t byteNs = units.byteNs;
  out_.clear();
  if (units.adpcmBits != 0) {
    const AdpcmScheme& s = SchemeFor(units.adpcmBits);
    for (uint32_t i = 0; i < bytes; ++i) {
      const uint8_t b = data[i];
      if (stream.referencePending) {  // a raw sample that sets the level
        stream.referencePending = false;
        stream.adpcmLevel = b;
        stream.adpcmStep = 1;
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
        const int delta = ((2 * magnitude + 1) * stream.adpcmStep) / 2;
        stream.adpcmLevel =
            std::clamp(stream.adpcmLevel + ((code >> magnitudeBits) ? -delta : delta), 0, 255);
        if (magnitude == (1 << magnitudeBits) - 1) {
          stream.adpcmStep = std::min(stream.adpcmStep * 2, s.maxStep);
        } else if (magnitude == 0) {
          stream.adpcmStep = std::max(stream.adpcmStep / 2, 1);
        }
        out_.push_back(static_cast<uint8_t>(stream.adpcmLevel));
      }
    }
    AudioFormat f;
    f.rateHz = units.format.rateHz;
    if (emit) Emit(firstNs, f, out_.data(), out_.size());
    return;
  }
  if (!units.sb16Format && gen_ == DspGeneration::k302 && mixer_ != nullptr && mixer_->Stereo()) {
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
        startNs = NotBeforeHeld(firstNs + i * byteNs - std::min<uint64_t>(firstNs + i * byteNs, byteNs));
        first = false;
      }
      out_.push_back(proLeft_);
      out_.push_back(data[i]);
      proRightNext_ = false;
    }
    AudioFormat f;
    f.channels = 2;
    f.rateHz = units.format.rateHz / 2;
    if (emit) Emit(startNs, f, out_.data(), out_.size() / 2);
    return;
  }
  const uint32_t frameBytes = units.format.FrameBytes();
  if (stream.partialLen == 0) {
    // No part of a frame held from before: the whole frames go out from the transfer's own bytes.
    const size_t frames = WholeFrames(bytes, frameBytes);
    stream.partialLen = static_cast<uint32_t>(bytes - frames * frameBytes);
    CopyPart(stream.partial.data(), data + frames * frameBytes, stream.partialLen);
    if (emit) Emit(firstNs, units.format, data, frames);
    return;
  }
  // The held part of a frame goes before the bytes: in the caller's room, or with them in out_.
  const uint8_t* joined;
  if (room != nullptr) {
    uint8_t* at = room - stream.partialLen;
    CopyPart(at, stream.partial.data(), stream.partialLen);
    joined = at;
  } else {
    out_.assign(stream.partial.begin(), stream.partial.begin() + stream.partialLen);
    out_.insert(out_.end(), data, data + bytes);
    joined = out_.data();
  }
  const size_t total = stream.partialLen + bytes;
  const size_t frames = WholeFrames(total, frameBytes);
  const uint64_t back = stream.partialLen * byteNs;
  const uint64_t startNs = NotBeforeHeld(firstNs > back ? firstNs - back : 0);
  stream.partialLen = static_cast<uint32_t>(total - frames * frameBytes);
  CopyPart(stream.partial.data(), joined + (total - stream.partialLen), stream.partialLen);
  if (emit) Emit(startNs, units.format, joined, frames);
}

// ---- Direct output ----

// 10h: held levels go out as a stream at a fixed rate, from one write to the next, until the
// level has been held for 50 ms.
void SbDac::Direct(uint8_t value, bool transferPlays) {
  if (gen_ == DspGeneration::k302) proRightNext_ = false;  // re-arms the Pro's toggle at the left DAC
  if (transferPlays) return;
  if (toneActive_) return;  // the test tone rewrites the DAC 8000 times a second until reset
  const uint64_t now = machine_.Now();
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
    FlushDirect(machine_.Now());
  });
}

void SbDac::StopDirect() {
  FlushDirect(machine_.Now());
  EndDirect();
}

void SbDac::FlushDirect(uint64_t now) {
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
    heldEndNs_ = directStartNs_ + target * kSecond / kDirectOutputRateHz;
  }
  if (now > directLastNs_ + kDirectHoldNs) directActive_ = false;
}

void SbDac::EndDirect() {
  directActive_ = false;
  machine_.clock().Cancel(directEvent_);
  directEvent_ = 0;
}

// ---- The test tone ----

void SbDac::StartTone() {
  // The tone takes over the DAC from a held level.
  StopDirect();
  toneActive_ = true;
  toneStartNs_ = machine_.Now();
  toneFrames_ = 0;
  toneEvent_ = machine_.clock().Schedule(machine_.Now() + kToneServiceNs, [this] { ToneService(); });
}

void SbDac::ToneService() {
  const uint64_t now = machine_.Now();
  const uint64_t target = (now - toneStartNs_) * kToneRateHz / kSecond;
  out_.clear();
  for (uint64_t f = toneFrames_; f < target; ++f) out_.push_back(kTone[f % 8]);
  AudioFormat fmt;
  fmt.rateHz = kToneRateHz;
  fmt.held = true;
  Emit(toneStartNs_ + toneFrames_ * kSecond / kToneRateHz, fmt, out_.data(), out_.size());
  toneFrames_ = target;
  heldEndNs_ = std::max(heldEndNs_, toneStartNs_ + target * kSecond / kToneRateHz);
  toneEvent_ =
      toneActive_ ? machine_.clock().Schedule(machine_.Now() + kToneServiceNs, [this] { ToneService(); }) : 0;
}

void SbDac::StopTone() {
  if (!toneActive_) return;
  machine_.clock().Cancel(toneEvent_);
  toneActive_ = false;
  ToneService();
}

// ---- 80h ----

void SbDac::StartSilence(uint64_t durationNs, std::function<void()> done) {
  Clock& clock = machine_.clock();
  clock.Cancel(silenceEvent_);
  silenceDone_ = std::move(done);
  silenceEvent_ = clock.Schedule(machine_.Now() + durationNs, [this] {
    silenceEvent_ = 0;
    silenceDone_();
  });
}

}  // namespace pc
