#include "pc/host/pacer.h"

#include <algorithm>

namespace pc {

constexpr uint64_t kNsPerSecond = 1000000000;

uint64_t FramesToNs(uint64_t frames, uint32_t rateHz) {
  return frames / rateHz * kNsPerSecond + frames % rateHz * kNsPerSecond / rateHz;
}

uint64_t NsToFrames(uint64_t ns, uint32_t rateHz) {
  return ns / kNsPerSecond * rateHz + (ns % kNsPerSecond * rateHz + kNsPerSecond / 2) / kNsPerSecond;
}

uint64_t DeviceClock::NowNs(uint64_t wallNs) const {
  if (!started_) return 0;
  uint64_t since = wallNs > callbackWallNs_ ? wallNs - callbackWallNs_ : 0;
  return FramesToNs(firstFrame_, rateHz_) + std::min(since, FramesToNs(periodFrames_, rateHz_));
}

Pacer::Pacer(ReferenceClock& clock, uint64_t leadNs, uint64_t slackNs, uint64_t maxBehindNs)
    : clock_(clock), leadNs_(leadNs), slackNs_(slackNs), maxBehindNs_(maxBehindNs) {}

void Pacer::Rebase(uint64_t v) {
  shift_ = static_cast<int64_t>(clock_.NowNs() + leadNs_) - static_cast<int64_t>(v);
  if (started_) ++rebases_;
  started_ = true;
}

void Pacer::Pace(uint64_t v, const std::function<void()>& whileWaiting) {
  if (!started_) {
    Rebase(v);
    return;
  }
  constexpr int64_t kNapNs = 5000000;
  int64_t at = ReferenceTimeOf(v);
  int64_t now = static_cast<int64_t>(clock_.NowNs());
  int64_t limit = now + static_cast<int64_t>(leadNs_);
  if (at <= limit) {
    if (limit - at > static_cast<int64_t>(maxBehindNs_)) Rebase(v);
    return;
  }
  // Ahead: wait until the reference clock lets the machine run `slack` past v.
  int64_t until = at - static_cast<int64_t>(leadNs_) + static_cast<int64_t>(slackNs_);
  while (now < until) {
    clock_.SleepNs(static_cast<uint64_t>(std::min(until - now, kNapNs)));
    if (whileWaiting) whileWaiting();
    now = static_cast<int64_t>(clock_.NowNs());
  }
}

}  // namespace pc
