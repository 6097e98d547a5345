// Draws the responses of the cards' analog output stage for docs/card-sound.md: a sine at each of
// 60 frequencies goes through the stage itself (SbAnalogStage, as the host plays it) and its level
// is measured. Writes low-pass.png (the SB 1.x, 2.0 and Pro filters at 48 kHz, with the analog
// Butterworth curves they are designed from, dotted) and sb16-tone.png (the SB16's treble and
// bass at +-14 dB and +-6 dB, at 44100 Hz). Run by scripts/card-sound-plots.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "pc/devices/sb/analog.h"
#include "pc/host/font.h"
#include "pc/host/png.h"
#include "pc/host/screen.h"

namespace kirvel::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Collector : pc::AudioSink {
  std::vector<int16_t> samples;  // left side
  void Play(uint64_t, const pc::AudioFormat& f, const uint8_t* data, size_t frames) override {
    for (size_t i = 0; i < frames; ++i) {
      const uint8_t* p = data + i * f.FrameBytes();
      samples.push_back(static_cast<int16_t>(p[0] | (p[1] << 8)));
    }
  }
};

// The stage's gain in dB for a sine of `hz` at `rate` (16-bit mono input).
double Measure(pc::CardSpec::Type type, const pc::AnalogSettings& settings, uint32_t rate, double hz) {
  Collector out;
  pc::SbAnalogStage stage(type, out, true);
  stage.SetSettings(0, settings);
  const size_t frames = rate / 2;
  std::vector<uint8_t> data(2 * frames);
  constexpr double kAmplitude = 3000;
  for (size_t i = 0; i < frames; ++i) {
    const auto w = static_cast<int16_t>(
        std::lround(kAmplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / rate)));
    data[2 * i] = static_cast<uint8_t>(w & 0xFF);
    data[2 * i + 1] = static_cast<uint8_t>((w >> 8) & 0xFF);
  }
  const size_t chunk = rate / 1000;
  for (size_t i = 0; i + chunk <= frames; i += chunk) {
    stage.Play(1 + i * pc::kSecond / rate, pc::AudioFormat{rate, 1, 16, true}, data.data() + 2 * i, chunk);
  }
  double sum = 0;
  const size_t from = out.samples.size() / 2;
  for (size_t i = from; i < out.samples.size(); ++i)
    sum += static_cast<double>(out.samples[i]) * out.samples[i];
  const double rms = std::sqrt(sum / static_cast<double>(out.samples.size() - from));
  return 20 * std::log10(rms / (kAmplitude / std::sqrt(2.0)));
}

struct Plot {
  static constexpr int kWidth = 800, kHeight = 480, kLeft = 64, kRight = 24, kTop = 40, kBottom = 48;
  double minDb, maxDb;
  pc::Frame frame;
  Plot(double lo, double hi) : minDb(lo), maxDb(hi) {
    frame.width = kWidth;
    frame.height = kHeight;
    frame.pixels.assign(static_cast<size_t>(kWidth) * kHeight, 0xFFFFFF);
  }
  static double X(double hz) {
    return kLeft + (std::log10(hz) - std::log10(20.0)) / (std::log10(20000.0) - std::log10(20.0)) *
                       (kWidth - kLeft - kRight);
  }
  double Y(double dB) const { return kTop + (maxDb - dB) / (maxDb - minDb) * (kHeight - kTop - kBottom); }
  void Dot(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < kWidth && y < kHeight) frame.pixels[static_cast<size_t>(y) * kWidth + x] = c;
  }
  void Line(double x0, double y0, double x1, double y1, uint32_t c, bool dotted = false) {
    const int n = static_cast<int>(std::max(std::abs(x1 - x0), std::abs(y1 - y0))) + 1;
    for (int i = 0; i <= n; ++i) {
      if (dotted && (i / 3) % 2 == 1) continue;
      const double t = static_cast<double>(i) / n;
      const int x = static_cast<int>(std::lround(x0 + t * (x1 - x0))),
                y = static_cast<int>(std::lround(y0 + t * (y1 - y0)));
      Dot(x, y, c);
      if (!dotted) Dot(x, y + 1, c);
    }
  }
  void Text(int x, int y, const std::string& s, uint32_t c) {
    for (size_t k = 0; k < s.size(); ++k) {
      const auto& glyph = pc::kFont8x16[static_cast<uint8_t>(s[k])];
      for (int r = 0; r < pc::kGlyphHeight; ++r) {
        for (int b = 0; b < pc::kGlyphWidth; ++b) {
          if (glyph[r] & (0x80 >> b)) Dot(x + static_cast<int>(k) * pc::kGlyphWidth + b, y + r, c);
        }
      }
    }
  }
  void Axes(const std::string& title) {
    const uint32_t grid = 0xDDDDDD, ink = 0x000000;
    for (double hz : {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
      Line(X(hz), kTop, X(hz), kHeight - kBottom, grid, true);
      const std::string label = hz >= 1000 ? std::to_string(static_cast<int>(hz / 1000)) + "k"
                                           : std::to_string(static_cast<int>(hz));
      Text(static_cast<int>(X(hz)) - 4 * static_cast<int>(label.size()), kHeight - kBottom + 6, label, ink);
    }
    for (double dB = minDb; dB <= maxDb + 1e-9; dB += 6) {
      Line(kLeft, Y(dB), kWidth - kRight, Y(dB), dB == 0 ? 0x888888 : grid, dB != 0);
      Text(4, static_cast<int>(Y(dB)) - 8, std::to_string(static_cast<int>(dB)) + " dB", ink);
    }
    Text(kLeft, 12, title, ink);
    Text(kWidth / 2 - 40, kHeight - 22, "frequency (Hz)", ink);
  }
  void Curve(const std::vector<double>& hz, const std::vector<double>& dB, uint32_t c, bool dotted = false) {
    for (size_t i = 1; i < hz.size(); ++i) {
      if (dB[i - 1] < -90 || dB[i] < -90) continue;  // not measured
      Line(X(hz[i - 1]), Y(std::max(dB[i - 1], minDb)), X(hz[i]), Y(std::max(dB[i], minDb)), c, dotted);
    }
  }
};

std::vector<double> Frequencies() {
  std::vector<double> f;
  for (int i = 0; i < 60; ++i) f.push_back(20.0 * std::pow(1000.0, i / 59.0));
  return f;
}

}  // namespace

}  // namespace kirvel::test

using namespace kirvel::test;

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const std::vector<double> hz = Frequencies();
  std::string error;

  Plot low(-36, 6);
  low.Axes("Output low-passes at 48 kHz, measured through the stage (dotted: analog design)");
  struct Card {
    pc::CardSpec::Type type;
    const char* name;
    uint32_t color;
  } cards[] = {{pc::CardSpec::kSb1, "SB 1.x  3.8 kHz", 0xCC2222},
               {pc::CardSpec::kSb2, "SB 2.0  4.8 kHz", 0x2266CC},
               {pc::CardSpec::kSbPro, "Pro (0Eh bit 5 clear)  3.2 kHz", 0x229922}};
  int row = 0;
  for (const Card& c : cards) {
    pc::AnalogSettings s;
    s.lowPass = true;
    std::vector<double> measured, analog;
    const double fc = pc::AnalogDesignOf(c.type).lowPassHz;
    for (double f : hz) {
      measured.push_back(f < 0.45 * pc::kAnalogRateHz ? Measure(c.type, s, pc::kAnalogRateHz, f) : -99);
      analog.push_back(-10 * std::log10(1 + std::pow(f / fc, 4)));
    }
    low.Curve(hz, analog, c.color, true);
    low.Curve(hz, measured, c.color);
    low.Text(Plot::kLeft + 12, static_cast<int>(low.Y(-24)) + 18 * row++, c.name, c.color);
  }
  if (!pc::WritePng(dir + "/low-pass.png", low.frame, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  Plot tone(-18, 18);
  tone.Axes("SB16 bass (350 Hz) and treble (3.5 kHz) at 44100 Hz, measured through the stage");
  for (int gain : {14, 6, -6, -14}) {
    pc::AnalogSettings bass, treble;
    bass.bassDb = {gain, gain};
    treble.trebleDb = {gain, gain};
    std::vector<double> b, t;
    for (double f : hz) {
      b.push_back(Measure(pc::CardSpec::kSb16, bass, 44100, f));
      t.push_back(f < 20000 ? Measure(pc::CardSpec::kSb16, treble, 44100, f) : -99);
    }
    tone.Curve(hz, b, 0xCC2222);
    tone.Curve(hz, t, 0x2266CC);
  }
  tone.Text(Plot::kLeft + 12, Plot::kTop + 10, "bass 46h/47h: +14, +6, -6, -14 dB", 0xCC2222);
  tone.Text(Plot::kLeft + 12, Plot::kTop + 28, "treble 44h/45h: +14, +6, -6, -14 dB", 0x2266CC);
  if (!pc::WritePng(dir + "/sb16-tone.png", tone.frame, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
