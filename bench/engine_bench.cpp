// The whole engine on the emulated card: a 16-channel module (every channel sounding) played at
// 45454 Hz stereo on the 16 card, unpaced, while the foreground waits at a key prompt; the card's
// emulation, the interrupts and the refills included. Reported as host CPU milliseconds per second
// of audio, with the module's samples and patterns in EMS (as the players place them) and in DOS
// memory.
#include <benchmark/benchmark.h>

#include <string>

#include "blaster/config.h"
#include "engine/buffers.h"
#include "engine/playback.h"
#include "engine/state.h"
#include "module/s3m_reader.h"
#include "pc/core/clock.h"
#include "pc/devices/keyboard.h"
#include "platform/bios.h"
#include "tests/engine/engine_harness.h"

namespace {

constexpr int kAudioSeconds = 20;

void BM_Engine16Channels(benchmark::State& state) {
  const uint32_t emsKB = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    kirvel::test::Pc pc({.card = "sb16", .emsKB = emsKB, .hostDirectory = KIRVEL_BENCH_MODULES});
    pc::Machine& machine = pc.machine();
    machine.keyboard().AddScripted(1);
    machine.clock().Schedule(kAudioSeconds * pc::kSecond, [&machine] {
      machine.keyboard().Push(pc::KeyEvent{0x01, 0x1B});
      machine.keyboard().ScriptedDelivered();
    });
    bool ok = false;
    pc.Run([&] {
      enginetest::StartLibrary();
      if (!player::LoadModule("bench-16ch.s3m") || !player::AllocateBuffers()) return 1;
      player::cardReady = blaster::ReadBlasterEnv();
      uint16_t rate = 45454;
      bool stereo = true, sixteen = false;
      player::SetupBlocks(rate, stereo);
      player::FindLastOrder(true);
      player::engine.loopSong = true;
      ok = player::StartPlayback(stereo, sixteen, false) && stereo;
      bios::ReadKey();
      return 0;
    });
    if (!ok) state.SkipWithError("playback did not start");
  }
  // Shown as a time: host CPU time per second of audio.
  state.counters["cpu_per_audio_second"] = benchmark::Counter(
      kAudioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Engine16Channels)->ArgName("emsKB")->Arg(4096)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
