// The card's sound at the audio device's rate for live playback: linear interpolation, one input
// frame of delay. SDL's own audio stream holds back 35-120 ms of sound at the cards' rates
// (8-22 kHz) until more input comes, too much for playing in step with the machine.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/core/audio.h"

namespace pc {

class Resampler {
 public:
  // Output: signed 16-bit frames of `toChannels` (1 or 2) at `toRateHz`.
  Resampler(const AudioFormat& from, uint32_t toRateHz, int toChannels);
  const AudioFormat& from() const { return from_; }

  void Put(const uint8_t* data, size_t frames, std::vector<int16_t>& out);
  // The sound has ended: the output reaches the end of the last input frame.
  void Drain(std::vector<int16_t>& out);

 private:
  struct Sample {
    int32_t left = 0, right = 0;
  };
  Sample Decode(const uint8_t* frame) const;
  void Emit(const Sample& s, std::vector<int16_t>& out) const;

  AudioFormat from_;
  uint32_t toRateHz_;
  int toChannels_;
  uint64_t step_;       // input frames per output frame, 32.32 fixed point
  uint64_t phase_ = 0;  // position of the next output between `previous_` and the next input
  Sample previous_;
  bool primed_ = false;
};

}  // namespace pc
