// The card's analog output stage, on the host side of the DAC: the mixer's levels and tone
// controls and each model's output filter, applied to the digital stream the DSP puts out. The
// digital stream itself (what the card's sinks, the goldens and the tests get) is not touched:
// the stage is a sink of its own that hands 16-bit sound to another sink.
//
// Per card (docs/card-sound.md has the figures and their sources):
// - SB 1.x and 2.0: no mixer; a fixed second-order low-pass after the DAC.
// - Pro: master and voice levels (3 bits a side) and the output low-pass that mixer register 0Eh
//   bit 5 switches off.
// - SB16: master and voice levels (5 bits, 2 dB steps), output gain, treble and bass shelves; no
//   fixed low-pass at the DAC's rate.
// The pre-16 cards' DAC holds each sample until the next (zero-order hold): their stage runs at
// kAnalogRateHz, so the filter shapes the steps as the card's did. The SB16 stage runs at the
// DAC's own rate. The mixer's reset values are 0 dB: a program that never touches the mixer
// plays as loud as the digital stream, and levels above reset can clip.
//
// The arithmetic is IEEE double addition, subtraction, multiplication and division only, each
// exactly rounded and none fused (analog.cpp is built with -ffp-contract=off; the series for tan
// and the powers of ten are our own), so the output is the same on every build.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "pc/core/audio.h"
#include "pc/devices/sb/card.h"

namespace pc {

class SbMixer;

constexpr uint32_t kAnalogRateHz = 48000;  // output rate of the pre-16 cards' stage

// What the mixer's registers ask of the output stage, in whole dB relative to the reset values.
struct AnalogSettings {
  std::array<int, 2> gainDb{};    // left, right: master + voice (+ output gain on the SB16)
  bool lowPass = false;           // the output low-pass is in the path
  std::array<int, 2> trebleDb{};  // SB16 only
  std::array<int, 2> bassDb{};
  bool Flat() const;
  bool operator==(const AnalogSettings&) const = default;
};

// The settings of `type` with its mixer's registers as they are now (no mixer: SB 1.x and 2.0).
AnalogSettings AnalogSettingsOf(CardSpec::Type type, const SbMixer* mixer);

// The figures each model's stage is built from.
struct AnalogDesign {
  uint32_t lowPassHz = 0;  // corner (-3 dB) of the second-order Butterworth low-pass; 0: none
  bool zeroOrderHold = false;
  uint32_t bassHz = 0, trebleHz = 0;  // corners of the first-order shelves; 0: none
};
AnalogDesign AnalogDesignOf(CardSpec::Type type);

// One second-order section (a0 = 1), run in direct form I.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  // The section's response at `hz` for a stage running at `rateHz`, in dB; for tests and plots.
  double ResponseDb(double hz, double rateHz) const;
  static Biquad LowPass(double cornerHz, double rateHz);
  // First-order shelves with `gainDb` far from the corner and half of it at the corner.
  static Biquad LowShelf(double cornerHz, int gainDb, double rateHz);
  static Biquad HighShelf(double cornerHz, int gainDb, double rateHz);
};

// One side's path through a stage: the model's filters and the level as one section, or the
// level alone.
struct AnalogPath {
  Biquad filter;
  bool filtered = false;
  double gain = 1;
  // The numerator is b0 (1, 2, 1), as the low-pass alone has it (the held cards' path).
  bool binomial = false;
};

// The sections' state, the inputs and outputs before, left and right side by side (as the
// kernels load them: one vector each).
struct AnalogState {
  alignas(16) std::array<double, 2> x1{}, x2{}, y1{}, y2{};
  void Clear(int side) { x1[side] = x2[side] = y1[side] = y2[side] = 0; }
};

class SbAnalogStage : public AudioSink {
 public:
  // `wide`: 16-bit output even where the stage is flat and passes the card's chunks on (the WAV
  // of the analog output asks for it); otherwise flat chunks go on as they are.
  SbAnalogStage(CardSpec::Type type, AudioSink& out, bool wide);

  // The mixer's settings from virtual time `atNs` on (sound already played keeps the old ones).
  void SetSettings(uint64_t atNs, const AnalogSettings& settings);

  void Play(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames) override;
  bool Streams() const override { return out_.Streams(); }

 private:
  using Path = AnalogPath;
  // Play where settings change within the chunk: each part with its settings.
  void PlayChanging(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames);
  // The frames with the settings of current_.
  void PlayRange(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames);
  void PassOn(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames);
  void Configure(const AnalogSettings& settings, uint32_t rateHz);
  void ResetState();
  template <typename Index>
  void Shape(Index& index, size_t frames);

  AnalogDesign design_;
  AudioSink& out_;
  bool wide_;
  AnalogSettings current_;
  bool currentFlat_ = false;
  struct Change {
    uint64_t atNs;
    AnalogSettings settings;
  };
  std::vector<Change> pending_;  // in time order, all after the sound played so far

  // The paths as configured for `configured_` at `configuredRate_` (Hz of the stage).
  bool haveConfig_ = false;
  AnalogSettings configured_;
  uint32_t configuredRate_ = 0;
  bool needConfig_ = true;  // current_ differs from configured_
  std::array<Path, 2> paths_;
  AnalogState state_;
  // The paths' coefficients as the kernels load them, left and right side by side (see
  // Configure).
  static constexpr int kLanes = 8;
  std::array<double, 2 * kLanes> lanes_{};

 public:
  static constexpr size_t kSplitMax = 64;  // frames in each half of a mono card's held step

 private:
  std::array<double, 2 * kSplitMax> split_{};
  int outChannels_ = 2;

  // The running output: where the last processed sound ended, and for the zero-order hold the
  // clock of the output frames.
  bool running_ = false;
  uint64_t endNs_ = 0;
  uint64_t originNs_ = 0, outFrames_ = 0;
  uint64_t firstOutNs_ = 0;  // when output frame outFrames_ sounds
  // The duration of the last chunk's length at its rate, and the slack at the stage's rate (worked
  // out with the configuration, which a change of rate calls).
  size_t spanFrames_ = 0;
  uint32_t spanRate_ = 0;
  uint64_t spanNs_ = 0, slackNs_ = 0;
  std::vector<int32_t> in_;  // left, right
  std::vector<int16_t> out16_;
};

}  // namespace pc
