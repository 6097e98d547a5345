#include "pc/host/audio_out.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "pc/host/sdl_lib.h"

namespace pc {
namespace {

constexpr uint32_t kRingFrames = 1u << 16;  // 1.4 s at 48 kHz: far beyond any lead
// A chunk continues the sound in progress when it starts within this of where that sound ends,
// and its place on the device is within kRealignNs of where the ring has got to; otherwise the
// sound in progress ends and the chunk starts afresh at its own place.
constexpr int64_t kJoinNs = 1000000;
constexpr int64_t kRealignNs = 5000000;

uint64_t WallNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Sound libraries that find no device print their own complaints on stderr (ALSA's are several
// lines): keep them off the user's terminal while the device opens; SDL's error says why.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(STDERR_FILENO)) {
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

}  // namespace

std::unique_ptr<LiveAudio> LiveAudio::Open(std::string* error) {
  std::fflush(stderr);
  QuietStderr quiet;
  if (LoadSdl(error) == nullptr) return nullptr;
  if (Sdl().InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *error = Sdl().GetError();
    return nullptr;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = 48000;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 512;  // 10.7 ms a callback
  want.callback = &LiveAudio::Callback;
  std::unique_ptr<LiveAudio> audio;
  // The callback needs the object; it only starts once the device is unpaused below.
  auto* self = new LiveAudio(0, 0, 0, 0);
  audio.reset(self);
  want.userdata = self;
  SDL_AudioDeviceID id = Sdl().OpenAudioDevice(
      nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (id == 0) {
    *error = Sdl().GetError();
    audio.reset();
    return nullptr;
  }
  self->device_ = id;
  self->channels_ = have.channels;
  self->clock_ = DeviceClock(static_cast<uint32_t>(have.freq), have.samples);
  self->ring_.assign(static_cast<size_t>(kRingFrames) * have.channels, 0);
  Sdl().PauseAudioDevice(id, 0);
  return audio;
}

LiveAudio::LiveAudio(uint32_t device, uint32_t rateHz, uint32_t periodFrames, int channels)
    : device_(device), channels_(channels), clock_(rateHz, periodFrames) {}

LiveAudio::~LiveAudio() {
  if (device_ != 0) Sdl().CloseAudioDevice(device_);
  Sdl().QuitSubSystem(SDL_INIT_AUDIO);
}

void LiveAudio::Callback(void* userdata, uint8_t* stream, int len) {
  auto* self = static_cast<LiveAudio*>(userdata);
  auto* out = reinterpret_cast<int16_t*>(stream);
  size_t frames = static_cast<size_t>(len) / (sizeof(int16_t) * self->channels_);
  self->clock_.OnCallback(self->readIndex_, WallNs());
  for (size_t i = 0; i < frames; ++i) {
    int16_t* slot = &self->ring_[((self->readIndex_ + i) % kRingFrames) * self->channels_];
    for (int c = 0; c < self->channels_; ++c) {
      out[i * self->channels_ + c] = slot[c];
      slot[c] = 0;
    }
  }
  self->readIndex_ += frames;
  self->stats_.framesTaken = self->readIndex_;
}

uint64_t LiveAudio::NowNs() {
  Sdl().LockAudioDevice(device_);
  uint64_t ns = clock_.NowNs(WallNs());
  Sdl().UnlockAudioDevice(device_);
  return ns;
}

void LiveAudio::SleepNs(uint64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

LiveAudio::Stats LiveAudio::stats() {
  Sdl().LockAudioDevice(device_);
  Stats s = stats_;
  Sdl().UnlockAudioDevice(device_);
  return s;
}

uint64_t LiveAudio::IndexOf(int64_t deviceNs) const {
  return deviceNs <= 0 ? 0 : NsToFrames(static_cast<uint64_t>(deviceNs), clock_.RateHz());
}

void LiveAudio::Place(const std::vector<int16_t>& samples) {
  size_t frames = samples.size() / channels_;
  Sdl().LockAudioDevice(device_);
  for (size_t i = 0; i < frames; ++i) {
    uint64_t index = writeIndex_ + i;
    if (index < readIndex_) {
      ++stats_.framesLate;
    } else if (index < readIndex_ + kRingFrames) {
      std::memcpy(&ring_[(index % kRingFrames) * channels_], &samples[i * channels_],
                  sizeof(int16_t) * channels_);
      ++stats_.framesPlaced;
    }
  }
  Sdl().UnlockAudioDevice(device_);
  writeIndex_ += frames;
}

void LiveAudio::Write(int64_t deviceNs, const AudioFormat& format, const uint8_t* data, size_t frames) {
  if (frames == 0 || format.rateHz == 0) return;
  bool joins = resampler_ != nullptr && resampler_->from() == format && deviceNs <= nextNs_ + kJoinNs &&
               deviceNs + kJoinNs >= nextNs_;
  if (joins) {
    // A card whose true rate differs a little from its nominal one drifts off its place: realign.
    int64_t drift = static_cast<int64_t>(IndexOf(deviceNs)) - static_cast<int64_t>(writeIndex_);
    joins = std::abs(drift) <= static_cast<int64_t>(NsToFrames(kRealignNs, clock_.RateHz()));
  }
  scratch_.clear();
  if (!joins) {
    if (resampler_ != nullptr) {
      resampler_->Drain(scratch_);
      Place(scratch_);
      scratch_.clear();
    }
    if (resampler_ == nullptr || !(resampler_->from() == format)) {
      resampler_ = std::make_unique<Resampler>(format, clock_.RateHz(), channels_);
    }
    writeIndex_ = IndexOf(deviceNs);
  }
  resampler_->Put(data, frames, scratch_);
  Place(scratch_);
  nextNs_ = deviceNs + static_cast<int64_t>(FramesToNs(frames, format.rateHz));
}

}  // namespace pc
