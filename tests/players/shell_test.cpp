// MORELLA's shell mode on its own: the command interpreter as a host program, the vectors it
// runs with, interrupts served meanwhile, and the "DOSerror :" line for every outcome.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "pc/core/machine.h"
#include "platform/dos.h"
#include "platform/interrupt.h"
#include "platform/port.h"
#include "player/front_ends.h"
#include "tests/players/support.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace kirvel::test {
namespace {

class ShellMode : public ::testing::Test {
 protected:
  std::string Script(const std::string& name, const std::string& body) { return dir_.Script(name, body); }
  TempDir dir_{"kirvel-players"};
};

int g_ticks = 0;
void CountTick() {
  ++g_ticks;
  platform::Out8(0x20, 0x20);
}

TEST_F(ShellMode, RunsTheInterpreterWithTheSystemsVectorsWhileInterruptsGoOn) {
  std::string shell = Script("shell", "[ $# -eq 0 ] || exit 9\nsleep 0.3\nexit 3");
  Pc pc({.comspec = shell});
  pc::Machine& m = pc.machine();
  const std::array<uint8_t, 3> taken = {0x00, 0x1B, 0x23};
  std::array<platform::FarPtr, 3> system{}, during{}, own{}, after{};
  for (size_t i = 0; i < taken.size(); ++i) system[i] = m.Vector(taken[i]);
  platform::FarPtr tickDuring;
  g_ticks = 0;
  auto out = pc.Run([&] {
    for (size_t i = 0; i < taken.size(); ++i) own[i] = m.Vector(taken[i]);
    platform::FarPtr oldTick = dos::GetVector(0x08);
    dos::SetVector(0x08, platform::HandlerAddress(CountTick));
    m.clock().Schedule(m.Now() + 100 * pc::kMillisecond, [&] {
      for (size_t i = 0; i < taken.size(); ++i) during[i] = m.Vector(taken[i]);
      tickDuring = m.Vector(0x08);
    });
    player::ShellMode(false);
    for (size_t i = 0; i < taken.size(); ++i) after[i] = m.Vector(taken[i]);
    dos::SetVector(0x08, oldTick);
    return 0;
  });
  EXPECT_EQ(out.console, ShellLines(0));
  for (size_t i = 0; i < taken.size(); ++i) {
    EXPECT_NE(own[i], system[i]) << "the run time holds vector " << int(taken[i]);
    EXPECT_EQ(during[i], system[i]) << "vector " << int(taken[i]) << " while the interpreter runs";
    EXPECT_EQ(after[i], own[i]) << "vector " << int(taken[i]) << " taken back";
  }
  EXPECT_EQ(tickDuring, m.HandlerAddress(CountTick)) << "the program's own interrupt handler stays";
  EXPECT_GE(g_ticks, 4) << "timer interrupts served while the interpreter ran (0.3 s)";
}

TEST_F(ShellMode, StartFailuresShowTheDosCode) {
  struct Case {
    const char* what;
    std::string comspec;
    uint32_t convKB;
    int code;
  };
  const Case cases[] = {
      {"no COMSPEC", "", 640, 2},
      {"missing file", "NOSUCH.COM", 640, 2},
      {"too little memory", Script("fits-not", "exit 0"), 100, 8},
  };
  for (const Case& c : cases) {
    Pc pc({.convKB = c.convKB, .comspec = c.comspec});
    auto out = pc.Run([] {
      player::ShellMode(false);
      return 0;
    });
    EXPECT_EQ(out.exitCode, 0) << c.what;
    EXPECT_EQ(out.console, ShellLines(c.code)) << c.what;
  }
}

}  // namespace
}  // namespace kirvel::test
