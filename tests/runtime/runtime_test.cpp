// The run time on a fresh emulated PC per case: a small test program started through the loader,
// ending every way a program can, with its console, parameters, environment, heap and vectors.
#include "platform/runtime/runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/services/system.h"
#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/interrupt.h"
#include "tests/services/harness.h"

namespace kirvel::test {
namespace {

namespace rt = platform::runtime;
using platform::FarPtr;

constexpr uint8_t kTaken[] = {0x00, 0x1B, 0x23};

std::vector<std::string> g_ran;  // exit procedures in the order they ran

struct Outcome {
  int code = -1;
  std::string console;
  std::vector<FarPtr> vectorsBefore, vectorsAfter;  // the system's vectors around the run
};

Outcome RunBody(std::function<int()> body, Launch launch = {}) {
  g_ran.clear();
  pc::System system(launch.config);
  Outcome r;
  for (uint8_t v : kTaken) r.vectorsBefore.push_back(system.machine().Vector(v));
  r.code = launch.On(system, std::move(body));
  for (uint8_t v : kTaken) r.vectorsAfter.push_back(system.machine().Vector(v));
  r.console = system.ConsoleOutput();
  return r;
}

void ProcA() { g_ran.push_back("A"); }
void ProcB() { g_ran.push_back("B"); }
void ProcC() { g_ran.push_back("C"); }
void ProcHaltsWith9() {
  g_ran.push_back("H");
  rt::Halt(9);
}

TEST(RunTime, ExitProceduresRunOnceInReverseAtEveryEnd) {
  struct Case {
    const char* name;
    std::function<void()> end;  // how the program ends after installing A, B, C
    int code;
    std::string console;
    std::vector<std::string> ran;
  };
  const Case cases[] = {
      {"normal return", [] {}, 7, "", {"C", "B", "A"}},
      {"Halt", [] { rt::Halt(3); }, 3, "", {"C", "B", "A"}},
      {"run-time error", [] { rt::RunError(200); }, 200, "Runtime error 200\r\n", {"C", "B", "A"}},
      {"division by zero",
       [] {
         platform::Registers r;
         platform::Interrupt(0x00, r);
       },
       200,
       "Runtime error 200\r\n",
       {"C", "B", "A"}},
      {"Ctrl-C through DOS",
       [] {
         platform::Registers r;
         platform::Interrupt(0x23, r);
       },
       255,
       "",
       {"C", "B", "A"}},
      // A Halt inside an exit procedure: its code wins, the rest of the chain still runs once.
      {"Halt in an exit procedure", [] { rt::AddExitProc(ProcHaltsWith9); }, 9, "", {"H", "C", "B", "A"}},
  };
  for (const Case& c : cases) {
    Outcome r = RunBody([&c] {
      EXPECT_TRUE(rt::AddExitProc(ProcA));
      EXPECT_TRUE(rt::AddExitProc(ProcB));
      EXPECT_TRUE(rt::AddExitProc(ProcC));
      c.end();
      return 7;
    });
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.console, c.console) << c.name;
    EXPECT_EQ(g_ran, c.ran) << c.name;
    EXPECT_EQ(r.vectorsAfter, r.vectorsBefore) << c.name;  // the system's vectors are back
  }
}

TEST(RunTime, ExitProcedureChainHasAFixedCapacity) {
  Outcome r = RunBody([] {
    for (uint8_t i = 0; i < rt::kMaxExitProcs; ++i) EXPECT_TRUE(rt::AddExitProc(ProcA));
    EXPECT_FALSE(rt::AddExitProc(ProcB));
    EXPECT_FALSE(rt::AddExitProc(nullptr));
    return 0;
  });
  EXPECT_EQ(g_ran.size(), rt::kMaxExitProcs);
  EXPECT_EQ(r.code, 0);
}

TEST(RunTime, ExitCodeIsTheLowByteOfMainsResult) {
  EXPECT_EQ(RunBody([] { return 0x1FF; }).code, 0xFF);
  EXPECT_EQ(RunBody([] { return 0; }).code, 0);
}

TEST(RunTime, BiosCtrlBreakEndsTheProgramAtTheNextConsoleCall) {
  Outcome r = RunBody([] {
    rt::AddExitProc(ProcA);
    platform::Registers regs;
    platform::Interrupt(0x1B, regs);  // as the keyboard interrupt calls it: only noted
    g_ran.push_back("after");
    rt::Write("not written");
    return 0;
  });
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.console, "^C\r\n");
  EXPECT_EQ(g_ran, (std::vector<std::string>{"after", "A"}));
}

TEST(RunTime, SwapVectorsHandsTheSystemsVectorsBackAndTakesThemAgain) {
  std::vector<FarPtr> own, swapped, again;
  Outcome r = RunBody([&] {
    for (uint8_t v : kTaken) own.push_back(platform::ReadVector(v));
    rt::SwapVectors();
    for (uint8_t v : kTaken) swapped.push_back(platform::ReadVector(v));
    rt::SwapVectors();
    for (uint8_t v : kTaken) again.push_back(platform::ReadVector(v));
    rt::SwapVectors();  // ends while the system's are in: they stay
    return 0;
  });
  EXPECT_EQ(swapped, r.vectorsBefore);
  EXPECT_EQ(again, own);
  for (size_t i = 0; i < own.size(); ++i) EXPECT_NE(own[i], r.vectorsBefore[i]) << int(kTaken[i]);
  EXPECT_EQ(r.vectorsAfter, r.vectorsBefore);
}

TEST(Console, WriteFormsAsTheProgramsUseThem) {
  struct Case {
    std::function<void()> write;
    std::string text;
  };
  const Case cases[] = {
      {[] { rt::WriteReal(1.7, 3, 2); }, "1.70"},
      {[] { rt::WriteReal(3.2, 4, 2); }, "3.20"},
      {[] { rt::WriteReal(2.25, 80, 1); }, std::string(77, ' ') + "2.3"},  // wider than a buffer
      {[] { rt::WriteInt(-8, 4); }, "  -8"},
      {[] { rt::WriteInt(8); }, "8"},
      {[] { rt::WriteUInt(2048); }, "2048"},
      {[] { rt::WriteUInt(7, 3); }, "  7"},
      {[] { rt::WriteHex(0x220, 3); }, "220"},
      {[] { rt::WriteChar('\xDC'); }, "\xDC"},
      {[] { rt::WriteBytes("a\0b", 3); }, std::string("a\0b", 3)},
      {[] { rt::WriteLn(" Version : "); }, " Version : \r\n"},
      {[] { rt::WriteLn(); }, "\r\n"},
  };
  for (const Case& c : cases) {
    Outcome r = RunBody([&c] {
      c.write();
      return 0;
    });
    EXPECT_EQ(r.console, c.text);
  }
}

// Whether the last text ended a line, whatever the cursor does (output to a file does not move
// it): what a message that must start on a line of its own looks at.
TEST(Console, AtLineStartFollowsTheTextNotTheCursor) {
  pc::System system({});
  std::vector<bool> seen;
  int code = Launch{}.On(system, [&] {
    rt::ClrScr();
    seen.push_back(rt::AtLineStart());
    rt::Write(" Geeee ... (");
    rt::WriteUInt(1234);
    rt::Write(")");
    seen.push_back(rt::AtLineStart());
    rt::WriteLn();
    seen.push_back(rt::AtLineStart());
    rt::Write("a line\r\n");
    seen.push_back(rt::AtLineStart());
    rt::Write("\r");
    seen.push_back(rt::AtLineStart());
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true, true, false}));
}

TEST(Console, ColoursAndClearingOnTheTextScreen) {
  pc::System system({});
  uint8_t row = 0, column = 0;
  int code = Launch{}.On(system, [&] {
    bios::SetVideoMode(3);
    rt::Write("old text on line one");
    bios::SetCursor(0, 4);
    rt::ClrEol();  // blanks from column 5 on, in the current (default) attribute
    rt::TextBackground(1);
    rt::TextColor(14);
    EXPECT_EQ(rt::TextAttribute(), 0x1E);
    bios::SetCursor(2, 78);
    rt::Write("ABCD");  // wraps past the end of the row
    rt::GotoXY(10, 5);
    rt::Write("x");
    bios::GetCursor(row, column);
    EXPECT_EQ(rt::WhereX(), 11);
    EXPECT_EQ(rt::WhereY(), 5);
    return 0;
  });
  EXPECT_EQ(code, 0);
  pc::Memory& mem = system.machine().memory();
  auto cell = [&](int r, int c) { return mem.Read16(0xB8000 + (r * 80 + c) * 2); };
  EXPECT_EQ(cell(0, 2), 0x0700 | 'd');
  EXPECT_EQ(cell(0, 3), 0x0700 | ' ');
  EXPECT_EQ(cell(0, 4), 0x0700 | ' ');
  EXPECT_EQ(cell(0, 10), 0x0700 | ' ');
  EXPECT_EQ(cell(2, 78), 0x1E00 | 'A');
  EXPECT_EQ(cell(2, 79), 0x1E00 | 'B');
  EXPECT_EQ(cell(3, 0), 0x1E00 | 'C');
  EXPECT_EQ(cell(3, 1), 0x1E00 | 'D');
  EXPECT_EQ(cell(4, 9), 0x1E00 | 'x');
  EXPECT_EQ(row, 4);
  EXPECT_EQ(column, 10);

  pc::System cleared({});
  Launch{}.On(cleared, [] {
    bios::SetVideoMode(3);
    rt::Write("gone");
    rt::TextBackground(4);
    rt::ClrScr();
    rt::Write("z");
    return 0;
  });
  pc::Memory& m2 = cleared.machine().memory();
  EXPECT_EQ(m2.Read16(0xB8000), 0x4700 | 'z');
  EXPECT_EQ(m2.Read16(0xB8000 + 2), 0x4700 | ' ');
  EXPECT_EQ(m2.Read16(0xB8000 + (24 * 80 + 79) * 2), 0x4700 | ' ');
}

TEST(Console, StandardErrorWhenChosen) {
  pc::System system({});
  Launch{}.On(system, [] {
    rt::Write("out ");
    rt::SetConsoleHandle(dos::kStderr);
    rt::WriteLn(" ERROR: x");
    return 0;
  });
  EXPECT_EQ(system.ConsoleOutput(), "out ");
  EXPECT_EQ(system.ErrorOutput(), " ERROR: x\r\n");
}

TEST(Console, KeysWithoutEchoAndExtendedKeysInTwoHalves) {
  pc::System system({});
  system.machine().keyboard().Push({0x1E, 'a'});
  system.machine().keyboard().Push({0x48, 0x00});  // up
  std::string got;
  bool pressedAtEnd = true;
  int code = Launch{}.On(system, [&] {
    EXPECT_TRUE(rt::KeyPressed());
    got += rt::ReadKey();
    got += rt::ReadKey();
    EXPECT_TRUE(rt::KeyPressed());  // the scan code half is still due
    got += rt::ReadKey();
    pressedAtEnd = rt::KeyPressed();
    rt::ReadKey();  // nothing left and no source: the machine stops the run
    return 0;
  });
  EXPECT_EQ(got, std::string("a\0\x48", 3));
  EXPECT_FALSE(pressedAtEnd);
  EXPECT_EQ(code, pc::kExitNoInput);
  EXPECT_EQ(system.ConsoleOutput(), "");  // no echo
}

TEST(Parameters, WordsOfTheCommandTail) {
  struct Case {
    std::string tail;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"song.s3m", {"song.s3m"}},
      {"  a  b\tc  ", {"a", "b", "c"}},
      {"/I /O in.voc out", {"/I", "/O", "in.voc", "out"}},
      {std::string(126, 'x'), {std::string(126, 'x')}},
  };
  for (const Case& c : cases) {
    Launch launch;
    launch.commandLine = c.tail;
    std::vector<std::string> words;
    std::string program, past;
    RunBody(
        [&] {
          char buf[200];
          for (uint8_t i = 1; i <= rt::ParamCount(); ++i) {
            rt::ParamStr(i, buf, sizeof buf);
            words.push_back(buf);
          }
          rt::ParamStr(0, buf, sizeof buf);
          program = buf;
          rt::ParamStr(static_cast<uint8_t>(rt::ParamCount() + 1), buf, sizeof buf);
          past = buf;
          return 0;
        },
        launch);
    EXPECT_EQ(words, c.words) << c.tail;
    EXPECT_EQ(program, "C:\\TESTPROG.EXE");
    EXPECT_EQ(past, "");
  }
}

TEST(Parameters, CopiesAreCutToTheBuffer) {
  Launch launch;
  launch.commandLine = "module.s3m";
  RunBody(
      [] {
        char small[5];
        EXPECT_EQ(rt::ParamStr(1, small, sizeof small), 4);
        EXPECT_STREQ(small, "modu");
        EXPECT_EQ(rt::ParamStr(0, small, sizeof small), 4);
        EXPECT_STREQ(small, "C:\\T");
        EXPECT_EQ(rt::ParamStr(1, small, 0), 0);
        return 0;
      },
      launch);
}

TEST(Environment, VariablesByNameWithoutRegardToCase) {
  Launch launch;
  launch.config.blaster = "A220 I7 D1 H5 T6";
  launch.config.comspec = "/bin/sh";
  launch.config.envEdits = {{"EMPTY", ""}, {"BLASTERX", "no"}};
  RunBody(
      [] {
        char buf[64] = "junk";
        EXPECT_TRUE(rt::GetEnv("BLASTER", buf, sizeof buf));
        EXPECT_STREQ(buf, "A220 I7 D1 H5 T6");
        EXPECT_TRUE(rt::GetEnv("comspec", buf, sizeof buf));
        EXPECT_STREQ(buf, "/bin/sh");
        EXPECT_TRUE(rt::GetEnv("EMPTY", buf, sizeof buf));
        EXPECT_STREQ(buf, "");
        EXPECT_FALSE(rt::GetEnv("BLAST", buf, sizeof buf));  // a prefix is not the name
        EXPECT_STREQ(buf, "");
        EXPECT_FALSE(rt::GetEnv("PATH", buf, sizeof buf));
        EXPECT_FALSE(rt::GetEnv("", buf, sizeof buf));
        char small[4];
        EXPECT_TRUE(rt::GetEnv("BLASTER", small, sizeof small));
        EXPECT_STREQ(small, "A22");
        return 0;
      },
      launch);

  Launch none;  // an environment without variables still names the program
  RunBody(
      [] {
        char buf[64];
        EXPECT_FALSE(rt::GetEnv("COMSPEC", buf, sizeof buf));
        rt::ParamStr(0, buf, sizeof buf);
        EXPECT_STREQ(buf, "C:\\TESTPROG.EXE");
        return 0;
      },
      none);
}

TEST(Heap, FreeSpaceAsNodesComeAndGo) {
  Launch launch;
  launch.footprint.heapBytes = 64;
  EXPECT_EQ(RunBody(
                [] {
                  EXPECT_EQ(rt::MemAvail(), 64);
                  EXPECT_EQ(rt::MaxAvail(), 64);
                  // Six-byte list nodes, as the EMS handle list keeps them: each takes two 4-byte units.
                  void* nodes[8];
                  for (void*& n : nodes) {
                    EXPECT_GE(rt::MaxAvail(), 6);
                    n = rt::GetMem(6);
                    if (n == nullptr) return 1;
                    EXPECT_TRUE(platform::HasFarAddress(n));  // inside the program's data segment
                  }
                  EXPECT_EQ(rt::MemAvail(), 0);
                  EXPECT_EQ(rt::GetMem(6), nullptr);
                  EXPECT_EQ(rt::GetMem(0), nullptr);
                  // Give back every other one: 32 bytes free but only 8 in one piece.
                  for (int i = 0; i < 8; i += 2) rt::FreeMem(nodes[i], 6);
                  EXPECT_EQ(rt::MemAvail(), 32);
                  EXPECT_EQ(rt::MaxAvail(), 8);
                  EXPECT_EQ(rt::GetMem(12), nullptr);
                  // The rest, out of order: neighbours merge back into one block.
                  for (int i : {5, 1, 7, 3}) rt::FreeMem(nodes[i], 6);
                  EXPECT_EQ(rt::MemAvail(), 64);
                  EXPECT_EQ(rt::MaxAvail(), 64);
                  uint8_t* whole = static_cast<uint8_t*>(rt::GetMem(64));
                  if (whole == nullptr) return 1;
                  for (int i = 0; i < 64; ++i) EXPECT_EQ(whole[i], 0) << i;  // blocks come zeroed
                  return 0;
                },
                launch)
                .code,
            0);

  Launch none;
  none.footprint.heapBytes = 0;
  RunBody(
      [] {
        EXPECT_EQ(rt::MemAvail(), 0);
        EXPECT_EQ(rt::GetMem(1), nullptr);
        return 0;
      },
      none);
}

TEST(Heap, BadPointersEndWithRunTimeError204) {
  struct Case {
    const char* name;
    std::function<void(uint8_t* block)> free;
  };
  const Case cases[] = {
      {"twice",
       [](uint8_t* b) {
         rt::FreeMem(b, 8);
         rt::FreeMem(b, 8);
       }},
      {"overlapping free space",
       [](uint8_t* b) {
         rt::FreeMem(b, 8);
         rt::FreeMem(b + 4, 4);
       }},
      {"misaligned", [](uint8_t* b) { rt::FreeMem(b + 1, 4); }},
      {"outside the heap",
       [](uint8_t*) {
         static uint8_t host[8];
         rt::FreeMem(host, 8);
       }},
      {"past its end", [](uint8_t* b) { rt::FreeMem(b, 2000); }},
  };
  for (const Case& c : cases) {
    Outcome r = RunBody([&c] {
      uint8_t* block = static_cast<uint8_t*>(rt::GetMem(8));
      c.free(block);
      return 0;
    });
    EXPECT_EQ(r.code, 204) << c.name;
    EXPECT_EQ(r.console, "Runtime error 204\r\n") << c.name;
  }
}

}  // namespace
}  // namespace kirvel::test
