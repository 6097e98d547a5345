// Pacing of virtual time to a reference clock: the audio device's (the sound it has taken) or the
// wall clock. Virtual time v maps to the reference timeline as v + shift; the machine may run
// until that point is `lead` ahead of the reference clock, so that the sound made at v is placed
// a little ahead of where the device reads.
#pragma once
#include <cstdint>
#include <functional>

namespace pc {

class ReferenceClock {
 public:
  virtual ~ReferenceClock() = default;
  virtual uint64_t NowNs() = 0;  // monotonic
  virtual void SleepNs(uint64_t ns) = 0;
};

// The audio device's clock between its callbacks: each callback takes `periodFrames` frames
// starting at frame `firstFrame`; in between, time runs on with the wall clock for at most one
// period, so that the clock is smooth and never runs past what the device has taken.
class DeviceClock {
 public:
  DeviceClock(uint32_t rateHz, uint32_t periodFrames) : rateHz_(rateHz), periodFrames_(periodFrames) {}
  void OnCallback(uint64_t firstFrame, uint64_t wallNs) {
    firstFrame_ = firstFrame;
    callbackWallNs_ = wallNs;
    started_ = true;
  }
  uint64_t NowNs(uint64_t wallNs) const;
  uint32_t RateHz() const { return rateHz_; }
  uint32_t PeriodFrames() const { return periodFrames_; }

 private:
  uint32_t rateHz_, periodFrames_;
  uint64_t firstFrame_ = 0, callbackWallNs_ = 0;
  bool started_ = false;
};

// Frames <-> nanoseconds on a clock of `rateHz`, exact over any run length (nanoseconds round
// down, frames to the nearest).
uint64_t FramesToNs(uint64_t frames, uint32_t rateHz);
uint64_t NsToFrames(uint64_t ns, uint32_t rateHz);

class Pacer {
 public:
  // `slackNs`: once the machine has to wait, it waits until it may run this much further, so that
  // it sleeps a few hundred times a second rather than at every tick. `maxBehindNs`: when the
  // machine has fallen this far behind (a host that stalled, a long wait for a person), it starts
  // afresh from the present instead of racing to catch up.
  Pacer(ReferenceClock& clock, uint64_t leadNs, uint64_t slackNs, uint64_t maxBehindNs);

  // Holds the caller until virtual time `v` may be reached; `whileWaiting` runs between naps (at
  // least every 5 ms of waiting).
  void Pace(uint64_t v, const std::function<void()>& whileWaiting = {});
  // Maps `v` so that what sounds at `v` is placed `lead` ahead of the reference clock's present.
  void Rebase(uint64_t v);
  int64_t ReferenceTimeOf(uint64_t v) const { return static_cast<int64_t>(v) + shift_; }
  bool Started() const { return started_; }

  void SetLead(uint64_t leadNs) { leadNs_ = leadNs; }
  uint64_t Lead() const { return leadNs_; }
  uint64_t Rebases() const { return rebases_; }

 private:
  ReferenceClock& clock_;
  uint64_t leadNs_, slackNs_, maxBehindNs_;
  int64_t shift_ = 0;
  bool started_ = false;
  uint64_t rebases_ = 0;
};

}  // namespace pc
