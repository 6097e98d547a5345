// Random register blocks into every service that neither blocks, ends the program nor touches
// host files by name: none may crash, hang or write outside emulated memory (the sanitizer
// build checks the last).
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "harness.h"
#include "platform/interrupt.h"

namespace kirvel::test {
namespace {

using platform::Registers;

TEST(Robustness, RandomCallsIntoEveryService) {
  Launch run;
  run.config.hostDirectory = "/nonexistent-dir-for-robustness";
  pc::System system(run.config);
  // Blocking key reads, program ends, exec, the name-taking file functions, and setting vectors
  // (the services' own could go).
  const std::set<uint8_t> skip21 = {0x00, 0x01, 0x07, 0x08, 0x0A, 0x0C, 0x25,
                                    0x31, 0x3C, 0x3F, 0x41, 0x4B, 0x4C};
  const std::set<uint8_t> skip16 = {0x00, 0x10};
  int calls = 0;
  int code = run.On(system, [&] {
    std::mt19937 rng(1234);
    auto word = [&] { return static_cast<uint16_t>(rng()); };
    const uint8_t vectors[] = {0x10, 0x16, 0x1A, 0x21, 0x67};
    for (int i = 0; i < 20000; ++i) {
      uint8_t vector = vectors[rng() % 5];
      Registers r{word(), word(), word(), word(), word(), word(), word(), word(), 0};
      if (rng() % 2 == 0) r.SetAh(static_cast<uint8_t>(vector == 0x67 ? 0x40 + rng() % 0x20 : rng() % 0x70));
      if (vector == 0x21 && skip21.count(r.ah()) != 0) continue;
      if (vector == 0x16 && skip16.count(r.ah()) != 0) continue;
      if (vector == 0x21 && r.ah() == 0x06 && r.dl() == 0xFF) continue;
      platform::Interrupt(vector, r);
      ++calls;
    }
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_GT(calls, 10000);
}

}  // namespace
}  // namespace kirvel::test
