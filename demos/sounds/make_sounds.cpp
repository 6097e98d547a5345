// Build-time generator of the demos' built-in sounds: writes a header with 13650 samples of
// 8-bit unsigned mono at 10989 Hz (a four-note arpeggio on a small FM bell that rings into a
// C major chord) and a second sound of the same length (a descending plucked-string line, the
// right channel of the stereo demo). Both start and end on silence (80h) so that a looped
// transfer does not click at the seam.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kLength = 13650;
constexpr double kRate = 10989.0;
constexpr double kPi = 3.14159265358979323846;

double NoteHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// FM bell: carrier at f, modulator at 2f, index and amplitude decaying after a short attack.
void AddBell(std::vector<double>& out, int start, double hz, double gain) {
  const double attack = 0.004 * kRate;
  for (int i = start; i < kLength; ++i) {
    double t = (i - start) / kRate;
    double env = (i - start) < attack ? (i - start) / attack : std::exp(-t / 0.42);
    double index = 1.4 * std::exp(-t / 0.12) + 0.25;
    double mod = index * std::sin(2 * kPi * 2 * hz * t);
    out[i] += gain * env * std::sin(2 * kPi * hz * t + mod);
  }
}

// Plucked string (Karplus-Strong): a noise burst circulating in a delay line of one period,
// averaged on every pass, so the high partials die first.
void AddPluck(std::vector<double>& out, int start, double hz, double gain, uint32_t& seed) {
  int period = static_cast<int>(std::lround(kRate / hz));
  std::vector<double> line(period);
  for (double& v : line) {
    seed = seed * 1664525u + 1013904223u;
    v = ((seed >> 8) & 0xFFFF) / 32768.0 - 1.0;
  }
  double mean = 0;  // a burst without DC, so the string settles on silence
  for (double v : line) mean += v / period;
  for (double& v : line) v -= mean;
  const double attack = 0.003 * kRate;
  int at = 0;
  for (int i = start; i < kLength; ++i) {
    int next = (at + 1) % period;
    double v = line[at];
    line[at] = 0.497 * (line[at] + line[next]);
    at = next;
    double env = (i - start) < attack ? (i - start) / attack : 1.0;
    out[i] += gain * env * v;
  }
}

// Scales to 90% of full range, fades the last 40 ms to nothing, and quantises to unsigned 8 bit.
std::vector<uint8_t> Finish(std::vector<double> s) {
  double peak = 1e-9;
  for (double v : s) peak = std::fmax(peak, std::fabs(v));
  const int fade = static_cast<int>(0.040 * kRate);
  std::vector<uint8_t> bytes(kLength);
  for (int i = 0; i < kLength; ++i) {
    double v = s[i] / peak * 0.9;
    int left = kLength - 1 - i;
    if (left < fade) v *= 0.5 - 0.5 * std::cos(kPi * left / fade);
    long q = std::lround(128.0 + 127.0 * v);
    bytes[i] = static_cast<uint8_t>(q < 1 ? 1 : q > 255 ? 255 : q);
  }
  bytes[0] = 0x80;
  bytes[kLength - 1] = 0x80;
  return bytes;
}

void WriteArray(FILE* f, const char* name, const std::vector<uint8_t>& bytes) {
  std::fprintf(f, "inline constexpr uint8_t %s[kSoundLength] = {", name);
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::fprintf(f, "%s%u,", i % 24 == 0 ? "\n  " : "", bytes[i]);
  }
  std::fprintf(f, "\n};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sounds OUTPUT.h\n");
    return 2;
  }
  const int step = kLength / 4;  // a quarter of the sound per note

  std::vector<double> bell(kLength, 0.0);
  const int melody[4] = {60, 64, 67, 72};  // C5 E5 G5 C6 (MIDI numbers one octave down: C4 = 60)
  for (int n = 0; n < 4; ++n) AddBell(bell, n * step + 1, NoteHz(melody[n] + 12), 1.0);

  std::vector<double> pluck(kLength, 0.0);
  const int line[4] = {55, 52, 48, 43};  // G3 E3 C3 G2
  uint32_t seed = 0x4B31u;
  for (int n = 0; n < 4; ++n) AddPluck(pluck, n * step + 1, NoteHz(line[n]), 1.0, seed);

  FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(f,
               "// Generated at build time by demos/sounds/make_sounds.cpp. Do not edit.\n"
               "#pragma once\n#include <cstdint>\n\nnamespace kirvel {\n\n"
               "inline constexpr uint16_t kSoundLength = %d;  // samples at 10989 Hz\n\n",
               kLength);
  std::fprintf(f, "// Unsigned 8-bit mono: the common sound.\n");
  WriteArray(f, "kSound", Finish(bell));
  std::fprintf(f, "// Unsigned 8-bit mono: the second sound, the stereo demo's right channel.\n");
  WriteArray(f, "kSecondSound", Finish(pluck));
  std::fprintf(f, "}  // namespace kirvel\n");
  return std::fclose(f) == 0 ? 0 : 1;
}
