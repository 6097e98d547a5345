#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "harness.h"
#include "pc/services/dos.h"
#include "platform/bios.h"
#include "platform/dos.h"

namespace kirvel::test {
namespace {

namespace fs = std::filesystem;

class ExecTest : public ::testing::Test {
 protected:
  ExecTest() {
    std::ofstream script(dir / "check.sh");
    // Exits 42 when it sees what the DOS side gave it, else a code naming what was wrong.
    script << "#!/bin/sh\n"
              "[ \"$BLASTER\" = \"A220 I5 D1 T4\" ] || exit 9\n"
              "[ -z \"$DROPPED\" ] || exit 8\n"
              "[ -n \"$HOSTONLY\" ] || exit 7\n"
              "[ \"$1\" = \"two words\" ] && [ \"$2\" = x ] || exit 6\n"
              "exit 42\n";
    script.close();
    fs::permissions(dir / "check.sh", fs::perms::owner_all);
    setenv("DROPPED", "yes", 1);
    setenv("HOSTONLY", "yes", 1);
    run.config.hostDirectory = dir.string();
    run.config.blaster = "A220 I5 D1 T4";
    run.config.envEdits = {{"DROPPED", std::nullopt}};
    run.config.emsKB = 0;
  }
  ~ExecTest() override {
    unsetenv("DROPPED");
    unsetenv("HOSTONLY");
  }
  TempDir temp{"exec_test"};
  fs::path dir = temp.dir();
  Launch run;
};

TEST_F(ExecTest, RunsAHostProgramWithTheDosEnvironmentAndTail) {
  pc::System system(run.config);
  int before = 0, after = 0;
  system.beforeChild = [&] { ++before; };
  system.afterChild = [&] { ++after; };
  uint16_t largestBefore = 0, largestAfter = 0;
  run.On(system, [&] {
    largestBefore = system.dos().arena().Largest();
    EXPECT_TRUE(dos::Execute("CHECK.SH", " \"two words\" x"));
    EXPECT_EQ(dos::ChildExitCode(), 42);
    EXPECT_EQ(dos::ChildExitCode(), 0);  // given once
    largestAfter = system.dos().arena().Largest();
    return 0;
  });
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(largestAfter, largestBefore);  // the child's footprint is given back
}

TEST_F(ExecTest, MissingProgramPathAndTooLittleMemory) {
  struct Case {
    const char* program;
    uint32_t footprintKB;
    uint16_t error;
  };
  const Case cases[] = {{"NOPE.EXE", 64, 2}, {"NODIR\\NOPE.EXE", 64, 3}, {"CHECK.SH", 600, 8}, {"", 64, 2}};
  for (const Case& c : cases) {
    Launch r = run;
    r.config.execFootprintKB = c.footprintKB;
    pc::System system(r.config);
    r.On(system, [&] {
      EXPECT_FALSE(dos::Execute(c.program, ""));
      EXPECT_EQ(dos::lastError, c.error) << c.program;
      return 0;
    });
  }
}

TEST_F(ExecTest, InterruptsKeepRunningWhileTheChildRuns) {
  pc::System system(run.config);
  run.On(system, [&] {
    uint32_t start = bios::TickCount();
    EXPECT_TRUE(dos::Execute("/bin/sleep", " 0.3"));
    uint32_t ticks = bios::TickCount() - start;
    EXPECT_GE(ticks, 5u);  // 18.2 a second
    EXPECT_LE(ticks, 30u);
    return 0;
  });
}

// The web page's stand-in for host programs: every 4Bh runs it (no file is looked for), with the
// name and tail, its footprint charged and given back, interrupts running, its code the child's.
TEST_F(ExecTest, BuiltinChildTakesThePlaceOfHostPrograms) {
  std::string seenName, seenTail;
  uint32_t ticks = 0;
  uint16_t largestDuring = 0;
  pc::System* running = nullptr;
  run.config.builtinChild = [&](const std::string& name, const std::string& tail) {
    seenName = name;
    seenTail = tail;
    largestDuring = running->dos().arena().Largest();
    pc::Machine& machine = running->machine();
    uint32_t start = bios::TickCount();
    machine.AdvanceTo(machine.Now() + 300 * pc::kMillisecond);
    ticks = bios::TickCount() - start;
    return 0x105;  // only the low byte is the exit code
  };
  pc::System system(run.config);
  running = &system;
  uint16_t largestBefore = 0, largestAfter = 0;
  run.On(system, [&] {
    largestBefore = system.dos().arena().Largest();
    EXPECT_TRUE(dos::Execute("C:\\COMMAND.COM", " /C x"));
    EXPECT_EQ(dos::ChildExitCode(), 5);
    largestAfter = system.dos().arena().Largest();
    return 0;
  });
  EXPECT_EQ(seenName, "C:\\COMMAND.COM");
  EXPECT_EQ(seenTail, " /C x");
  EXPECT_EQ(largestBefore - largestDuring, 64 * 64 + 1);  // 64 KB and its arena header
  EXPECT_EQ(largestAfter, largestBefore);
  EXPECT_GE(ticks, 5u);
}

}  // namespace
}  // namespace kirvel::test
