// Live sound through SDL: the card's chunks, resampled to the device's rate, are placed in a ring
// at the device frame where they are to sound; the device's callback plays the ring and gives
// the clock that virtual time is paced to (ReferenceClock: the sound the device has taken).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/core/audio.h"
#include "pc/host/pacer.h"
#include "pc/host/resampler.h"

namespace pc {

class LiveAudio : public ReferenceClock {
 public:
  // Opens the default output device, or says why none opens.
  static std::unique_ptr<LiveAudio> Open(std::string* error);
  ~LiveAudio() override;

  uint64_t NowNs() override;
  void SleepNs(uint64_t ns) override;

  // `frames` frames of `format`, the first of which is to sound at device time `deviceNs`.
  void Write(int64_t deviceNs, const AudioFormat& format, const uint8_t* data, size_t frames);

  uint32_t RateHz() const { return clock_.RateHz(); }
  uint32_t PeriodFrames() const { return clock_.PeriodFrames(); }
  struct Stats {
    uint64_t framesPlaced = 0;  // device frames of sound put in the ring
    uint64_t framesLate = 0;    // ... that came after the device had passed their place
    uint64_t framesTaken = 0;   // device frames the callback has played (sound and silence)
  };
  Stats stats();

 private:
  LiveAudio(uint32_t device, uint32_t rateHz, uint32_t periodFrames, int channels);
  static void Callback(void* self, uint8_t* stream, int len);
  void Place(const std::vector<int16_t>& frames);
  uint64_t IndexOf(int64_t deviceNs) const;

  uint32_t device_;
  int channels_;
  DeviceClock clock_;
  std::vector<int16_t> ring_;  // silence where nothing was placed; the callback clears behind it
  uint64_t readIndex_ = 0;     // next device frame the callback takes
  Stats stats_;
  // The emulation thread's side: the sound in progress.
  std::unique_ptr<Resampler> resampler_;
  int64_t nextNs_ = 0;       // device time where the next input frame of that sound belongs
  uint64_t writeIndex_ = 0;  // device frame for the resampler's next output frame
  std::vector<int16_t> scratch_;
};

}  // namespace pc
