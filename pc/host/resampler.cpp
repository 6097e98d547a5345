#include "pc/host/resampler.h"

namespace pc {

constexpr uint64_t kOne = uint64_t{1} << 32;

Resampler::Resampler(const AudioFormat& from, uint32_t toRateHz, int toChannels)
    : from_(from),
      toRateHz_(toRateHz),
      toChannels_(toChannels),
      step_((static_cast<uint64_t>(from.rateHz) << 32) / toRateHz) {}

Resampler::Sample Resampler::Decode(const uint8_t* f) const {
  auto one = [&](const uint8_t* p) -> int32_t {
    if (from_.bits == 8) return from_.isSigned ? static_cast<int8_t>(*p) * 256 : (*p - 128) * 256;
    int32_t v = p[0] | p[1] << 8;
    return from_.isSigned ? static_cast<int16_t>(v) : v - 32768;
  };
  Sample s;
  s.left = one(f);
  s.right = from_.channels == 2 ? one(f + from_.bits / 8) : s.left;
  return s;
}

void Resampler::Emit(const Sample& s, std::vector<int16_t>& out) const {
  if (toChannels_ == 1) {
    out.push_back(static_cast<int16_t>((s.left + s.right) / 2));
  } else {
    out.push_back(static_cast<int16_t>(s.left));
    out.push_back(static_cast<int16_t>(s.right));
  }
}

void Resampler::Put(const uint8_t* data, size_t frames, std::vector<int16_t>& out) {
  size_t frameBytes = from_.FrameBytes();
  for (size_t i = 0; i < frames; ++i) {
    Sample next = Decode(data + i * frameBytes);
    if (!primed_) {
      previous_ = next;
      primed_ = true;
      continue;
    }
    for (; phase_ < kOne; phase_ += step_) {
      auto mix = [&](int32_t a, int32_t b) {
        return static_cast<int32_t>(a + ((static_cast<int64_t>(b - a) * static_cast<int64_t>(phase_)) >> 32));
      };
      Emit(Sample{mix(previous_.left, next.left), mix(previous_.right, next.right)}, out);
    }
    phase_ -= kOne;
    previous_ = next;
  }
}

void Resampler::Drain(std::vector<int16_t>& out) {
  if (primed_) {
    for (; phase_ < kOne; phase_ += step_) Emit(previous_, out);
  }
  phase_ = 0;
  primed_ = false;
}

}  // namespace pc
