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

// The buffers only grow: a chunk's length mostly repeats, and shrinking and growing again would
// clear the new part each time.
template <typename T>
[[gnu::noinline, gnu::cold]] void Grow(std::vector<T>& v, size_t n) {
  v.resize(n);
}
template <typename T>
inline void AtLeast(std::vector<T>& v, size_t n) {
  if (v.size() < n) [[unlikely]]
    Grow(v, n);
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
  currentFlat_ = current_.Flat();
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
  if (pending_.empty()) {  // the common case: no change of settings waits
    PlayRange(startNs, format, data, frames);
    return;
  }
  PlayChanging(startNs, format, data, frames);
}

void SbAnalogStage::PlayChanging(uint64_t startNs, const AudioFormat& format, const uint8_t* data,
                                 size_t frames) {
  const uint32_t frameBytes = format.FrameBytes();
  auto frameTime = [&](size_t i) { return startNs + static_cast<uint64_t>(i) * kSecond / format.rateHz; };
  size_t done = 0;
  while (done < frames) {
    while (!pending_.empty() && pending_.front().atNs <= frameTime(done)) {
      current_ = pending_.front().settings;
      currentFlat_ = current_.Flat();
      needConfig_ = !haveConfig_ || configured_ != current_;
      pending_.erase(pending_.begin());
    }
    size_t end = frames;
    if (!pending_.empty()) {
      // The first frame that sounds at or after the change.
      const uint64_t at = pending_.front().atNs;
      const uint64_t index = ((at - startNs) * format.rateHz + kSecond - 1) / kSecond;
      end = static_cast<size_t>(std::clamp<uint64_t>(index, done + 1, frames));
    }
    PlayRange(frameTime(done), format, data + done * frameBytes, end - done);
    done = end;
  }
}

namespace {

// The card's samples of one format as 16-bit signed, left and right (a mono frame on both
// sides), into `out`.
template <bool kSixteen, bool kStereo>
void DecodeAs(const uint8_t* data, size_t frames, bool isSigned, int32_t* out) {
  constexpr size_t kStride = (kSixteen ? 2 : 1) * (kStereo ? 2 : 1);
  constexpr size_t kRight = kStereo ? kStride / 2 : 0;  // the right sample's offset in a frame
  size_t done = 0;
#if defined(__SSE2__)
  // Sixteen bytes a step: 16-bit samples as words, 8-bit ones each into the high half of a word
  // (the sample times 256); the words widened with their sign to 32 bits, a mono sample to both
  // sides. The last step ends at the last frame (overlapping the one before), so that no frames
  // are left for the loop below once there are a step's worth.
  const __m128i zero = _mm_setzero_si128();
  const __m128i flips = isSigned ? zero : kSixteen ? _mm_set1_epi16(-0x8000) : _mm_set1_epi8(-0x80);
  auto widen = [&](__m128i words, int32_t* o) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_srai_epi32(_mm_unpacklo_epi16(zero, words), 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4), _mm_srai_epi32(_mm_unpackhi_epi16(zero, words), 16));
  };
  auto words = [&](__m128i w, int32_t* o) {  // eight words: stereo, or mono to both sides
    if (kStereo) {
      widen(w, o);
    } else {
      widen(_mm_unpacklo_epi16(w, w), o);
      widen(_mm_unpackhi_epi16(w, w), o + 8);
    }
  };
  constexpr size_t kPerStep = 16 / kStride;
  auto step = [&](size_t i) {
    const __m128i v =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i * kStride)), flips);
    int32_t* o = out + 2 * i;
    if (kSixteen) {
      words(v, o);
    } else {
      words(_mm_unpacklo_epi8(zero, v), o);
      words(_mm_unpackhi_epi8(zero, v), o + (kStereo ? 8 : 16));
    }
  };
  if (frames >= kPerStep) {
    size_t i = 0;
    for (; i + kPerStep <= frames; i += kPerStep) step(i);
    if (i < frames) step(frames - kPerStep);
    done = frames;
  }
#endif
  for (size_t i = done; i < frames; ++i) {
    const uint8_t* p = data + i * kStride;
    if (kSixteen) {
      const int32_t flip = isSigned ? 0 : 0x8000;
      out[2 * i] = static_cast<int16_t>((p[0] | (p[1] << 8)) ^ flip);
      out[2 * i + 1] = static_cast<int16_t>((p[kRight] | (p[kRight + 1] << 8)) ^ flip);
    } else {
      const int flip = isSigned ? 0 : 0x80;
      out[2 * i] = static_cast<int8_t>(p[0] ^ flip) * 256;
      out[2 * i + 1] = static_cast<int8_t>(p[kRight] ^ flip) * 256;
    }
  }
}

// The card's frames as 16-bit signed, left and right, into `in`. Inline: it runs once per chunk,
// and its call costs a measurable part of a short chunk's time.
[[gnu::always_inline]] inline void Decode(std::vector<int32_t>& in, const AudioFormat& f, const uint8_t* data,
                                          size_t frames) {
  AtLeast(in, 2 * frames);
  int32_t* out = in.data();
  const bool stereo = f.channels == 2;
  if (f.bits == 16) {
    stereo ? DecodeAs<true, true>(data, frames, f.isSigned, out)
           : DecodeAs<true, false>(data, frames, f.isSigned, out);
  } else {
    stereo ? DecodeAs<false, true>(data, frames, f.isSigned, out)
           : DecodeAs<false, false>(data, frames, f.isSigned, out);
  }
}

}  // namespace

void SbAnalogStage::PassOn(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames) {
  if (!wide_ || (format.bits == 16 && format.isSigned)) {
    out_.Play(startNs, format, data, frames);
    return;
  }
  AudioFormat f = format;
  f.bits = 16;
  f.isSigned = true;
  Decode(in_, format, data, frames);
  AtLeast(out16_, frames * format.channels);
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
    if (!keep || path.filtered != filtered) state_.Clear(side);
    path.filtered = filtered;
    path.gain = gain;
    path.filter = Normalized(b, a);
    const Biquad& q = path.filter;
    path.binomial = filtered && q.b1 == 2.0 * q.b0 && q.b2 == q.b0;
  }
  // Per side: b0, b1, b2, a1, then a two-frame step's response to the outputs before it (p to
  // y[-1], q to y[-2]; see RunSections): p0 = -a1, p1 = a1 a1 - a2, q0 = -a2, q1 = a1 a2.
  for (int side = 0; side < 2; ++side) {
    const Biquad& q = paths_[side].filter;
    const double c[kLanes] = {q.b0, q.b1, q.b2, q.a1, -q.a1, q.a1 * q.a1 - q.a2, -q.a2, q.a1 * q.a2};
    for (int i = 0; i < kLanes; ++i) lanes_[2 * i + side] = c[i];
  }
  // The left path's response at frames 0, 1, ... to y[-1] (P) and y[-2] (Q), for the mono cards'
  // halves (see ShapeHeldMono).
  {
    const Biquad& q = paths_[0].filter;
    double p1 = 1, p2 = 0, q1 = 0, q2 = 1;
    for (size_t j = 0; j < kSplitMax; ++j) {
      split_[j] = -q.a1 * p1 - q.a2 * p2;
      split_[kSplitMax + j] = -q.a1 * q1 - q.a2 * q2;
      p2 = p1, p1 = split_[j];
      q2 = q1, q1 = split_[kSplitMax + j];
    }
  }
  haveConfig_ = true;
  configured_ = settings;
  configuredRate_ = rateHz;
  needConfig_ = false;
}

void SbAnalogStage::ResetState() { state_ = AnalogState{}; }

namespace {

typedef double Pair __attribute__((vector_size(16)));  // left, right
typedef int32_t Ints __attribute__((vector_size(8)));

// To the nearest integer (ties to even) within 16 bits: adding and taking away 1.5 * 2^52 leaves
// no fraction, exactly.
constexpr double kRounder = 6755399441055744.0;

// Where each coefficient sits in the stage's lanes_ (see Configure).
constexpr int kLaneB0 = 0, kLaneB1 = 1, kLaneB2 = 2, kLaneA1 = 3, kLaneP = 4, kLaneQ = 6;
constexpr size_t kSplitMax = SbAnalogStage::kSplitMax;

int16_t Out16(double v) {
  v = std::clamp(v, -32768.0, 32767.0);
  return static_cast<int16_t>((v + kRounder) - kRounder);
}

// A frame's two samples in the low lanes of a 16-byte vector: loaded straight into a vector
// register (as Ints, the compiler goes through a general register).
typedef int32_t Wide __attribute__((vector_size(16)));
Wide LoadWide(const int32_t* in, size_t k) {
#if defined(__SSE2__)
  return reinterpret_cast<Wide>(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 2 * k)));
#else
  Wide h{};
  std::memcpy(&h, in + 2 * k, 2 * sizeof(int32_t));
  return h;
#endif
}
Pair WideAsPair(Wide v) {
#if defined(__SSE2__)
  return _mm_cvtepi32_pd(reinterpret_cast<__m128i>(v));
#else
  return Pair{static_cast<double>(v[0]), static_cast<double>(v[1])};
#endif
}
// The inputs before of the integer sums, whole numbers held as doubles, back to integers.
Wide PairAsWide(Pair v) {
#if defined(__SSE2__)
  return reinterpret_cast<Wide>(_mm_cvttpd_epi32(v));
#else
  return Wide{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), 0, 0};
#endif
}
Pair LoadFrameAsPair(const int32_t* in, size_t k) { return WideAsPair(LoadWide(in, k)); }

// A side-by-side state variable as a vector, and back.
Pair Load(const std::array<double, 2>& v) {
  Pair p;
  std::memcpy(&p, v.data(), sizeof p);
  return p;
}
void Store(std::array<double, 2>& v, Pair p) { std::memcpy(v.data(), &p, sizeof p); }

// A coefficient of both sides (left, right), from the stage's lanes_.
Pair Lane(const double* lanes, int i) {
  Pair v;
  std::memcpy(&v, lanes + 2 * i, sizeof v);
  return v;
}

// The recursion's coefficients for a two-frame step (see RunSections), a pair of lanes each.
struct StepCoefficients {
  Pair a1, p0, p1, q0, q1;
};

// One two-frame step from its frames' feed-forward sums t0, t1 and the two outputs before it
// (y1 = y[-1], y2 = y[-2]), which it replaces by its own outputs (y2 the first, y1 the second).
inline __attribute__((always_inline)) void TwoFrames(const StepCoefficients& c, const Pair& t0,
                                                     const Pair& t1, Pair& y1, Pair& y2) {
  const Pair z1 = t1 - c.a1 * t0;
  const Pair o0 = (t0 + c.q0 * y2) + c.p0 * y1;
  const Pair o1 = (z1 + c.q1 * y2) + c.p1 * y1;
  y2 = o0;
  y1 = o1;
}

// Both sides' sections, in the two lanes of one vector, two output frames a step. `next()` gives
// the feed-forward part t of each output frame in turn. The step's outputs are its zero-state
// response (z0 = t0, z1 = t1 - a1 t0: from its own inputs only, so it waits on no earlier output)
// plus its response to the two outputs before it:
//   y_j = (z_j + q_j y[-2]) + p_j y[-1],  j = 0, 1,
// so that the recursion waits once a step, not once a frame. A last odd frame goes alone, as a
// step's first. Mono output takes the left lane.
template <bool kMono, bool kFour = false, typename Next>
void RunSections(Next& next, size_t count, const double* lanes, AnalogState& state, int16_t* out) {
  const StepCoefficients step{Lane(lanes, kLaneA1), Lane(lanes, kLaneP), Lane(lanes, kLaneP + 1),
                              Lane(lanes, kLaneQ), Lane(lanes, kLaneQ + 1)};
  Pair y1 = Load(state.y1), y2 = Load(state.y2);
  const Pair rounder{kRounder, kRounder};
  auto put1 = [&](int16_t* o, Pair y) {
#if defined(__SSE2__)
    if (!kMono) {  // as the steps' stores below
      const __m128i c = _mm_cvtpd_epi32(y);
      const int32_t frame = _mm_cvtsi128_si32(_mm_packs_epi32(c, c));
      std::memcpy(o, &frame, sizeof frame);
      return;
    }
#endif
    y = (y + rounder) - rounder;
    o[0] = static_cast<int16_t>(std::clamp(y[0], -32768.0, 32767.0));
    if (!kMono) o[1] = static_cast<int16_t>(std::clamp(y[1], -32768.0, 32767.0));
  };
  constexpr size_t kWidth = kMono ? 1 : 2;
  size_t j = 0;
#if defined(__SSE2__)
  if (!kMono && kFour) {
    // Two steps, four frames, rounded and packed into one store.
    for (; j + 4 <= count; j += 4) {
      const Pair t0 = next();
      const Pair t1 = next();
      TwoFrames(step, t0, t1, y1, y2);
      const __m128i a = _mm_unpacklo_epi64(_mm_cvtpd_epi32(y2), _mm_cvtpd_epi32(y1));
      const Pair t2 = next();
      const Pair t3 = next();
      TwoFrames(step, t2, t3, y1, y2);
      const __m128i b = _mm_unpacklo_epi64(_mm_cvtpd_epi32(y2), _mm_cvtpd_epi32(y1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kWidth * j), _mm_packs_epi32(a, b));
    }
  }
#endif
  for (; j + 2 <= count; j += 2) {
    int16_t* at = out + kWidth * j;
    const Pair t0 = next();
    const Pair t1 = next();
    TwoFrames(step, t0, t1, y1, y2);
    const Pair o0 = y2, o1 = y1;
#if defined(__SSE2__)
    // To nearest, ties to even (the processor's default mode), as the rounder does; then
    // saturated to 16 bits, as the clamp does.
    const __m128i c0 = _mm_cvtpd_epi32(o0), c1 = _mm_cvtpd_epi32(o1);
    if (kMono) {
      const __m128i left = _mm_unpacklo_epi32(c0, c1);
      const int32_t both = _mm_cvtsi128_si32(_mm_packs_epi32(left, left));
      std::memcpy(at, &both, sizeof both);
    } else {
      const __m128i frames = _mm_unpacklo_epi64(c0, c1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_packs_epi32(frames, frames));
    }
#else
    put1(at, o0);
    put1(at + kWidth, o1);
#endif
  }
  if (j < count) {
    const Pair o = (next() + step.q0 * y2) + step.p0 * y1;
    y2 = y1;
    y1 = o;
    put1(out + kWidth * j, o);
  }
  Store(state.y1, y1);
  Store(state.y2, y2);
}

// The sections over in's frames index() (called once per output frame, in order), with any
// numerator: t_j = (b0 x_j + b1 x_{j-1}) + b2 x_{j-2}. A side without filters runs as a section
// that only scales (b0 = the level).
template <bool kMono, typename Index>
void ShapeSections(const int32_t* in, Index& index, size_t count, const double* lanes, AnalogState& state,
                   int16_t* out) {
  const Pair b0 = Lane(lanes, kLaneB0), b1 = Lane(lanes, kLaneB1), b2 = Lane(lanes, kLaneB2);
  Pair x1 = Load(state.x1), x2 = Load(state.x2);
  auto next = [&] {
    const Pair x = LoadFrameAsPair(in, index());
    const Pair t = (b0 * x + b1 * x1) + b2 * x2;
    x2 = x1;
    x1 = x;
    return t;
  };
  RunSections<kMono>(next, count, lanes, state, out);
  Store(state.x1, x1);
  Store(state.x2, x2);
}

// The same where the numerator is b0 (1 + 2 z^-1 + z^-2), as the low-pass alone has it: the sum
// u_j = x_j + 2 x_{j-1} + x_{j-2} is formed exactly in integers, as (x_j + x_{j-1}) + the sum
// before, and t_j = b0 u_j.
template <bool kMono, typename Index>
void ShapeBinomial(const int32_t* in, Index& index, size_t count, const double* lanes, AnalogState& state,
                   int16_t* out) {
  const Pair b0 = Lane(lanes, kLaneB0);
  // The inputs before are whole numbers: h1 = x[-1], s1 = x[-1] + x[-2].
  const Pair x1 = Load(state.x1);
  Wide h1 = PairAsWide(x1), s1 = PairAsWide(x1 + Load(state.x2));
  auto next = [&] {
    const Wide h = LoadWide(in, index());
    const Wide sum = h + h1, u = sum + s1;
    h1 = h;
    s1 = sum;
    return b0 * WideAsPair(u);
  };
  RunSections<kMono, true>(next, count, lanes, state, out);
  Store(state.x1, WideAsPair(h1));
  Store(state.x2, WideAsPair(s1 - h1));
}

// A mono card's held low-pass with both lanes at work: the first lane takes the first half of
// up to 2 kSplitMax frames, the second lane the second half, started with no outputs before it
// (its inputs before are known). Once the first lane has its half's last two outputs y[-1] and
// y[-2], the second half is corrected by its response to them, y_j = (w_j + Q_j y[-2]) + P_j y[-1]
// (`split` holds P then Q). Frames left over (fewer than four) go one at a time.
// Output frame j of a held run holds input frame At(j) >> 32.
struct HeldPositions {
  uint64_t start, step;
  uint64_t At(size_t j) const { return start + j * step; }
};

void ShapeHeldMono(const int32_t* in, const HeldPositions& held, size_t count, const double* lanes,
                   const double* split, AnalogState& state, int16_t* out) {
  auto both = [&](int i) { return Pair{lanes[2 * i], lanes[2 * i]}; };
  const Pair b0 = both(kLaneB0);
  const StepCoefficients step{both(kLaneA1), both(kLaneP), both(kLaneP + 1), both(kLaneQ), both(kLaneQ + 1)};
  auto round1 = [](double y) {
    y = (y + kRounder) - kRounder;
    return static_cast<int16_t>(std::clamp(y, -32768.0, 32767.0));
  };
  int32_t h1 = static_cast<int32_t>(state.x1[0]), s1 = static_cast<int32_t>(state.x1[0] + state.x2[0]);
  double y1 = state.y1[0], y2 = state.y2[0];
  size_t done = 0;
  for (size_t n; (n = std::min(count - done, 2 * kSplitMax) & ~size_t{3}) != 0; done += n) {
    const size_t half = n / 2, second = done + half;
    Ints lh1{h1, in[2 * static_cast<size_t>(held.At(second - 1) >> 32)]};
    Ints ls1{s1, lh1[1] + in[2 * static_cast<size_t>(held.At(second - 2) >> 32)]};
    Pair ly1{y1, 0}, ly2{y2, 0};
    uint64_t at0 = held.At(done), at1 = held.At(second);
    auto next = [&] {
      const Ints h{in[2 * static_cast<size_t>(at0 >> 32)], in[2 * static_cast<size_t>(at1 >> 32)]};
      at0 += held.step;
      at1 += held.step;
      const Ints sum = h + lh1, u = sum + ls1;
      lh1 = h;
      ls1 = sum;
      return b0 * __builtin_convertvector(u, Pair);
    };
    alignas(16) double w[kSplitMax];
    for (size_t j = 0; j < half; j += 2) {
      const Pair t0 = next();
      const Pair t1 = next();
      TwoFrames(step, t0, t1, ly1, ly2);
      const Pair o0 = ly2, o1 = ly1;
#if defined(__SSE2__)
      const __m128i c = _mm_unpacklo_epi32(_mm_cvtpd_epi32(o0), _mm_cvtpd_epi32(o1));
      const int32_t pair = _mm_cvtsi128_si32(_mm_packs_epi32(c, c));
      std::memcpy(out + done + j, &pair, sizeof pair);
#else
      out[done + j] = round1(o0[0]);
      out[done + j + 1] = round1(o1[0]);
#endif
      w[j] = o0[1];
      w[j + 1] = o1[1];
    }
    const Pair c1{ly1[0], ly1[0]}, c2{ly2[0], ly2[0]};
    Pair last{};
    for (size_t j = 0; j < half; j += 2) {
      Pair wj, pj, qj;
      std::memcpy(&wj, w + j, sizeof wj);
      std::memcpy(&pj, split + j, sizeof pj);
      std::memcpy(&qj, split + kSplitMax + j, sizeof qj);
      last = (wj + qj * c2) + pj * c1;
      int16_t* o = out + second + j;
#if defined(__SSE2__)
      const __m128i c = _mm_cvtpd_epi32(last);  // to nearest, ties to even, as the rounder does
      const int32_t pair = _mm_cvtsi128_si32(_mm_packs_epi32(c, c));
      std::memcpy(o, &pair, sizeof pair);
#else
      o[0] = round1(last[0]);
      o[1] = round1(last[1]);
#endif
    }
    h1 = lh1[1];
    s1 = ls1[1];
    y2 = last[0];
    y1 = last[1];
  }
  for (; done < count; ++done) {  // one at a time, as a step's first
    const int32_t h = in[2 * static_cast<size_t>(held.At(done) >> 32)], sum = h + h1, u = sum + s1;
    h1 = h;
    s1 = sum;
    const double y = (b0[0] * u + step.q0[0] * y2) + step.p0[0] * y1;
    y2 = y1;
    y1 = y;
    out[done] = round1(y);
  }
  state.x1[0] = h1, state.x2[0] = s1 - h1, state.y1[0] = y1, state.y2[0] = y2;
}

}  // namespace

// `frames` output frames through each side's path into out16_, output frame i taking in_'s
// frame index() (left, right; called once per frame, in order).
template <typename Index>
void SbAnalogStage::Shape(Index& index, size_t frames) {
  AtLeast(out16_, frames * outChannels_);
  int16_t* out = out16_.data();
  const int32_t* in = in_.data();
  Path& pl = paths_[0];
  Path& pr = paths_[1];
  const bool mono = outChannels_ == 1;
  if (!pl.filtered && !pr.filtered) {
    for (size_t i = 0; i < frames; ++i) {
      const size_t k = index();
      if (mono) {
        out[i] = Out16(in[2 * k] * pl.gain);  // the cards with one output play mono only
      } else {
        out[2 * i] = Out16(in[2 * k] * pl.gain);
        out[2 * i + 1] = Out16(in[2 * k + 1] * pr.gain);
      }
    }
    return;
  }
  if (pl.binomial && pr.binomial) {
    mono ? ShapeBinomial<true>(in, index, frames, lanes_.data(), state_, out)
         : ShapeBinomial<false>(in, index, frames, lanes_.data(), state_, out);
  } else {
    mono ? ShapeSections<true>(in, index, frames, lanes_.data(), state_, out)
         : ShapeSections<false>(in, index, frames, lanes_.data(), state_, out);
  }
}

void SbAnalogStage::PlayRange(uint64_t startNs, const AudioFormat& format, const uint8_t* data,
                              size_t frames) {
  if (currentFlat_) {
    running_ = false;
    PassOn(startNs, format, data, frames);
    return;
  }
  const uint32_t rate = design_.zeroOrderHold ? kAnalogRateHz : format.rateHz;
  bool restart = !running_;
  if (needConfig_ || configuredRate_ != rate) [[unlikely]] {
    restart = restart || (haveConfig_ && configuredRate_ != rate);
    Configure(current_, rate);
    slackNs_ = kSecond / rate + 1;
  }
  // Chunks mostly keep their length and rate: their duration is worked out once.
  if (frames != spanFrames_ || format.rateHz != spanRate_) [[unlikely]] {
    spanFrames_ = frames;
    spanRate_ = format.rateHz;
    spanNs_ = static_cast<uint64_t>(frames) * kSecond / format.rateHz;
  }
  const uint64_t endNs = startNs + spanNs_;
  const uint64_t slack = slackNs_;
  if (restart || startNs > endNs_ + slack || startNs + slack < endNs_) {
    ResetState();
    running_ = true;
    originNs_ = startNs;
    outFrames_ = 0;
    firstOutNs_ = startNs;
  }
  endNs_ = endNs;
  AudioFormat f;
  f.channels = static_cast<uint8_t>(outChannels_);
  f.bits = 16;
  f.isSigned = true;
  f.held = format.held;
  if (!design_.zeroOrderHold) {
    f.rateHz = format.rateHz;
    Decode(in_, format, data, frames);
    size_t k = 0;
    auto each = [&k] { return k++; };
    Shape(each, frames);
    out_.Play(startNs, f, reinterpret_cast<const uint8_t*>(out16_.data()), frames);
    return;
  }
  // Output frame k sounds at originNs_ + k/48000 s and takes the level the DAC holds then: the
  // input frame whose period covers that time (found by a 32.32 position that steps by the ratio
  // of the rates). The first position is worked out before the samples are decoded: the loop's
  // first frames wait on it, and on a short chunk that wait shows.
  f.rateHz = kAnalogRateHz;
  const uint64_t firstOut = outFrames_;
  const uint64_t lastOut = ((endNs - originNs_) * kAnalogRateHz + kSecond - 1) / kSecond;
  if (lastOut <= firstOut) return;
  const size_t count = static_cast<size_t>(lastOut - firstOut);
  const uint64_t firstNs = firstOutNs_;  // originNs_ + firstOut / 48000 s, kept from the last chunk
  const uint64_t lead = firstNs + 1 > startNs ? firstNs + 1 - startNs : 0;
  // lead * rate * 2^32 / 1 s, rounded down: as lead * rate * 2^23 / (1 s / 2^9) where that fits
  // 64 bits (the lead is at most a frame and the slack, so it does at any rate up to ~50 MHz),
  // else in two parts, whole seconds and the rest; the two give the same value.
  const uint64_t scaled = lead * format.rateHz;
  const uint64_t start = scaled < uint64_t{1} << 41
                             ? (scaled << 23) / (kSecond >> 9)
                             : (scaled / kSecond << 32) + ((scaled % kSecond) << 32) / kSecond;
  const uint64_t step = (static_cast<uint64_t>(format.rateHz) << 32) / kAnalogRateHz;
  const uint64_t last = frames - 1;
  outFrames_ = lastOut;
  firstOutNs_ = originNs_ + lastOut * kSecond / kAnalogRateHz;
  Decode(in_, format, data, frames);
  // Frames past the last that the position reaches (by its rounding) hold the last.
  const uint64_t reach = (start + (count - 1) * step) >> 32;
  if (reach > last) AtLeast(in_, static_cast<size_t>(2 * (reach + 1)));
  for (size_t k = static_cast<size_t>(last + 1), l = static_cast<size_t>(last); k <= reach; ++k) {
    in_[2 * k] = in_[2 * l];
    in_[2 * k + 1] = in_[2 * l + 1];
  }
  uint64_t at = start;
  auto held = [&at, step] {
    const size_t k = static_cast<size_t>(at >> 32);
    at += step;
    return k;
  };
  if (outChannels_ == 1 && paths_[0].filtered && paths_[0].binomial) {
    AtLeast(out16_, count);
    ShapeHeldMono(in_.data(), HeldPositions{start, step}, count, lanes_.data(), split_.data(), state_,
                  out16_.data());
  } else {
    Shape(held, count);
  }
  out_.Play(firstNs, f, reinterpret_cast<const uint8_t*>(out16_.data()), count);
}

}  // namespace pc
