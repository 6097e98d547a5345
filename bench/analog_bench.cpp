// The cards' analog output stage, per second of audio: the stage alone on each card's busiest
// path (SB16 levels and both shelves at 45454 Hz stereo; the Pro's filter at 22050 Hz stereo
// through the 48 kHz hold; the SB 2.0's at 22222 Hz mono), and the 16-channel engine benchmark
// with the stage attached and away from flat, beside the same run without it. The stage must
// cost at most a quarter of the engine's own time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <vector>

#include "bench/bench_play.h"
#include "blaster/config.h"
#include "engine/buffers.h"
#include "engine/playback.h"
#include "engine/state.h"
#include "module/s3m_reader.h"
#include "pc/core/clock.h"
#include "pc/devices/keyboard.h"
#include "pc/devices/sb/analog.h"
#include "pc/devices/sb/card.h"
#include "platform/bios.h"
#include "platform/port.h"
#include "tests/engine/engine_harness.h"

namespace {

struct CountingSink : pc::AudioSink {
  size_t frames = 0;
  void Play(uint64_t, const pc::AudioFormat&, const uint8_t*, size_t n) override { frames += n; }
};

// The stage's busiest case on `type`: its settings away from flat and one second of the card's
// output, played in 1 ms chunks as a streaming sink gets it.
struct StageCase {
  pc::AudioFormat format;
  pc::AnalogSettings settings;
  std::vector<uint8_t> second;
};
StageCase StageCaseOf(pc::CardSpec::Type type) {
  pc::AudioFormat format{45454, 2, 8, false};
  pc::AnalogSettings settings;
  settings.gainDb = {-6, -4};
  if (type == pc::CardSpec::kSb16) {
    settings.trebleDb = {6, 6};
    settings.bassDb = {-4, -4};
  } else {
    settings.lowPass = true;
    format = type == pc::CardSpec::kSbPro ? pc::AudioFormat{22050, 2, 8, false}
                                          : pc::AudioFormat{22222, 1, 8, false};
    if (type != pc::CardSpec::kSbPro) settings.gainDb = {0, 0};
  }
  std::vector<uint8_t> second(format.rateHz * format.FrameBytes());
  for (size_t i = 0; i < second.size(); ++i)
    second[i] = static_cast<uint8_t>(128 + 100 * std::sin(static_cast<double>(i) * 0.05));
  return {format, settings, std::move(second)};
}

// Plays `seconds` seconds of the case through `stage` from virtual time `t`; returns the end.
uint64_t PlaySeconds(pc::SbAnalogStage& stage, const StageCase& c, uint64_t t, int seconds) {
  const pc::AudioFormat& format = c.format;
  const size_t chunk = format.rateHz / 1000;
  for (int s = 0; s < seconds; ++s, t += pc::kSecond) {
    for (size_t f = 0; f + chunk <= format.rateHz; f += chunk) {
      stage.Play(t + f * pc::kSecond / format.rateHz, format, c.second.data() + f * format.FrameBytes(),
                 chunk);
    }
  }
  return t;
}

// The cards whose stages differ: the SB 2.0 (mono, held), the Pro (stereo, held), the SB16.
void EachCard(benchmark::internal::Benchmark* b) {
  b->ArgName("card")->Arg(pc::CardSpec::kSb2)->Arg(pc::CardSpec::kSbPro)->Arg(pc::CardSpec::kSb16);
}

void BM_AnalogStage(benchmark::State& state) {
  const auto type = static_cast<pc::CardSpec::Type>(state.range(0));
  const StageCase c = StageCaseOf(type);
  CountingSink sink;
  pc::SbAnalogStage stage(type, sink, false);
  stage.SetSettings(0, c.settings);
  uint64_t t = 0;
  for (auto _ : state) t = PlaySeconds(stage, c, t, 1);
  state.SetLabel("one iteration = one second of audio");
}
BENCHMARK(BM_AnalogStage)->Apply(EachCard)->Unit(benchmark::kMicrosecond);

constexpr int kAudioSeconds = 20;

// The engine benchmark's run (bench/engine_bench.cpp) on the SB16, with the mixer's master,
// treble and bass away from reset, with the analog stage attached or not. Returns an error, or
// nullptr.
const char* RunEngine(bool analog) {
  kirvel::test::Pc pc({.card = "sb16", .hostDirectory = KIRVEL_BENCH_MODULES});
  CountingSink sink;
  if (analog) pc.card()->AddAnalogSink(&sink);
  const bool ok = kirvel::bench::PlayFor(pc, "bench-16ch.s3m", kAudioSeconds, [] {
    for (auto [index, value] : {std::pair<uint8_t, uint8_t>{0x30, 0xB0},
                                {0x31, 0xB0},
                                {0x44, 0xB0},
                                {0x45, 0xB0},
                                {0x46, 0x60},
                                {0x47, 0x60}}) {
      platform::Out8(0x224, index);
      platform::Out8(0x225, value);
    }
  });
  if (!ok) return "playback did not start";
  if (analog && sink.frames < 45454u * (kAudioSeconds - 1)) return "the stage played too little";
  return nullptr;
}

void BM_Engine16ChannelsAnalog(benchmark::State& state) {
  const bool analog = state.range(0) != 0;
  for (auto _ : state) {
    if (const char* error = RunEngine(analog)) state.SkipWithError(error);
  }
  state.counters["cpu_per_audio_second"] = benchmark::Counter(
      kAudioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Engine16ChannelsAnalog)->ArgName("analog")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The share itself, measured side by side: each iteration runs the 16-channel engine benchmark
// (digital only, kAudioSeconds of audio) and then the stage alone on `card` for as many seconds
// of audio, in turn, so that both see the same load on a shared machine. `share` is the stage's
// CPU time over the engine's; run with --benchmark_repetitions and read the medians.
void BM_StageShareOfEngine(benchmark::State& state) {
  const auto type = static_cast<pc::CardSpec::Type>(state.range(0));
  const StageCase c = StageCaseOf(type);
  CountingSink sink;
  pc::SbAnalogStage stage(type, sink, false);
  stage.SetSettings(0, c.settings);
  uint64_t t = 0;
  double engine = 0, shaped = 0;
  for (auto _ : state) {
    const double t0 = ThreadCpuSeconds();
    if (const char* error = RunEngine(false)) state.SkipWithError(error);
    const double t1 = ThreadCpuSeconds();
    t = PlaySeconds(stage, c, t, kAudioSeconds);
    const double t2 = ThreadCpuSeconds();
    engine += t1 - t0;
    shaped += t2 - t1;
  }
  const double seconds = static_cast<double>(state.iterations()) * kAudioSeconds;
  state.counters["engine_us"] = engine / seconds * 1e6;
  state.counters["stage_us"] = shaped / seconds * 1e6;
  state.counters["share_pct"] = engine > 0 ? 100 * shaped / engine : 0;
  state.SetLabel("per second of audio");
}
BENCHMARK(BM_StageShareOfEngine)->Apply(EachCard)->Unit(benchmark::kMillisecond);

}  // namespace
