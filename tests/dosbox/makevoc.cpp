// Writes the VOC fixture of the DOSBox checks: one block of 8-bit mono samples, a decaying
// 440 Hz tone with a rising sweep, so that every conversion has varied bytes to show.
#include <cmath>
#include <cstdio>
#include <vector>

#include "tests/support/voc_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: makevoc OUT.VOC\n");
    return 2;
  }
  constexpr int kRate = 11025, kCount = 3000;
  std::vector<uint8_t> samples(kCount);
  for (int i = 0; i < kCount; ++i) {
    double t = static_cast<double>(i) / kRate;
    double v = std::sin(2 * M_PI * (440 + 200 * t) * t) * std::exp(-3 * t);
    samples[static_cast<size_t>(i)] = static_cast<uint8_t>(128 + std::lround(120 * v));
  }
  std::vector<uint8_t> voc = kirvel::test::MakeVoc(samples, kRate);
  FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr || std::fwrite(voc.data(), 1, voc.size(), f) != voc.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "makevoc: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
