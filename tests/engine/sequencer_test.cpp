#include <gtest/gtest.h>
#include <chrono>
#ifndef EMSKB
#define EMSKB 0
#endif

#include "tests/engine/engine_harness.h"

namespace {

using enginetest::Trace;
using s3m::Cmd;
using s3m::Note;

TEST(Sequencer, Smoke) {
  s3m::Module m = enginetest::OnePattern();
  m.patterns[0].Put(0, 0, Note(4, 0), 1, 40);
  auto r = Trace(m, 8);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  for (auto& t : r.ticks) printf("row %d tc %d period %d vol %d step %u pos %u playing %d\n", t.row, t.tickCounter, t.ch[0].period, t.ch[0].volume, t.ch[0].step, t.ch[0].position, t.ch[0].playing);
}

}  // namespace
namespace {
TEST(Song, Smoke) {
  std::string dir = KIRVEL_EXAMPLES_DIR;
  auto t0 = std::chrono::steady_clock::now();
  auto r = enginetest::PlaySong(dir, "copper-sky.s3m", {.emsKB = EMSKB, .playMs = 10000});
  auto t1 = std::chrono::steady_clock::now();
  printf("exit %d started %d bytes %zu rate %u ch %u  %f ms\n", r.exitCode, r.started, r.audio.size(), r.format.rateHz, r.format.channels,
         std::chrono::duration<double, std::milli>(t1 - t0).count());
  printf("%s\n", r.console.c_str());
  size_t nz = 0; for (auto b : r.audio) nz += b != 127 && b != 0; printf("nonsilent %zu\n", nz);
}
}
