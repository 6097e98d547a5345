// The whole engine on the emulated card: a 16-channel module (every channel sounding) played at
// 45454 Hz stereo on the 16 card, unpaced, while the foreground waits at a key prompt; the card's
// emulation, the interrupts and the refills included. Reported as host CPU milliseconds per second
// of audio, with the module's samples and patterns in EMS (as the players place them) and in DOS
// memory. And the engine's fixed cost per block, with nothing to mix: interrupt delivery, the
// card's block end, ports, border colours, EMS page-map save and restore, conversion.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_play.h"
#include "blaster/config.h"
#include "blaster/dsp.h"
#include "ems/ems.h"
#include "engine/buffers.h"
#include "engine/playback.h"
#include "engine/refill.h"
#include "engine/state.h"
#include "module/memory.h"
#include "module/s3m_reader.h"
#include "pc/core/clock.h"
#include "pc/devices/keyboard.h"
#include "platform/bios.h"
#include "platform/cpu.h"
#include "platform/hw/pic.h"
#include "platform/hw/sb.h"
#include "platform/interrupt.h"
#include "platform/port.h"
#include "tests/engine/engine_harness.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kAudioSeconds = 20;
constexpr int kLongSeconds = 200;  // where the set-up of the machine and the module must not count

// Plays `file` from `directory` at 45454 Hz stereo for kAudioSeconds; false when it did not start.
// With `handler`, that takes the card's interrupt once playback has started.
bool Play(const std::string& directory, const char* file, uint32_t emsKB, platform::Handler handler = nullptr,
          int seconds = kAudioSeconds) {
  kirvel::test::Pc pc({.card = "sb16", .emsKB = emsKB, .hostDirectory = directory});
  return kirvel::bench::PlayFor(pc, file, seconds, {}, [handler] {
    if (handler != nullptr) {
      platform::WriteVector(hw::pic::IrqVector(blaster::cardConfig.irq), platform::HandlerAddress(handler));
    }
  });
}

void BM_Engine16Channels(benchmark::State& state) {
  const uint32_t emsKB = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    if (!Play(KIRVEL_BENCH_MODULES, "bench-16ch.s3m", emsKB)) state.SkipWithError("playback did not start");
  }
  // Shown as a time: host CPU time per second of audio.
  state.counters["cpu_per_audio_second"] = benchmark::Counter(
      kAudioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Engine16Channels)->ArgName("emsKB")->Arg(4096)->Arg(0)->Unit(benchmark::kMillisecond);

// 16 channels with an instrument in EMS but no note: every block is delivered, bordered, saved and
// restored around, walked over its channels and converted, with nothing to mix.
void BM_EngineBlockOverhead(benchmark::State& state) {
  const uint32_t emsKB = static_cast<uint32_t>(state.range(0));
  kirvel::test::TempDir dir("kirvel-engine");
  s3m::Module m(16);
  m.orders = {0};
  m.patterns.resize(1);
  m.instruments.push_back(kirvel::test::Sample(20000));
  dir.WriteModule(m);
  for (auto _ : state) {
    if (!Play(dir.path(), "TEST.S3M", emsKB)) state.SkipWithError("playback did not start");
  }
  // 45454 Hz stereo in blocks of 1300 samples.
  const double blocks = kAudioSeconds * 45454.0 * 2 / 1300;
  state.counters["ns_per_block"] = benchmark::Counter(
      blocks / 1e9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EngineBlockOverhead)->ArgName("emsKB")->Arg(4096)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// What one refill asks of the emulated PC, without the engine's own work: the acknowledge and the
// end-of-interrupt codes, the border colours of a block without a row step, the page-map save and
// restore around four page mappings.
void RefillSkeleton() {
  platform::DisableInterrupts();
  const blaster::CardConfig& card = blaster::cardConfig;
  platform::In8(static_cast<uint16_t>(card.basePort + hw::sb::kDspReadStatus));
  platform::Out8(0xA0, 0x20);
  platform::Out8(0x20, 0x20);
  player::SetBorder(player::kBorderRefill);
  const bool saved = player::EmsInUse() && ems::EmsSavePageMap(player::libMemory.mapSaveHandle);
  player::SetBorder(player::kBorderClear);
  player::SetBorder(player::kBorderChannels);
  if (player::libMemory.sampleEmsActive) {
    for (uint8_t k = 0; k < 4; ++k) ems::EmsMap(player::libMemory.sampleHandle, 0, k);
  }
  player::SetBorder(player::kBorderRefill);
  if (saved) ems::EmsRestorePageMap(player::libMemory.mapSaveHandle);
  player::SetBorder(player::kBorderIdle);
}

// The emulated PC's cost per engine block: the card's block end and interrupt, and the refill's
// ports, border colours and EMS calls (RefillSkeleton).
void BM_PcPerBlock(benchmark::State& state) {
  const uint32_t emsKB = static_cast<uint32_t>(state.range(0));
  kirvel::test::TempDir dir("kirvel-engine");
  s3m::Module m(16);
  m.orders = {0};
  m.patterns.resize(1);
  m.instruments.push_back(kirvel::test::Sample(20000));
  dir.WriteModule(m);
  for (auto _ : state) {
    if (!Play(dir.path(), "TEST.S3M", emsKB, RefillSkeleton, kLongSeconds))
      state.SkipWithError("playback did not start");
  }
  const double blocks = kLongSeconds * 45454.0 * 2 / 1300;
  state.counters["ns_per_block"] = benchmark::Counter(
      blocks / 1e9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PcPerBlock)->ArgName("emsKB")->Arg(4096)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
