#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "pc/services/dos.h"
#include "platform/dos.h"
#include "platform/far.h"
#include "platform/interrupt.h"
#include "platform/program.h"

namespace kirvel::test {
namespace {

using platform::FarPtr;

std::string PeekText(FarPtr p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(platform::PeekByte(p + static_cast<uint16_t>(i)));
  return s;
}

void NoHandler() {}

struct Record {
  uint32_t magic;
  uint8_t table[12];
};

TEST(Loader, BuildsPspEnvironmentAndBlockAtTheFirstFreeArenaBlock) {
  Launch run;
  run.config.comspec = "/bin/sh";
  run.config.path = "/usr/bin";
  run.config.blaster = "A220 I7 D1 H5 T6";
  run.config.envEdits = {
      {"mixer", std::string("on")}, {"PATH", std::nullopt}, {"BLASTER", std::string("A240")}};
  run.config.programPath = "C:\\TESTPROG.EXE";
  run.commandLine = "song.s3m /x";
  static const Record image{0xC0FFEE42u, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
  run.dataImage = &image;
  run.dataBytes = sizeof image;
  pc::System system(run.config);
  uint16_t psp = 0, env = 0;
  int code = run.On(system, [&] {
    psp = dos::CurrentPsp();
    FarPtr p(psp, 0);
    EXPECT_EQ(platform::PeekWord(p), 0x20CD);  // INT 20h
    EXPECT_EQ(platform::PeekByte(p + 0x80), 12);
    EXPECT_EQ(PeekText(p + 0x81, 13), " song.s3m /x\r");
    env = platform::PeekWord(p + 0x2C);
    static const char kEnv[] = "COMSPEC=/bin/sh\0BLASTER=A240\0MIXER=on\0\0\x01\0C:\\TESTPROG.EXE";
    EXPECT_EQ(PeekText(FarPtr(env, 0), sizeof kEnv), std::string(kEnv, sizeof kEnv));
    // The data record at offset 0 of the data segment, with its initial values, behind the code.
    const Record& rec = platform::ProgramData<Record>();
    EXPECT_EQ(rec.magic, 0xC0FFEE42u);
    EXPECT_EQ(rec.table[11], 12);
    EXPECT_EQ(platform::FarFromNear(&rec), FarPtr(platform::DataSegment(), 0));
    EXPECT_EQ(platform::DataSegment(), psp + 16 + 8192 / 16);
    EXPECT_EQ(platform::TransferArea(), FarPtr(platform::DataSegment(), 16));
    EXPECT_EQ(platform::HandlerAddress(&NoHandler).segment, psp + 16);
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_GE(psp, 0x0800);
  EXPECT_LT(psp, 0x1000);
  EXPECT_LT(env, psp);
}

TEST(Loader, LeavesTheRestOfConventionalMemoryFreeAndTakesItBackAtTheEnd) {
  Launch run;
  pc::System system(run.config);
  std::vector<pc::ArenaBlock> during;
  uint16_t psp = 0, programEnd = 0;
  run.On(system, [&] {
    psp = dos::CurrentPsp();
    programEnd = platform::ProgramEndSegment();
    EXPECT_TRUE(system.dos().arena().Walk(during));
    return 0;
  });
  ASSERT_EQ(during.size(), 4u);
  EXPECT_EQ(during[0].owner, pc::kOwnerDos);  // the EMS manager
  EXPECT_EQ(during[1].owner, psp);            // environment
  EXPECT_EQ(during[2].segment, psp);
  EXPECT_EQ(during[2].name, "TESTPROG");
  EXPECT_EQ(during[2].size, 16 + (8192 + 256 + 1024 + 1024 + 4096) / 16);
  EXPECT_EQ(programEnd, during[2].segment + during[2].size);  // what a program shrinks its block to
  EXPECT_EQ(during[3].owner, pc::kOwnerFree);
  EXPECT_EQ(during[3].segment + during[3].size, 0xA000);
  std::vector<pc::ArenaBlock> after;
  EXPECT_TRUE(system.dos().arena().Walk(after));
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].owner, pc::kOwnerFree);
}

TEST(Loader, LoadSegmentPlacesThePspAndConvSetsTheTop) {
  Launch run;
  run.config.loadSegment = 0x1F00;
  run.config.convKB = 256;
  run.config.emsKB = 0;
  pc::System system(run.config);
  uint16_t psp = 0;
  std::vector<pc::ArenaBlock> blocks;
  run.On(system, [&] {
    psp = dos::CurrentPsp();
    system.dos().arena().Walk(blocks);
    return 0;
  });
  EXPECT_EQ(psp, 0x1F00);
  ASSERT_GE(blocks.size(), 3u);
  EXPECT_EQ(blocks.back().segment + blocks.back().size, 0x4000);
}

TEST(Loader, ProgramThatDoesNotFitIsRefused) {
  Launch run;
  run.config.convKB = 64;
  run.footprint = {60000, 4096, 1024};
  pc::System system(run.config);
  bool ran = false;
  EXPECT_EQ(run.On(system,
                   [&] {
                     ran = true;
                     return 0;
                   }),
            pc::kExitLoadFailed);
  EXPECT_FALSE(ran);
  // How much it needs against how much is free, so that a user knows what --conv would do.
  std::smatch m;
  const std::string error = system.ErrorOutput();
  ASSERT_TRUE(std::regex_search(error, m,
                                std::regex(R"(too big to fit in memory \((\d+) KB needed, (\d+) KB free\))")))
      << error;
  EXPECT_GE(std::stoi(m[1]), 64);  // its 65 KB of code, data, heap and stack, rounded up
  EXPECT_GT(std::stoi(m[2]), 20);  // of the 64 KB PC, DOS keeps 32
  EXPECT_LT(std::stoi(m[2]), 32);
}

TEST(Loader, CommandTailIsCutAt126Characters) {
  for (size_t length : {125u, 126u, 200u}) {
    Launch run;
    run.commandLine = std::string(length, 'x');
    pc::System system(run.config);
    run.On(system, [&] {
      FarPtr p(dos::CurrentPsp(), 0x80);
      uint8_t n = platform::PeekByte(p);
      EXPECT_EQ(n, length < 126 ? length + 1 : 126) << length;
      EXPECT_EQ(platform::PeekByte(p + static_cast<uint16_t>(1 + n)), '\r');
      return 0;
    });
  }
}

void EndFromHandler() { dos::Terminate(9); }

// Each way out leaves the machine as the program's main flow had it: no routine running, the
// flags of the call restored.
TEST(Loader, ExitCodesOfReturnTerminateAndMachineStop) {
  struct Case {
    const char* what;
    std::function<int()> body;
    int code;
  };
  const Case cases[] = {
      {"return", [] { return 3; }, 3},
      {"4Ch", []() -> int { dos::Terminate(7); }, 7},
      {"4Ch from inside a handler",
       []() -> int {
         dos::SetVector(0x60, platform::HandlerAddress(&EndFromHandler));
         platform::Registers r;
         platform::Interrupt(0x60, r);
         return 1;
       },
       9},
      {"int 20h",
       [] {
         platform::Registers r;
         platform::Interrupt(0x20, r);
         return 1;
       },
       0},
      {"key that never comes",
       [] {
         platform::Registers r;
         platform::Interrupt(0x16, r);
         return 1;
       },
       pc::kExitNoInput},
  };
  for (const Case& c : cases) {
    Launch run;
    pc::System system(run.config);
    EXPECT_EQ(run.On(system, c.body), c.code) << c.what;
    EXPECT_EQ(system.machine().HandlerDepth(), 0) << c.what;
    EXPECT_TRUE(system.machine().InterruptFlag()) << c.what;
    if (c.code == pc::kExitNoInput) {
      EXPECT_NE(system.ErrorOutput().find("testprog: waiting for a key"), std::string::npos);
    }
  }
}

DOS_STATE int g_counter = 5;

TEST(Loader, ProgramStateStartsFreshEveryRun) {
  for (int i = 0; i < 2; ++i) {
    Launch run;
    pc::System system(run.config);
    run.On(system, [] {
      EXPECT_EQ(g_counter, 5);
      g_counter = 9;
      return 0;
    });
  }
}

}  // namespace
}  // namespace kirvel::test
