#include "pc/devices/sb/analog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>

#include "pc/devices/sb/mixer.h"

// Everything here is + - * / on doubles (and this file is built without contracting them into
// fused operations), so every IEEE build computes the same coefficients and the same samples.

namespace pc {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.41421356237309504880;
constexpr double kPow10Over40 = 1.05925372517728887;  // 10^(1/40), the gain of 0.5 dB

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

Biquad Normalized(const double b[3], const double a[3]) {
  Biquad q;
  q.b0 = b[0] / a[0];
  q.b1 = b[1] / a[0];
  q.b2 = b[2] / a[0];
  q.a1 = a[1] / a[0];
  q.a2 = a[2] / a[0];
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
  return Normalized(b, a);
}

// H(s) = (s/w + g)/(s/w + 1/g) with g = sqrt(gain): the gain at DC, 1 at high frequencies.
Biquad Biquad::LowShelf(double cornerHz, int gainDb, double rateHz) {
  const double k = Warp(cornerHz, rateHz), g = Pow10Over40(gainDb);
  const double b[3] = {1.0 + k * g, k * g - 1.0, 0.0};
  const double a[3] = {1.0 + k / g, k / g - 1.0, 0.0};
  return Normalized(b, a);
}

// H(s) = (g s/w + 1)/(s/(g w) + 1): 1 at DC, the gain at high frequencies.
Biquad Biquad::HighShelf(double cornerHz, int gainDb, double rateHz) {
  const double k = Warp(cornerHz, rateHz), g = Pow10Over40(gainDb);
  const double b[3] = {g + k, k - g, 0.0};
  const double a[3] = {1.0 / g + k, k - 1.0 / g, 0.0};
  return Normalized(b, a);
}

double Biquad::ResponseDb(double hz, double rateHz) const {
  const double w = 2.0 * kPi * hz / rateHz;
  const double b[3] = {b0, b1, b2}, a[3] = {1.0, a1, a2};
  double nr = 0, ni = 0, dr = 0, di = 0;
  for (int i = 0; i < 3; ++i) {
    nr += b[i] * std::cos(w * i);
    ni -= b[i] * std::sin(w * i);
    dr += a[i] * std::cos(w * i);
    di -= a[i] * std::sin(w * i);
  }
  return 10.0 * std::log10((nr * nr + ni * ni) / (dr * dr + di * di));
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

// The card's samples as 16-bit signed, left and right (a mono frame on both sides).
void SbAnalogStage::Decode(const AudioFormat& f, const uint8_t* data, size_t frames) {
  in_.resize(2 * frames);
  int32_t* out = in_.data();
  const size_t step = f.channels == 2 ? 1 : 0;
  if (f.bits == 16) {
    const int32_t flip = f.isSigned ? 0 : 0x8000;
    const size_t stride = f.FrameBytes();
    for (size_t i = 0; i < frames; ++i) {
      const uint8_t* p = data + i * stride;
      out[2 * i] = static_cast<int16_t>((p[0] | (p[1] << 8)) ^ flip);
      out[2 * i + 1] = static_cast<int16_t>((p[2 * step] | (p[2 * step + 1] << 8)) ^ flip);
    }
  } else {
    const int flip = f.isSigned ? 0 : 0x80;
    const size_t stride = f.channels;
    for (size_t i = 0; i < frames; ++i) {
      const uint8_t* p = data + i * stride;
      out[2 * i] = static_cast<int8_t>(p[0] ^ flip) * 256;
      out[2 * i + 1] = static_cast<int8_t>(p[step] ^ flip) * 256;
    }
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
  Decode(format, data, frames);
  out16_.resize(frames * format.channels);
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < format.channels; ++c)
      out16_[i * format.channels + c] = static_cast<int16_t>(in_[2 * i + c]);
  }
  out_.Play(startNs, f, reinterpret_cast<const uint8_t*>(out16_.data()), frames);
}

// Per side one section: the model's low-pass and the tone shelves multiplied together, times the
// level, so that a sample costs one second-order section. A change of coefficients keeps the
// section's state (the sound goes on); a new rate starts it at rest.
void SbAnalogStage::Configure(const AnalogSettings& settings, uint32_t rateHz) {
  const double rate = rateHz;
  const bool keep = haveConfig_ && rateHz == configuredRate_;
  for (int side = 0; side < 2; ++side) {
    double b[3] = {1, 0, 0}, a[3] = {1, 0, 0};
    bool filtered = false;
    auto times = [&](const Biquad& f) {
      const double fb[3] = {f.b0, f.b1, f.b2}, fa[3] = {1.0, f.a1, f.a2};
      double nb[3] = {0, 0, 0}, na[3] = {0, 0, 0};
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; i + j < 3; ++j) {
          nb[i + j] += b[i] * fb[j];
          na[i + j] += a[i] * fa[j];
        }
      }
      for (int i = 0; i < 3; ++i) {
        b[i] = nb[i];
        a[i] = na[i];
      }
      filtered = true;
    };
    if (design_.lowPassHz != 0 && settings.lowPass) times(Biquad::LowPass(design_.lowPassHz, rate));
    if (design_.bassHz != 0 && settings.bassDb[side] != 0)
      times(Biquad::LowShelf(design_.bassHz, settings.bassDb[side], rate));
    if (design_.trebleHz != 0 && settings.trebleDb[side] != 0)
      times(Biquad::HighShelf(design_.trebleHz, settings.trebleDb[side], rate));
    const double gain = GainOfDb(settings.gainDb[side]);
    for (int i = 0; i < 3; ++i) b[i] *= gain;
    Path& path = paths_[side];
    if (!keep || path.filtered != filtered) path.x1 = path.x2 = path.y1 = path.y2 = 0;
    path.filtered = filtered;
    path.gain = gain;
    path.filter = Normalized(b, a);
  }
  haveConfig_ = true;
  configured_ = settings;
  configuredRate_ = rateHz;
}

void SbAnalogStage::ResetState() {
  for (Path& p : paths_) p.x1 = p.x2 = p.y1 = p.y2 = 0;
}

namespace {

typedef double Pair __attribute__((vector_size(16)));  // left, right
typedef int32_t Ints __attribute__((vector_size(8)));

// To the nearest integer (ties to even) within 16 bits: adding and taking away 1.5 * 2^52 leaves
// no fraction, exactly.
constexpr double kRounder = 6755399441055744.0;
int16_t Out16(double v) {
  v = std::clamp(v, -32768.0, 32767.0);
  return static_cast<int16_t>((v + kRounder) - kRounder);
}

// One step of a section: the feedback through y1 comes last, so that the next sample waits only
// for it.
template <typename T>
struct Section {
  T b0, b1, b2, a1, a2, x1, x2, y1, y2;
  T Step(T x) {
    const T t = b0 * x + b1 * x1 + b2 * x2 - a2 * y2;
    const T y = t - a1 * y1;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Both sides through their sections in the two lanes of one vector; `load(i)` gives frame i,
// `load2(i)` frames i and i + 1.
struct Frames2 {
  Pair first, second;
};
template <typename Load>
Frames2 TwoOf(const Load& load, size_t i) {
  return {load(i), load(i + 1)};
}

template <typename Load, typename Load2>
void ShapeStereo(const Load& load, const Load2& load2, size_t frames, AnalogPath& pl, AnalogPath& pr,
                 int16_t* out) {
  // A side without filters runs as a section that only scales (b0 = the level). Two frames a
  // step: the second frame's feedback is written in terms of the two outputs before the first,
  //   y[n+1] = (t[n+1] - a1 t[n]) + (a1^2 - a2) y[n-1] + a1 a2 y[n-2],
  // where t is the feed-forward part, so that both wait only for the last step's outputs.
  auto pair = [&](double Biquad::*c) { return Pair{pl.filter.*c, pr.filter.*c}; };
  const Pair b0 = pair(&Biquad::b0), b1 = pair(&Biquad::b1), b2 = pair(&Biquad::b2);
  const Pair a1 = pair(&Biquad::a1), a2 = pair(&Biquad::a2);
  const Pair q1 = a1 * a1 - a2, q2 = a1 * a2;
  Pair x1{pl.x1, pr.x1}, x2{pl.x2, pr.x2}, y1{pl.y1, pr.y1}, y2{pl.y2, pr.y2};
  // Rounded to the nearest integer in the lanes, then saturated to 16 bits (two frames at once
  // where the processor has a packing instruction for it; the same values either way).
  const Pair rounder{kRounder, kRounder};
  auto put1 = [&](size_t i, Pair y) {
    y = (y + rounder) - rounder;
    out[i] = static_cast<int16_t>(std::clamp(y[0], -32768.0, 32767.0));
    out[i + 1] = static_cast<int16_t>(std::clamp(y[1], -32768.0, 32767.0));
  };
  auto put2 = [&](size_t i, Pair y, Pair yn) {
#if defined(__SSE2__)
    // The conversion rounds to nearest, ties to even (the processor's default mode), as the
    // rounder does.
    const __m128i a = _mm_cvtpd_epi32(y), b = _mm_cvtpd_epi32(yn);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(_mm_unpacklo_epi64(a, b), a));
#else
    put1(i, y);
    put1(i + 2, yn);
#endif
  };
  size_t i = 0;
  for (; i + 4 <= 2 * frames; i += 4) {
    const auto [x, xn] = load2(i / 2);
    const Pair t = b0 * x + b1 * x1 + b2 * x2;
    const Pair tn = b0 * xn + b1 * x + b2 * x1;
    const Pair y = (t - a2 * y2) - a1 * y1;
    const Pair yn = ((tn - a1 * t) + q2 * y2) + q1 * y1;
    x2 = x;
    x1 = xn;
    y2 = y;
    y1 = yn;
    put2(i, y, yn);
  }
  if (i < 2 * frames) {
    const Pair x = load(i / 2);
    const Pair y = (b0 * x + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    put1(i, y);
  }
  pl.x1 = x1[0], pl.x2 = x2[0], pl.y1 = y1[0], pl.y2 = y2[0];
  pr.x1 = x1[1], pr.x2 = x2[1], pr.y1 = y1[1], pr.y2 = y2[1];
}

}  // namespace

// `frames` frames through each side's path into out16_, frame i being in_'s frame index(i)
// (left, right); stereo runs both sides in the two lanes of one vector.
template <typename Index>
void SbAnalogStage::Shape(const Index& index, size_t frames) {
  out16_.resize(frames * outChannels_);
  int16_t* out = out16_.data();
  const int32_t* in = in_.data();
  if (outChannels_ == 1) {
    Path& p = paths_[0];
    // The cards with one output play mono only: both lanes of in_ hold the same sample.
    auto mono = [&](size_t i) { return static_cast<double>(in[2 * index(i)]); };
    if (!p.filtered) {
      for (size_t i = 0; i < frames; ++i) out[i] = Out16(mono(i) * p.gain);
      return;
    }
    // Two frames a step, as in ShapeStereo.
    const Biquad& f = p.filter;
    const double q1 = f.a1 * f.a1 - f.a2, q2 = f.a1 * f.a2;
    double x1 = p.x1, x2 = p.x2, y1 = p.y1, y2 = p.y2;
    size_t i = 0;
    for (; i + 2 <= frames; i += 2) {
      const double x = mono(i), xn = mono(i + 1);
      const double t = f.b0 * x + f.b1 * x1 + f.b2 * x2;
      const double tn = f.b0 * xn + f.b1 * x + f.b2 * x1;
      const double y = (t - f.a2 * y2) - f.a1 * y1;
      const double yn = ((tn - f.a1 * t) + q2 * y2) + q1 * y1;
      x2 = x;
      x1 = xn;
      y2 = y;
      y1 = yn;
#if defined(__SSE2__)
      const __m128i v = _mm_cvtpd_epi32(Pair{y, yn});  // to nearest, ties to even, as Out16
      const int32_t both = _mm_cvtsi128_si32(_mm_packs_epi32(v, v));
      std::memcpy(out + i, &both, sizeof both);
#else
      out[i] = Out16(y);
      out[i + 1] = Out16(yn);
#endif
    }
    if (i < frames) {
      Section<double> s{f.b0, f.b1, f.b2, f.a1, f.a2, x1, x2, y1, y2};
      out[i] = Out16(s.Step(mono(i)));
      x1 = s.x1, x2 = s.x2, y1 = s.y1, y2 = s.y2;
    }
    p.x1 = x1, p.x2 = x2, p.y1 = y1, p.y2 = y2;
    return;
  }
  Path& pl = paths_[0];
  Path& pr = paths_[1];
  if (!pl.filtered && !pr.filtered) {
    for (size_t i = 0; i < frames; ++i) {
      const size_t k = index(i);
      out[2 * i] = Out16(in[2 * k] * pl.gain);
      out[2 * i + 1] = Out16(in[2 * k + 1] * pr.gain);
    }
    return;
  }
  auto load = [&](size_t i) {
    const size_t k = index(i);
    return __builtin_convertvector((Ints{in[2 * k], in[2 * k + 1]}), Pair);
  };
  ShapeStereo(
      load, [&](size_t i) { return TwoOf(load, i); }, frames, pl, pr, out);
}

// The SB16's path straight from the card's bytes, for each of its sample formats.
void SbAnalogStage::ShapeCard(const AudioFormat& f, const uint8_t* p, size_t frames) {
  out16_.resize(frames * 2);
  int16_t* out = out16_.data();
  AnalogPath& pl = paths_[0];
  AnalogPath& pr = paths_[1];
  auto run = [&](const auto& load) {
    ShapeStereo(
        load, [&](size_t i) { return TwoOf(load, i); }, frames, pl, pr, out);
  };
  const bool stereo = f.channels == 2;
  if (f.bits == 16) {
    const int flip = f.isSigned ? 0 : 0x8000;
    auto word = [p, flip](size_t k) { return static_cast<int16_t>((p[2 * k] | (p[2 * k + 1] << 8)) ^ flip); };
    if (stereo) {
      run([&](size_t i) { return __builtin_convertvector((Ints{word(2 * i), word(2 * i + 1)}), Pair); });
    } else {
      run([&](size_t i) { return __builtin_convertvector((Ints{word(i), word(i)}), Pair); });
    }
    return;
  }
  const int flip = f.isSigned ? 0 : 0x80;
  auto byte = [p, flip](size_t k) { return static_cast<int8_t>(p[k] ^ flip) * 256; };
  auto load = [&](size_t i) {
    return stereo ? __builtin_convertvector((Ints{byte(2 * i), byte(2 * i + 1)}), Pair)
                  : __builtin_convertvector((Ints{byte(i), byte(i)}), Pair);
  };
#if defined(__SSE2__)
  if (stereo) {
    // Two 8-bit stereo frames: each byte into the high half of a 16-bit word (the sample times
    // 256), widened with its sign to 32 bits, then to doubles.
    const __m128i zero = _mm_setzero_si128(), flips = _mm_set1_epi8(static_cast<char>(flip));
    ShapeStereo(
        load,
        [&](size_t i) {
          uint32_t four;
          std::memcpy(&four, p + 2 * i, 4);
          const __m128i bytes = _mm_xor_si128(_mm_cvtsi32_si128(static_cast<int>(four)), flips);
          const __m128i words = _mm_unpacklo_epi8(zero, bytes);
          const __m128i ints = _mm_srai_epi32(_mm_unpacklo_epi16(zero, words), 16);
          return Frames2{_mm_cvtepi32_pd(ints), _mm_cvtepi32_pd(_mm_srli_si128(ints, 8))};
        },
        frames, pl, pr, out);
    return;
  }
#endif
  run(load);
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
  endNs_ = endNs;
  AudioFormat f;
  f.channels = static_cast<uint8_t>(outChannels_);
  f.bits = 16;
  f.isSigned = true;
  f.held = format.held;
  if (!design_.zeroOrderHold) {
    f.rateHz = format.rateHz;
    if (outChannels_ == 2 && (paths_[0].filtered || paths_[1].filtered)) {
      ShapeCard(format, data, frames);
    } else {
      Decode(format, data, frames);
      Shape([](size_t i) { return i; }, frames);
    }
    out_.Play(startNs, f, reinterpret_cast<const uint8_t*>(out16_.data()), frames);
    return;
  }
  Decode(format, data, frames);
  // Output frame k sounds at originNs_ + k/48000 s and takes the level the DAC holds then: the
  // input frame whose period covers that time (found by a 32.32 position that steps by the ratio
  // of the rates).
  f.rateHz = kAnalogRateHz;
  const uint64_t firstOut = outFrames_;
  const uint64_t lastOut = ((endNs - originNs_) * kAnalogRateHz + kSecond - 1) / kSecond;
  if (lastOut <= firstOut) return;
  const size_t count = static_cast<size_t>(lastOut - firstOut);
  const uint64_t firstNs = originNs_ + firstOut * kSecond / kAnalogRateHz;
  const uint64_t lead = firstNs + 1 > startNs ? firstNs + 1 - startNs : 0;
  unsigned __int128 position = (static_cast<unsigned __int128>(lead) * format.rateHz << 32) / kSecond;
  const uint64_t step = (static_cast<uint64_t>(format.rateHz) << 32) / kAnalogRateHz;
  const uint64_t start = static_cast<uint64_t>(position), last = frames - 1;
  outFrames_ = lastOut;
  Shape([&](size_t k) { return static_cast<size_t>(std::min<uint64_t>((start + k * step) >> 32, last)); },
        count);
  out_.Play(firstNs, f, reinterpret_cast<const uint8_t*>(out16_.data()), count);
}

}  // namespace pc
