#include "pc/devices/sb/analog.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pc/devices/sb/mixer.h"

// Coefficients are designed with + - * / only (and this file is built without contracting them
// into fused operations), so every IEEE build gets the same doubles; they are then rounded to
// integers, and the filters run in integer arithmetic.

namespace pc {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.41421356237309504880;
constexpr double kPow10Over40 = 1.05925372517728887;  // 10^(1/40), the gain of 0.5 dB
constexpr int kSampleShift = 4;                       // filters run on 16-bit samples times 16
constexpr int kCoefShift = 30;

// 10^(n/40) by repeated multiplication: the linear gain of n/2 dB.
double Pow10Over40(int n) {
  double r = 1.0;
  const double step = n >= 0 ? kPow10Over40 : 1.0 / kPow10Over40;
  for (int i = 0; i < std::abs(n); ++i) r *= step;
  return r;
}
double GainOfDb(int dB) { return Pow10Over40(2 * dB); }

// tan by the series of sin and cos, for 0 <= x < pi/2.
double Tan(double x) {
  const double x2 = x * x;
  double s = 1.0, c = 1.0, term = 1.0;
  for (int n = 1; n <= 12; ++n) {
    term = -term * x2 / static_cast<double>((2 * n) * (2 * n + 1));
    s += term;
  }
  term = 1.0;
  for (int n = 1; n <= 12; ++n) {
    term = -term * x2 / static_cast<double>((2 * n - 1) * (2 * n));
    c += term;
  }
  return x * s / c;
}

// The bilinear transform's prewarped corner, kept below the stage's Nyquist frequency.
double Warp(double cornerHz, double rateHz) { return Tan(kPi * std::min(cornerHz, 0.45 * rateHz) / rateHz); }

int64_t Q30(double v) { return std::llround(v * static_cast<double>(1LL << kCoefShift)); }

Biquad Quantized(const double b[3], const double a[3]) {
  Biquad q;
  for (int i = 0; i < 3; ++i) {
    q.designB[i] = b[i] / a[0];
    q.designA[i] = a[i] / a[0];
  }
  q.b0 = Q30(q.designB[0]);
  q.b1 = Q30(q.designB[1]);
  q.b2 = Q30(q.designB[2]);
  q.a1 = Q30(q.designA[1]);
  q.a2 = Q30(q.designA[2]);
  return q;
}

// Pro levels (3 bits): 0 is -46 dB, then 4 dB steps up to 0 dB at 7.
constexpr int kProLevelDb[8] = {-46, -24, -20, -16, -12, -8, -4, 0};
constexpr int kProReset = 4;    // 88h at reset: 4 on each side
constexpr int kSb16Reset = 24;  // C0h at reset: -14 dB
int ProDb(uint8_t level) { return kProLevelDb[level & 7] - kProLevelDb[kProReset]; }
int Sb16LevelDb(uint8_t reg) { return 2 * ((reg >> 3) - kSb16Reset); }
// Treble and bass: 8 is 0 dB, each step above it 2 dB more; below it 7 is also 0 dB and each
// step 2 dB less, down to -14 dB at 0 (unconfirmed: 16 values for a range of 15 steps).
int Sb16ToneDb(uint8_t reg) {
  const int v = reg >> 4;
  return v >= 8 ? 2 * (v - 8) : 2 * (v - 7);
}

int32_t Saturate16(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

// One frame of the card's output as 16-bit signed samples, left and right.
void Decode(const AudioFormat& f, const uint8_t* p, int32_t out[2]) {
  for (int c = 0; c < 2; ++c) {
    const int ch = f.channels == 2 ? c : 0;
    int32_t v;
    if (f.bits == 16) {
      const int32_t word = p[2 * ch] | (p[2 * ch + 1] << 8);
      v = f.isSigned ? static_cast<int16_t>(word) : word - 32768;
    } else {
      v = f.isSigned ? static_cast<int8_t>(p[ch]) * 256 : (p[ch] - 128) * 256;
    }
    out[c] = v;
  }
}

void Put16(std::vector<uint8_t>& out, int32_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

}  // namespace

// ---- Settings ----

bool AnalogSettings::Flat() const {
  for (int s = 0; s < 2; ++s) {
    if (gainDb[s] != 0 || trebleDb[s] != 0 || bassDb[s] != 0) return false;
  }
  return !lowPass;
}

AnalogSettings AnalogSettingsOf(CardSpec::Type type, const SbMixer* mixer) {
  AnalogSettings s;
  if (type == CardSpec::kSb1 || type == CardSpec::kSb2 || mixer == nullptr) {
    s.lowPass = type != CardSpec::kSb16;
    return s;
  }
  if (type == CardSpec::kSbPro) {
    const uint8_t master = mixer->Register(0x22), voice = mixer->Register(0x04);
    s.gainDb[0] = ProDb(static_cast<uint8_t>(master >> 5)) + ProDb(static_cast<uint8_t>(voice >> 5));
    s.gainDb[1] = ProDb(static_cast<uint8_t>(master >> 1)) + ProDb(static_cast<uint8_t>(voice >> 1));
    s.lowPass = !mixer->OutputFilterOff();
    return s;
  }
  for (int side = 0; side < 2; ++side) {
    const uint8_t i = static_cast<uint8_t>(side);
    s.gainDb[side] = Sb16LevelDb(mixer->Register(0x30 + i)) + Sb16LevelDb(mixer->Register(0x32 + i)) +
                     6 * (mixer->Register(0x41 + i) >> 6);
    s.trebleDb[side] = Sb16ToneDb(mixer->Register(0x44 + i));
    s.bassDb[side] = Sb16ToneDb(mixer->Register(0x46 + i));
  }
  return s;
}

// Figures and their sources: docs/card-sound.md. Unconfirmed: the SB 1.x and 2.0 corners (one
// emulator's figures fitted to recordings; another reports no low-pass on those boards), the
// SB16's shelf corners (one emulator's; the programming guide gives none) and their order.
AnalogDesign AnalogDesignOf(CardSpec::Type type) {
  switch (type) {
    case CardSpec::kSb1:
      return {3800, true, 0, 0};
    case CardSpec::kSb2:
      return {4800, true, 0, 0};
    case CardSpec::kSbPro:
      return {3200, true, 0, 0};  // measured on cards: 12 dB/octave at 3.2 kHz
    default:
      return {0, false, 350, 3500};
  }
}

// ---- Filters ----

Biquad Biquad::LowPass(double cornerHz, double rateHz) {
  const double k = Warp(cornerHz, rateHz), k2 = k * k;
  const double b[3] = {k2, 2.0 * k2, k2};
  const double a[3] = {1.0 + kSqrt2 * k + k2, 2.0 * (k2 - 1.0), 1.0 - kSqrt2 * k + k2};
  return Quantized(b, a);
}

// H(s) = (s/w + g)/(s/w + 1/g) with g = sqrt(gain): the gain at DC, 1 at high frequencies.
Biquad Biquad::LowShelf(double cornerHz, int gainDb, double rateHz) {
  const double k = Warp(cornerHz, rateHz), g = Pow10Over40(gainDb);
  const double b[3] = {1.0 + k * g, k * g - 1.0, 0.0};
  const double a[3] = {1.0 + k / g, k / g - 1.0, 0.0};
  return Quantized(b, a);
}

// H(s) = (g s/w + 1)/(s/(g w) + 1): 1 at DC, the gain at high frequencies.
Biquad Biquad::HighShelf(double cornerHz, int gainDb, double rateHz) {
  const double k = Warp(cornerHz, rateHz), g = Pow10Over40(gainDb);
  const double b[3] = {g + k, k - g, 0.0};
  const double a[3] = {1.0 / g + k, k - 1.0 / g, 0.0};
  return Quantized(b, a);
}

double Biquad::ResponseDb(double hz, double rateHz) const {
  const double w = 2.0 * kPi * hz / rateHz;
  double nr = 0, ni = 0, dr = 0, di = 0;
  for (int i = 0; i < 3; ++i) {
    nr += designB[i] * std::cos(w * i);
    ni -= designB[i] * std::sin(w * i);
    dr += designA[i] * std::cos(w * i);
    di -= designA[i] * std::sin(w * i);
  }
  return 10.0 * std::log10((nr * nr + ni * ni) / (dr * dr + di * di));
}

int32_t SbAnalogStage::Section::Run(int32_t x) {
  const Biquad& f = filter;
  const int64_t acc = f.b0 * x + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
  const int64_t y =
      std::clamp<int64_t>((acc + (1LL << (kCoefShift - 1))) >> kCoefShift, -(1LL << 28), 1LL << 28);
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return static_cast<int32_t>(y);
}

// ---- The stage ----

SbAnalogStage::SbAnalogStage(CardSpec::Type type, AudioSink& out, bool wide)
    : design_(AnalogDesignOf(type)), out_(out), wide_(wide) {
  current_ = AnalogSettingsOf(type, nullptr);
  outChannels_ = type == CardSpec::kSb1 || type == CardSpec::kSb2 ? 1 : 2;
}

void SbAnalogStage::SetSettings(uint64_t atNs, const AnalogSettings& settings) {
  const AnalogSettings& last = pending_.empty() ? current_ : pending_.back().settings;
  if (settings == last) return;
  if (!pending_.empty() && atNs < pending_.back().atNs) atNs = pending_.back().atNs;
  pending_.push_back({atNs, settings});
}

void SbAnalogStage::Play(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames) {
  if (frames == 0 || format.rateHz == 0) return;
  const uint32_t frameBytes = format.FrameBytes();
  auto frameTime = [&](size_t i) { return startNs + static_cast<uint64_t>(i) * kSecond / format.rateHz; };
  size_t done = 0;
  while (done < frames) {
    while (!pending_.empty() && pending_.front().atNs <= frameTime(done)) {
      current_ = pending_.front().settings;
      pending_.erase(pending_.begin());
    }
    size_t end = frames;
    if (!pending_.empty()) {
      // The first frame that sounds at or after the change.
      const uint64_t at = pending_.front().atNs;
      const uint64_t index = ((at - startNs) * format.rateHz + kSecond - 1) / kSecond;
      end = static_cast<size_t>(std::clamp<uint64_t>(index, done + 1, frames));
    }
    PlayRange(frameTime(done), format, data + done * frameBytes, end - done, current_);
    done = end;
  }
}

void SbAnalogStage::PassOn(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames) {
  if (!wide_ || (format.bits == 16 && format.isSigned)) {
    out_.Play(startNs, format, data, frames);
    return;
  }
  AudioFormat f = format;
  f.bits = 16;
  f.isSigned = true;
  out16_.clear();
  for (size_t i = 0; i < frames; ++i) {
    int32_t s[2];
    Decode(format, data + i * format.FrameBytes(), s);
    for (int c = 0; c < format.channels; ++c) Put16(out16_, s[c]);
  }
  out_.Play(startNs, f, out16_.data(), frames);
}

// Per side: the low-pass, then the bass and treble shelves where they are away from 0 dB. A
// change of coefficients alone keeps the filters' state; a change of the chain starts it anew.
void SbAnalogStage::Configure(const AnalogSettings& settings, uint32_t rateHz) {
  const double rate = rateHz;
  for (int side = 0; side < 2; ++side) {
    std::vector<Section> chain;
    auto add = [&chain](const Biquad& b) {
      Section s;
      s.filter = b;
      chain.push_back(s);
    };
    if (design_.lowPassHz != 0 && settings.lowPass) add(Biquad::LowPass(design_.lowPassHz, rate));
    if (design_.bassHz != 0 && settings.bassDb[side] != 0)
      add(Biquad::LowShelf(design_.bassHz, settings.bassDb[side], rate));
    if (design_.trebleHz != 0 && settings.trebleDb[side] != 0)
      add(Biquad::HighShelf(design_.trebleHz, settings.trebleDb[side], rate));
    const bool keep = haveConfig_ && rateHz == configuredRate_ && chain.size() == chains_[side].size();
    for (size_t i = 0; keep && i < chain.size(); ++i) {
      Section& s = chain[i];
      const Section& o = chains_[side][i];
      s.x1 = o.x1;
      s.x2 = o.x2;
      s.y1 = o.y1;
      s.y2 = o.y2;
    }
    chains_[side] = std::move(chain);
    gainQ16_[side] = std::llround(GainOfDb(settings.gainDb[side]) * 65536.0);
  }
  haveConfig_ = true;
  configured_ = settings;
  configuredRate_ = rateHz;
}

void SbAnalogStage::ResetState() {
  for (auto& chain : chains_) {
    for (Section& s : chain) s.x1 = s.x2 = s.y1 = s.y2 = 0;
  }
}

int32_t SbAnalogStage::Shape(int side, int32_t sample) {
  int32_t v = sample * (1 << kSampleShift);
  for (Section& s : chains_[side]) v = s.Run(v);
  const int64_t gained = (static_cast<int64_t>(v) * gainQ16_[side] + (1LL << 15)) >> 16;
  return Saturate16((gained + (1 << (kSampleShift - 1))) >> kSampleShift);
}

void SbAnalogStage::PlayRange(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames,
                              const AnalogSettings& settings) {
  if (settings.Flat()) {
    running_ = false;
    PassOn(startNs, format, data, frames);
    return;
  }
  const uint32_t rate = design_.zeroOrderHold ? kAnalogRateHz : format.rateHz;
  const bool rateChanged = haveConfig_ && configuredRate_ != rate;
  if (!haveConfig_ || configured_ != settings || configuredRate_ != rate) Configure(settings, rate);
  const uint64_t endNs = startNs + static_cast<uint64_t>(frames) * kSecond / format.rateHz;
  const uint64_t slack = kSecond / rate + 1;
  if (!running_ || rateChanged || startNs > endNs_ + slack || startNs + slack < endNs_) {
    ResetState();
    running_ = true;
    originNs_ = startNs;
    outFrames_ = 0;
  }
  const uint32_t frameBytes = format.FrameBytes();
  AudioFormat f;
  f.channels = static_cast<uint8_t>(outChannels_);
  f.bits = 16;
  f.isSigned = true;
  f.held = format.held;
  out16_.clear();
  uint64_t firstNs = startNs;
  size_t produced = 0;
  if (design_.zeroOrderHold) {
    // Each output frame takes the level the DAC holds at its time.
    f.rateHz = kAnalogRateHz;
    for (;;) {
      const uint64_t t = originNs_ + outFrames_ * kSecond / kAnalogRateHz;
      if (t >= endNs) break;
      const uint64_t i = t + 1 <= startNs ? 0 : ((t + 1 - startNs) * format.rateHz) / kSecond;
      int32_t s[2];
      Decode(format, data + std::min<uint64_t>(i, frames - 1) * frameBytes, s);
      if (produced == 0) firstNs = t;
      for (int c = 0; c < outChannels_; ++c)
        Put16(out16_, Shape(c, outChannels_ == 1 ? (s[0] + s[1]) / 2 : s[c]));
      ++outFrames_;
      ++produced;
    }
  } else {
    f.rateHz = format.rateHz;
    for (size_t i = 0; i < frames; ++i) {
      int32_t s[2];
      Decode(format, data + i * frameBytes, s);
      for (int c = 0; c < outChannels_; ++c) Put16(out16_, Shape(c, s[c]));
    }
    produced = frames;
  }
  endNs_ = endNs;
  if (produced > 0) out_.Play(firstNs, f, out16_.data(), produced);
}

}  // namespace pc
