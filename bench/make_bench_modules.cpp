// The test modules that bench/render-vs-peers renders besides the demo module: every channel
// sounds all the time, so the mixer's work grows with the channel count. make_bench_modules DIR
// writes DIR/bench-4ch.s3m, -8ch, -16ch and -32ch, and bench-large.s3m for bench/startup: the
// 16-channel song with eight long samples besides, about 500 KB. Each song lasts 61.4 s (eight patterns of 64
// rows at speed 6, tempo 125), so a 60-second render never reaches its end.
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tests/support/s3m_writer.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMiddleC = 261.6256;

// A looped single cycle of `length` samples; C-4 plays it at middle C.
s3m::Instrument Cycle(const char* name, int length, double (*wave)(double)) {
  s3m::Instrument in;
  in.name = name;
  in.data.resize(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    double v = wave(2 * kPi * i / length);
    in.data[static_cast<size_t>(i)] = static_cast<uint8_t>(128 + std::lround(v * 100));
  }
  in.loop = true;
  in.loopEnd = static_cast<uint32_t>(length);
  in.c2Rate = static_cast<uint32_t>(std::lround(length * kMiddleC));
  in.volume = 48;
  return in;
}

double Sine(double p) { return std::sin(p); }
double Saw(double p) {
  double v = 0;
  for (int h = 1; h <= 8; ++h) v += std::sin(p * h) / h;
  return v * 0.6;
}
double Square(double p) {
  double v = 0;
  for (int h = 1; h <= 9; h += 2) v += std::sin(p * h) / h;
  return v * 0.9;
}

s3m::Module BenchModule(int channels) {
  s3m::Module m(channels);
  m.name = "bench " + std::to_string(channels) + " channels";
  m.speed = 6;
  m.tempo = 125;
  m.masterVolume = 0x80 | 48;
  m.instruments = {Cycle("sine cycle", 64, Sine), Cycle("saw cycle", 128, Saw),
                   Cycle("square cycle", 256, Square)};
  // Minor pentatonic, each channel on its own step and octave, with a continuous effect that
  // changes per channel: vibrato, volume slide, portamento, arpeggio, tremolo.
  const int scale[5] = {0, 3, 5, 7, 10};
  const uint8_t effects[5][2] = {{s3m::Cmd('H'), 0x44},
                                 {s3m::Cmd('D'), 0x01},
                                 {s3m::Cmd('G'), 0x08},
                                 {s3m::Cmd('J'), 0x37},
                                 {s3m::Cmd('R'), 0x42}};
  for (int p = 0; p < 8; ++p) {
    s3m::Pattern pattern;
    for (int row = 0; row < 64; ++row) {
      for (int ch = 0; ch < channels; ++ch) {
        const uint8_t* e = effects[(ch + p) % 5];
        if ((row + ch) % 4 == 0) {
          int step = (row / 4 + ch * 3 + p) % 10;
          uint8_t note = s3m::Note(3 + ch % 3 + step / 5, scale[step % 5]);
          pattern.Put(row, ch, note, static_cast<uint8_t>(1 + ch % 3), static_cast<uint8_t>(40 + ch % 20),
                      e[0], e[1]);
        } else {
          pattern.Put(row, ch, std::nullopt, 0, std::nullopt, e[0], e[0] == s3m::Cmd('D') ? 0 : e[1]);
        }
      }
    }
    m.patterns.push_back(pattern);
    m.orders.push_back(static_cast<uint8_t>(p));
  }
  return m;
}

// The 16-channel song with eight samples of 60000 bytes added (noise shaped by a slow sine): a
// module of about 500 KB, the size of a large one of the time.
s3m::Module LargeModule() {
  s3m::Module m = BenchModule(16);
  m.name = "bench large";
  uint32_t seed = 1;
  for (int k = 0; k < 8; ++k) {
    s3m::Instrument in;
    in.name = "long " + std::to_string(k + 1);
    in.data.resize(60000);
    for (size_t i = 0; i < in.data.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      const double v =
          std::sin(2 * kPi * static_cast<double>(i) / (500 + 40 * k)) * 60 + ((seed >> 16) % 41) - 20;
      in.data[i] = static_cast<uint8_t>(128 + std::lround(v));
    }
    in.c2Rate = 8363;
    in.volume = 40;
    m.instruments.push_back(in);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_bench_modules DIR\n");
    return 2;
  }
  try {
    for (int channels : {4, 8, 16, 32}) {
      s3m::WriteFile(BenchModule(channels),
                     std::string(argv[1]) + "/bench-" + std::to_string(channels) + "ch.s3m");
    }
    s3m::WriteFile(LargeModule(), std::string(argv[1]) + "/bench-large.s3m");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_bench_modules: %s\n", e.what());
    return 1;
  }
  return 0;
}
