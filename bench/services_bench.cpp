// The services' costs in host time: starting a program on a fresh PC up to its first console
// byte (target: under 20 ms), a DOS console line, a keyboard poll.
#include <benchmark/benchmark.h>

#include "pc/services/system.h"
#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/program.h"

namespace {

int FirstByte() {
  dos::WriteChar('K');
  return 0;
}

// A player-sized program: 16000-byte stack, 1 KB heap, a few KB of data.
const platform::ProgramInfo kFirstByte{"BENCH", &FirstByte, nullptr, 4096, {40000, 16000, 1024}};

void BM_StartToFirstConsoleByte(benchmark::State& state) {
  for (auto _ : state) {
    pc::SystemConfig config;
    pc::System system(config);
    benchmark::DoNotOptimize(pc::RunProgram(system, kFirstByte, "song.s3m"));
    if (system.ConsoleOutput() != "K") state.SkipWithError("no console byte");
  }
}
BENCHMARK(BM_StartToFirstConsoleByte)->Unit(benchmark::kMillisecond);

benchmark::State* g_state = nullptr;

int ConsoleLines() {
  static const char kLine[] = " VELDRA for SoundBlasters, a line of the banner\r\n";
  for (auto _ : *g_state) {
    uint16_t done = 0;
    dos::Write(dos::kStdout, kLine, sizeof kLine - 1, done);
  }
  return 0;
}

void BM_DosConsoleLine(benchmark::State& state) {
  pc::SystemConfig config;
  pc::System system(config);
  g_state = &state;
  const platform::ProgramInfo info{"BENCH", &ConsoleLines, nullptr, 256, {4096, 4096, 1024}};
  pc::RunProgram(system, info, "");
}
BENCHMARK(BM_DosConsoleLine);

int KeyPolls() {
  for (auto _ : *g_state) benchmark::DoNotOptimize(bios::KeyAvailable());
  return 0;
}

void BM_KeyPoll(benchmark::State& state) {
  pc::SystemConfig config;
  pc::System system(config);
  g_state = &state;
  const platform::ProgramInfo info{"BENCH", &KeyPolls, nullptr, 256, {4096, 4096, 1024}};
  pc::RunProgram(system, info, "");
}
BENCHMARK(BM_KeyPoll);

}  // namespace
