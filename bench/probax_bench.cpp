// A complete default PROBAX run (every DSP command and mixer register, all six sections) on the
// emulated SB16 and, for comparison, on the Pro, whose older DSP waits longer for each answer.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "tests/probax/probe_run.h"

namespace {

void FullRun(benchmark::State& state, const char* card) {
  kirvel::test::Probe probe;
  probe.card = card;
  for (auto _ : state) {
    kirvel::test::ProbeOutcome run = kirvel::test::RunProbax("LOG.TXT", probe);
    if (run.exitCode != 0 || !run.log) throw std::runtime_error("the run failed");
    benchmark::DoNotOptimize(run.log->size());
  }
}

void BM_ProbaxDefaultRunSb16(benchmark::State& state) { FullRun(state, "sb16"); }
void BM_ProbaxDefaultRunSbPro(benchmark::State& state) { FullRun(state, "sbpro"); }

BENCHMARK(BM_ProbaxDefaultRunSb16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbaxDefaultRunSbPro)->Unit(benchmark::kMillisecond);

}  // namespace
