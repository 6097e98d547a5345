// The mixer's cost per channel-frame: blocks of 650 frames rendered for 4, 16 and 32 playing
// channels, by the mono and the stereo renderer, from samples in DOS memory and in EMS (the whole
// MixBlock: border colours, EMS mapping, silence for words no channel reaches; no row steps in
// between).
#include <benchmark/benchmark.h>

#include "blaster/config.h"
#include "engine/buffers.h"
#include "engine/mixer.h"
#include "engine/playback.h"
#include "engine/state.h"
#include "module/s3m_reader.h"
#include "tests/engine/engine_harness.h"

namespace {

using player::engine;

// Every channel plays a long looped sample from row 0 on; speed 255 at tempo 32 keeps the
// sequencer out of the way. The song loops: a benchmark that ran past its last row would time
// silent blocks.
s3m::Module Channels(int n) {
  s3m::Module m(n);
  m.speed = 255;
  m.tempo = 32;
  m.orders = {0};
  m.patterns.resize(1);
  for (int i = 0; i < 4; ++i)
    m.instruments.push_back(kirvel::test::Sample(16000 + 3000 * i, true, 8363 + 2000 * i));
  for (int c = 0; c < n; ++c)
    m.patterns[0].Put(0, c, s3m::Note(3 + c % 3, c % 12), static_cast<uint8_t>(1 + c % 4), 48);
  return m;
}

void BM_Mixer(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const bool stereo = state.range(1) != 0;
  const uint32_t emsKB = static_cast<uint32_t>(state.range(2));
  kirvel::test::TempDir dir("kirvel-engine");
  dir.WriteModule(Channels(channels));
  kirvel::test::Pc pc({.emsKB = emsKB, .hostDirectory = dir.path()});
  const uint16_t frames = 650;
  pc.Run([&] {
    kirvel::test::StartLibrary();
    if (!player::LoadModule("TEST.S3M") || !player::AllocateBuffers()) {
      state.SkipWithError("no module");
      return 1;
    }
    blaster::cardConfig.stereoOn = stereo;
    engine.mixRate = 45454;
    player::BuildVolumeTable();
    player::BuildOutputTable(false);
    engine.loopSong = true;
    player::ResetSongPosition();
    engine.blockLength = static_cast<uint16_t>(frames * (stereo ? 2 : 1));
    player::MixBlock();  // the row step with the notes
    for (auto _ : state) player::MixBlock();
    return 0;
  });
  const double channelFrames = static_cast<double>(frames) * channels;
  state.counters["ns_per_channel_frame"] = benchmark::Counter(
      channelFrames / 1e9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Mixer)->ArgNames({"channels", "stereo", "emsKB"})->ArgsProduct({{4, 16, 32}, {0, 1}, {0}});
// The same with the samples in EMS pages, mapped per channel and pass.
BENCHMARK(BM_Mixer)->ArgNames({"channels", "stereo", "emsKB"})->ArgsProduct({{16}, {0, 1}, {4096}});

}  // namespace
