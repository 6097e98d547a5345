// audiocmp: compares a sound captured from DOSBox with the Linux build's WAV of the same scenario
// by features, since DOSBox resamples the card's output and its start jitters. Both are cut to
// their sounding part, so that they are compared from their first sound on, whatever silence or
// set-up time came before it: the length of that part (within 3%), the loudness envelope in
// 50 ms windows over the shorter of the two (correlation at least 0.95) and the dominant
// frequency (within 2%). Prints one line of figures; exit code 0 when all hold.
// usage: audiocmp REFERENCE.wav CAPTURE.{wav,raw}   (raw: 16-bit stereo at 44100 Hz, DOSBox's disk audio)
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Sound {
  std::vector<double> samples;  // mono
  double rate = 0;
};

bool Load(const std::string& path, Sound& out) {
  SF_INFO info{};
  bool raw = path.size() > 4 && path.substr(path.size() - 4) == ".raw";
  if (raw) {
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  }
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    std::fprintf(stderr, "audiocmp: cannot read %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  std::vector<double> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  sf_count_t got = sf_readf_double(f, frames.data(), info.frames);
  sf_close(f);
  out.rate = info.samplerate;
  out.samples.resize(static_cast<size_t>(got));
  for (sf_count_t i = 0; i < got; ++i) {
    double sum = 0;
    for (int c = 0; c < info.channels; ++c) sum += frames[static_cast<size_t>(i * info.channels + c)];
    out.samples[static_cast<size_t>(i)] = sum / info.channels;
  }
  return true;
}

// The sounding part: from the first to the last 2 ms window whose swing (largest minus smallest
// sample) passes 2% of the largest swing of any window, then measured from the rest level of
// that part. The silence around the sound is no guide to where it starts: it sits at whatever
// level the card or the recorder rests at (8-bit silence is 80h, DOSBox's idle mixer 0), and a
// mixer playing quiet channels rests at a level of its own, so a level test would count the
// silence as sound wherever those differ.
void Trim(Sound& s) {
  size_t window = std::max<size_t>(1, static_cast<size_t>(s.rate * 0.002));
  size_t count = s.samples.size() / window;
  std::vector<double> swing(count);
  double largest = 0;
  for (size_t w = 0; w < count; ++w) {
    auto [low, high] = std::minmax_element(s.samples.begin() + static_cast<long>(w * window),
                                           s.samples.begin() + static_cast<long>((w + 1) * window));
    swing[w] = *high - *low;
    largest = std::max(largest, swing[w]);
  }
  size_t first = 0, last = count;
  while (first < last && swing[first] <= 0.02 * largest) ++first;
  while (last > first && swing[last - 1] <= 0.02 * largest) --last;
  s.samples = std::vector<double>(s.samples.begin() + static_cast<long>(first * window),
                                  s.samples.begin() + static_cast<long>(last * window));
  if (s.samples.empty()) return;
  std::vector<double> sorted = s.samples;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
  double rest = sorted[sorted.size() / 2];
  for (double& v : s.samples) v -= rest;
}

std::vector<double> Envelope(const Sound& s, double seconds) {
  size_t window = static_cast<size_t>(s.rate * 0.05);
  size_t count = static_cast<size_t>(seconds / 0.05);
  std::vector<double> env;
  for (size_t w = 0; w < count && (w + 1) * window <= s.samples.size(); ++w) {
    double sum = 0;
    for (size_t i = w * window; i < (w + 1) * window; ++i) sum += s.samples[i] * s.samples[i];
    env.push_back(std::sqrt(sum / static_cast<double>(window)));
  }
  return env;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  size_t n = std::min(a.size(), b.size());
  if (n < 2) return 0;
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= static_cast<double>(n), mb /= static_cast<double>(n);
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < n; ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

void Fft(std::vector<std::complex<double>>& x) {
  size_t n = x.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> step = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (size_t k = 0; k < len / 2; ++k, w *= step) {
        std::complex<double> u = x[i + k], v = x[i + k + len / 2] * w;
        x[i + k] = u + v;
        x[i + k + len / 2] = u - v;
      }
    }
  }
}

// The strongest frequency above 20 Hz in the first `seconds` of the sound (Hann window, the
// peak refined between its neighbour bins).
double DominantFrequency(const Sound& s, double seconds) {
  size_t use = std::min(s.samples.size(), static_cast<size_t>(s.rate * seconds));
  size_t n = 1;
  while (n < use) n <<= 1;
  n <<= 1;  // zero padding for finer bins
  std::vector<std::complex<double>> x(n);
  for (size_t i = 0; i < use; ++i) {
    double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(use));
    x[i] = s.samples[i] * hann;
  }
  Fft(x);
  size_t lowest = static_cast<size_t>(20.0 * static_cast<double>(n) / s.rate) + 1;
  size_t best = lowest;
  for (size_t k = lowest; k < n / 2; ++k) {
    if (std::abs(x[k]) > std::abs(x[best])) best = k;
  }
  double a = std::abs(x[best - 1]), b = std::abs(x[best]), c = std::abs(x[best + 1]);
  double shift = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
  return (static_cast<double>(best) + shift) * s.rate / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: audiocmp REFERENCE.wav CAPTURE.{wav,raw}\n");
    return 2;
  }
  Sound ref, cap;
  if (!Load(argv[1], ref) || !Load(argv[2], cap)) return 2;
  Trim(ref);
  Trim(cap);
  double refLength = static_cast<double>(ref.samples.size()) / ref.rate;
  double capLength = static_cast<double>(cap.samples.size()) / cap.rate;
  if (refLength < 0.2 || capLength < 0.2) {
    std::printf("length %.3f s against %.3f s: no sound to compare\n", capLength, refLength);
    return 1;
  }
  double common = std::min(refLength, capLength);
  double correlation = Correlation(Envelope(ref, common), Envelope(cap, common));
  double spectrum = std::min(common, 4.0);
  double refFrequency = DominantFrequency(ref, spectrum), capFrequency = DominantFrequency(cap, spectrum);
  double lengthError = std::fabs(capLength - refLength) / refLength;
  double frequencyError = std::fabs(capFrequency - refFrequency) / refFrequency;
  bool ok = lengthError <= 0.03 && correlation >= 0.95 && frequencyError <= 0.02;
  std::printf(
      "length %.3f s against %.3f s (%.1f%%), envelope correlation %.3f, dominant %.1f Hz against %.1f Hz "
      "(%.1f%%): %s\n",
      capLength, refLength, 100 * lengthError, correlation, capFrequency, refFrequency, 100 * frequencyError,
      ok ? "match" : "MISMATCH");
  return ok ? 0 : 1;
}
