// The card's cost per second of sound: an auto-initialised 44100 Hz 16-bit stereo transfer on
// the 16-bit channel, its block interrupts acknowledged, the output delivered to a sink.
#include <benchmark/benchmark.h>

#include "pc/core/machine.h"
#include "pc/devices/sb/card.h"
#include "platform/interrupt.h"
#include "platform/port.h"

namespace {

using platform::In8;
using platform::Out8;

struct CountingSink : pc::AudioSink {
  size_t frames = 0;
  void Play(uint64_t, const pc::AudioFormat&, const uint8_t*, size_t n) override { frames += n; }
};

void Ack() {
  In8(0x22F);
  Out8(0x20, 0x20);
}

void WriteDsp(uint8_t v) {
  for (int i = 0; i < 1000 && (In8(0x22C) & 0x80); ++i) {
  }
  Out8(0x22C, v);
}

void BM_Sb16Stereo16Bit44100(benchmark::State& state) {
  pc::Machine machine;
  pc::SoundBlaster card(machine, pc::CardSpec{});
  CountingSink sink;
  card.AddSink(&sink);
  platform::WriteVector(0x0F, platform::HandlerAddress(&Ack));
  Out8(0x21, static_cast<uint8_t>(In8(0x21) & 0x7F));
  Out8(0x226, 1);
  Out8(0x226, 0);
  machine.AdvanceTo(machine.Now() + pc::kMillisecond);
  In8(0x22A);
  // DMA channel 5 auto-initialised over 16 KB at 40000h (8192 words).
  Out8(0xD4, 5);
  Out8(0xD8, 0);
  Out8(0xD6, 0x59);
  Out8(0xC4, 0x00);
  Out8(0xC4, 0x00);
  Out8(0x8B, 0x04);
  Out8(0xC6, 0xFF);
  Out8(0xC6, 0x1F);
  Out8(0xD4, 1);
  for (uint8_t b : std::initializer_list<uint8_t>{0x41, 0xAC, 0x44, 0xB6, 0x30, 0xFF, 0x0F})
    WriteDsp(b);  // 4096-sample blocks
  for (auto _ : state) machine.AdvanceTo(machine.Now() + pc::kSecond);
  state.counters["frames"] =
      benchmark::Counter(static_cast<double>(sink.frames), benchmark::Counter::kAvgIterations);
  state.SetLabel("one iteration = one virtual second");
}
BENCHMARK(BM_Sb16Stereo16Bit44100)->Unit(benchmark::kMicrosecond);

}  // namespace
