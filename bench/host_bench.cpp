// The host glue's own work per displayed frame and per second of live sound.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "pc/core/machine.h"
#include "pc/host/resampler.h"
#include "pc/host/screen.h"
#include "pc/host/window.h"

namespace {

void BM_RenderText(benchmark::State& state) {
  pc::Machine m;
  m.vga().SetMode(0x03);
  for (uint32_t i = 0; i < 2000; ++i)
    m.memory().Write16(0xB8000 + 2 * i, static_cast<uint16_t>(0x1E00 | (i & 0xFF)));
  pc::Frame f;
  uint64_t frame = 0;
  for (auto _ : state) {
    pc::RenderScreen(m.vga(), m.memory(), frame++, f);
    benchmark::DoNotOptimize(f.pixels.data());
  }
}
BENCHMARK(BM_RenderText);

void BM_RenderMode13h(benchmark::State& state) {
  pc::Machine m;
  m.vga().SetMode(0x13);
  for (uint32_t i = 0; i < 64000; ++i) m.memory().Write8(0xA0000 + i, static_cast<uint8_t>(i * 7));
  pc::Frame f;
  for (auto _ : state) {
    pc::RenderScreen(m.vga(), m.memory(), 0, f);
    benchmark::DoNotOptimize(f.pixels.data());
  }
}
BENCHMARK(BM_RenderMode13h);

// Upload and present through SDL's software renderer on the dummy video driver: the scaling to a
// 960 x 720 window that a GPU does for free elsewhere.
void BM_ShowMode13hSoftware(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  std::string error;
  auto window = pc::Window::Open("BENCH", &error);
  if (!window) {
    state.SkipWithError(error.c_str());
    return;
  }
  pc::Machine m;
  m.vga().SetMode(0x13);
  pc::Frame f;
  pc::RenderScreen(m.vga(), m.memory(), 0, f);
  for (auto _ : state) window->Show(f);
}
BENCHMARK(BM_ShowMode13hSoftware);

// One second of 22050 Hz 8-bit stereo to a 48 kHz device, in the card's 1 ms slices.
void BM_ResampleOneSecond(benchmark::State& state) {
  std::vector<uint8_t> slice(2 * 23, 0x90);
  std::vector<int16_t> out;
  for (auto _ : state) {
    pc::Resampler r({22050, 2, 8, false}, 48000, 2);
    for (int i = 0; i < 1000; ++i) {
      out.clear();
      r.Put(slice.data(), 22, out);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ResampleOneSecond);

}  // namespace
