// The card's sound converted to another layout (rate, channels, sample format) through SDL's
// audio stream, counting frames so that a sound that ends yields its whole converted length:
// SDL keeps the resampler's last frames back until more input comes, and its flush drops them.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/core/audio.h"

struct _SDL_AudioStream;

namespace pc {

class Converter {
 public:
  // `to` may only be 8-bit unsigned or 16-bit signed.
  Converter(const AudioFormat& from, const AudioFormat& to);
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return stream_ != nullptr; }
  const AudioFormat& from() const { return from_; }

  // Converts `frames` frames of `from`; appends to `out` what is ready.
  void Put(const uint8_t* data, size_t frames, std::vector<uint8_t>& out);
  // The sound has ended: appends the rest, so that the whole output is as long as the input.
  void Drain(std::vector<uint8_t>& out);

 private:
  void Take(std::vector<uint8_t>& out);
  AudioFormat from_, to_;
  _SDL_AudioStream* stream_ = nullptr;
  uint64_t framesIn_ = 0, framesOut_ = 0;
};

}  // namespace pc
