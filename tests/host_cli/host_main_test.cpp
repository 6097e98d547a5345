// The whole executable path: HostMain in a child process with its standard streams on files, as a
// user runs a program, with a small test program built on the run time.
#include "pc/host/host_main.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "pc/host/options.h"
#include "platform/bios.h"
#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/port.h"
#include "platform/runtime/runtime.h"
#include "tests/support/temp_dir.h"

namespace kirvel::test {
namespace {

namespace fs = std::filesystem;
namespace rt = platform::runtime;

std::function<int()> g_body;
int BodyMain() { return g_body(); }
const platform::ProgramInfo kTestProgram{"TESTPROG", &BodyMain, nullptr, 64, {4096, 4096, 1024}};

struct HostRun {
  int code = -1;
  std::string out, err;
  double seconds = 0;
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostMainTest : public ::testing::Test {
 protected:
  static constexpr int kClosed = -2;  // as `stdoutFd`: standard output closed (`>&-`)

  // Runs the program with `args` in a child process whose standard input is a file holding
  // `input`. `whileRunning` runs in the parent with the child's pid and its stdout file.
  HostRun Host(std::vector<std::string> args, std::function<int()> body, const std::string& input = "",
               std::function<void(pid_t, const fs::path&)> whileRunning = {}, int stdinFd = -1,
               int stdoutFd = -1, bool controllingTerminal = false) {
    fs::path in = dir_ / "stdin", out = dir_ / "stdout", err = dir_ / "stderr";
    std::ofstream(in, std::ios::binary) << input;
    args.insert(args.begin(), "testprog");
    auto start = std::chrono::steady_clock::now();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      // A group of its own whose parent (this test) is in the same session: stop signals reach
      // it even where the test itself runs in an orphaned group (a CI job), which discards them.
      // `controllingTerminal`: a session of its own with standard input (a terminal) as its
      // controlling terminal, as a login shell would have it, so that a shell it starts has job
      // control.
      if (controllingTerminal) {
        setsid();
        ioctl(stdinFd, TIOCSCTTY, 0);
      } else {
        setpgid(0, 0);
      }
      if (stdinFd >= 0) {
        dup2(stdinFd, 0);
      } else {
        std::freopen(in.c_str(), "rb", stdin);
      }
      if (stdoutFd == kClosed) {
        close(1);
      } else if (stdoutFd >= 0) {
        dup2(stdoutFd, 1);
      } else {
        std::freopen(out.c_str(), "wb", stdout);
      }
      std::freopen(err.c_str(), "wb", stderr);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      g_body = std::move(body);
      int code = pc::HostMain(static_cast<int>(args.size()), argv.data(), kTestProgram, needs_);
      std::fflush(nullptr);
      std::_Exit(code);
    }
    if (whileRunning) whileRunning(pid, out);
    int status = 0;
    waitpid(pid, &status, 0);
    HostRun r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
  }

  TempDir temp_{"host-cli"};
  fs::path dir_ = temp_.dir();
  pc::HostNeeds needs_;  // what the program declares in its build
};

int WriteCp437() {
  rt::Write("\xDC\xDB\xDF \x82");
  rt::SetConsoleHandle(2);
  rt::Write("\xB0");
  return 0;
}

TEST_F(HostMainTest, ConsoleMirrorShowsCp437AsUtf8OrPassesTheBytes) {
  struct Case {
    const char* mirror;
    std::string out, err;
  };
  const Case cases[] = {
      {"--mirror=raw", "\xDC\xDB\xDF \x82", "\xB0"},
      {"--mirror=auto", "\xDC\xDB\xDF \x82", "\xB0"},  // files, not terminals: the bytes
      {"--mirror=utf8", "\u2584\u2588\u2580 \u00E9", "\u2591"},
      {"--mirror=none", "", ""},
  };
  for (const Case& c : cases) {
    HostRun r = Host({"--fast", c.mirror}, WriteCp437);
    EXPECT_EQ(r.code, 0) << c.mirror << r.err;
    EXPECT_EQ(r.out, c.out) << c.mirror;
    EXPECT_EQ(r.err, c.err) << c.mirror;
  }
}

TEST_F(HostMainTest, TimeLimitEndsWith124) {
  HostRun r = Host({"--fast", "--seconds", "0.5"}, []() -> int {
    for (;;) platform::DelayMs(100);
  });
  EXPECT_EQ(r.code, 124);
  EXPECT_NE(r.err.find("time limit"), std::string::npos) << r.err;
}

TEST_F(HostMainTest, PacedRunsKeepToTheWallClockUnpacedDoNot) {
  auto sleeper = []() -> int {
    for (;;) platform::DelayMs(10);
  };
  HostRun paced = Host({"--seconds", "0.3"}, sleeper);
  EXPECT_EQ(paced.code, 124);
  EXPECT_GE(paced.seconds, 0.28);
  HostRun fast = Host({"--fast", "--seconds", "30"}, sleeper);
  EXPECT_EQ(fast.code, 124);
  EXPECT_LT(fast.seconds, 5.0);  // 30 virtual seconds, unpaced
  // A program declared unpaced (one that plays no sound) runs so without --fast.
  needs_.paced = false;
  HostRun silent = Host({"--seconds", "30"}, sleeper);
  EXPECT_EQ(silent.code, 124);
  EXPECT_LT(silent.seconds, 5.0);
}

TEST_F(HostMainTest, KeyWaitWithNoSourceEndsWith125) {
  HostRun r = Host({"--fast"}, [] {
    rt::Write("Overwrite ? (Y/N) ");
    return static_cast<int>(rt::ReadKey());
  });
  EXPECT_EQ(r.code, 125);
  EXPECT_EQ(r.out, "Overwrite ? (Y/N) ");
  EXPECT_NE(r.err.find("key"), std::string::npos) << r.err;
  // Standard input that cannot be read (a directory) is no source either: the wait once spun on.
  const int folder = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  HostRun unreadable = Host(
      {"--fast"}, [] { return static_cast<int>(rt::ReadKey()); }, "", {}, folder);
  close(folder);
  EXPECT_EQ(unreadable.code, 125);
  EXPECT_LT(unreadable.seconds, 5.0);
}

TEST_F(HostMainTest, StandardInputGivesOneKeyPerByteThenEnds) {
  auto echoKeys = []() -> int {
    for (;;) rt::WriteChar(rt::ReadKey());
  };
  HostRun r = Host({"--fast"}, echoKeys, "yN\n");
  EXPECT_EQ(r.out, "yN\r");  // the line end answers as Enter
  EXPECT_EQ(r.code, 125);    // then the source is gone
}

// Bytes from a pipe go only to blocking reads: a program that looks for a waiting key (the
// loader's Esc check) takes none, and what it has not read reaches a program it starts.
TEST_F(HostMainTest, PipedBytesGoOnlyToBlockingReadsAndOnToAChild) {
  auto pollThenRead = []() -> int {
    int seen = 0;
    for (int i = 0; i < 50; ++i) {
      if (rt::KeyPressed()) ++seen;
      platform::DelayMs(2);
    }
    rt::WriteUInt(static_cast<uint32_t>(seen));
    rt::Write("|");
    rt::WriteChar(rt::ReadKey());
    std::fflush(stdout);
    rt::SwapVectors();
    bool started = dos::Execute("/bin/cat", "");
    rt::SwapVectors();
    return started ? 0 : 1;
  };
  HostRun r = Host({"--fast"}, pollThenRead, "echo hi\nexit\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "0|echo hi\nexit\n") << "polls took nothing, the read one byte, the child the rest";
}

// A program that does nothing but look for a key (VELDRA's oscilloscope) gets the pipe's next byte
// after a second of looking.
TEST_F(HostMainTest, APipeAlsoEndsALongSpellOfLookingForAKey) {
  HostRun r = Host(
      {"--fast", "--seconds", "30"},
      []() -> int {
        uint32_t polls = 0;
        while (!rt::KeyPressed()) {
          ++polls;
          platform::DelayMs(10);
        }
        rt::WriteChar(rt::ReadKey());
        return polls >= 100 && polls < 200 ? 0 : 1;  // about a second of looking
      },
      "z");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "z");
}

// A shell started by the program knows it runs under it; a DOS variable of the name wins.
// A run that ends while a child runs (--seconds) ends the child, also one that ignores SIGTERM
// as an interactive shell does: MORELLA's run with its shell once waited for it for ever.
TEST_F(HostMainTest, TheEndOfARunEndsAChildThatIgnoresSigterm) {
  HostRun r = Host({"--fast", "--seconds", "0.5"}, []() -> int {
    rt::SwapVectors();
    dos::Execute("/bin/sh", "-c \"trap '' TERM; while :; do sleep 0.05; done\"");
    return 0;
  });
  EXPECT_EQ(r.code, 124) << r.err;
  EXPECT_LT(r.seconds, 5.0);
}

// A DOS read that waits on the host (a named pipe whose writer sends nothing, a terminal given as
// the file) ends when Ctrl-C asks for a break, with what it got: the break then reaches the
// program. It waited on, and only a third Ctrl-C ended the process.
TEST_F(HostMainTest, CtrlCEndsAReadThatWaits) {
  const fs::path pipe = dir_ / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  const int writer = open(pipe.c_str(), O_RDWR);  // holds the pipe open and writes nothing yet
  ASSERT_GE(writer, 0);
  HostRun r = Host(
      {"--fast", "--video", "none"},
      [&pipe, writer]() -> int {
        close(writer);  // the parent's copy alone keeps the pipe's writing end
        uint16_t handle = 0, got = 0;
        if (!dos::Open(pipe.c_str(), dos::kRead, handle)) return 9;
        rt::Write("ready ");
        std::fflush(stdout);
        uint8_t bytes[16];
        dos::Read(handle, bytes, sizeof bytes, got);
        rt::Write("got ");
        rt::WriteUInt(got);
        return 0;
      },
      "",
      [&](pid_t pid, const fs::path& out) {
        for (int i = 0; i < 500 && ReadAll(out).find("ready") == std::string::npos; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, SIGINT);
        for (int i = 0; i < 300 && ReadAll(out).find("got") == std::string::npos; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(write(writer, "late", 4), 4);  // what ends the read otherwise
        close(writer);
      });
  EXPECT_NE(r.out.find("ready got 0"), std::string::npos) << r.out << r.err;
}

TEST_F(HostMainTest, AChildSeesWhichProgramStartedIt) {
  auto runShell = []() -> int {
    rt::SwapVectors();
    bool started = dos::Execute("/bin/sh", "-c \"echo $KIRVEL_SHELL:$PS1\"");
    rt::SwapVectors();
    return started ? 0 : 1;
  };
  HostRun r = Host({"--fast"}, runShell);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "TESTPROG:[TESTPROG] $\n");
  HostRun own = Host({"--fast", "--env", "PS1=mine>"}, runShell);
  EXPECT_EQ(own.out, "TESTPROG:mine>\n");
}

TEST_F(HostMainTest, ScriptedKeysArriveAtTheirVirtualTimes) {
  HostRun r = Host({"--fast", "--keys", "2.5s:enter 1s:x"}, [] {
    char first = rt::ReadKey();
    uint32_t t1 = bios::TickCount();
    char second = rt::ReadKey();
    uint32_t t2 = bios::TickCount();
    rt::WriteChar(first);
    rt::WriteUInt(t1);
    rt::Write(" ");
    rt::WriteUInt(t2);
    return second;
  });
  EXPECT_EQ(r.code, 13);
  EXPECT_EQ(r.out, "x18 45");  // 18.2 ticks a second
}

TEST_F(HostMainTest, EnvironmentDefaultsAndEdits) {
  auto show = [] {
    char buf[64];
    for (const char* name : {"BLASTER", "COMSPEC", "FOO"}) {
      rt::Write(rt::GetEnv(name, buf, sizeof buf) ? buf : "-");
      rt::Write("|");
    }
    return 0;
  };
  setenv("SHELL", "/bin/testshell", 1);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{}, "A220 I7 D1 H5 T6|/bin/testshell|-|"},
      {{"--card", "sbpro:240:5:3", "--env", "foo=bar"}, "A240 I5 D3 T4|/bin/testshell|bar|"},
      {{"--card", "none", "--env", "COMSPEC"}, "-|-|-|"},
      {{"--card", "sb1", "--env", "BLASTER=A260"}, "A260|/bin/testshell|-|"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--fast");
    HostRun r = Host(args, show);
    EXPECT_EQ(r.out, c.out) << r.err;
  }
}

TEST_F(HostMainTest, DosCommandLineAfterTheHostOptions) {
  auto params = [] {
    char buf[130];
    for (uint8_t i = 1; i <= rt::ParamCount(); ++i) {
      rt::ParamStr(i, buf, sizeof buf);
      rt::Write(buf);
      rt::Write("|");
    }
    return rt::ParamCount();
  };
  HostRun r = Host({"--fast", "--", "--x", "song.s3m"}, params);
  EXPECT_EQ(r.out, "--x|song.s3m|");
  EXPECT_EQ(r.code, 2);
  HostRun bad = Host({"--ems", "7", "song.s3m"}, params);
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("--ems"), std::string::npos);
}

// A host file whose name has letters beyond ASCII opens by the name the program is given.
TEST_F(HostMainTest, AFileNamedBeyondAsciiOpensByItsName) {
  const fs::path file = dir_ / "t\u00F6n.voc";
  std::ofstream(file) << "x";
  HostRun r = Host({"--fast", file.string()}, [] {
    char name[130];
    rt::ParamStr(1, name, sizeof name);
    uint16_t handle = 0;
    if (!dos::Open(name, dos::kRead, handle)) return 1;
    dos::Close(handle);
    return 0;
  });
  EXPECT_EQ(r.code, 0) << r.err;
}

// The host's own answers: help and version on standard output, each error as one line and the
// hint on standard error, from the common command line and the general parser alike.
TEST_F(HostMainTest, HostOptionMessagesGoToTheirStreams) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;  // exact, or (ending in "...") the start
  };
  const std::string hint = "Run 'testprog --help' for the options.\n";
  const Case cases[] = {
      {{"--ems", "7", "song.s3m"},
       2,
       "",
       "testprog: --ems: expected KB of expanded memory from 0 (no manager) to 32768, in 16 KB pages; got "
       "'7'\n" +
           hint},
      {{"--fast", "--frob", "x"}, 2, "", "testprog: no such host option: --frob\n" + hint},
      {{"--wav", "a.wav", "--wav", "b.wav"},
       2,
       "",
       "testprog: --wav: At Most 1 required but received 2\n" + hint},
      {{"--trace-ports", (dir_ / "no/such/dir").string()},
       2,
       "",
       "testprog: --trace-ports: cannot write '..."},
      {{"--help"},
       0,
       "TESTPROG on the emulated PC\nUsage: testprog [HOST OPTIONS] [--] [DOS COMMAND LINE]\n...",
       ""},
      {{"--fast", "--version"}, 0, pc::VersionLine(kTestProgram, "testprog") + "\n", ""},
  };
  auto matches = [](const std::string& got, const std::string& want) {
    const size_t dots =
        want.size() >= 3 && want.compare(want.size() - 3, 3, "...") == 0 ? want.size() - 3 : 0;
    return dots > 0 ? got.compare(0, dots, want, 0, dots) == 0 : got == want;
  };
  for (const Case& c : cases) {
    HostRun r = Host(c.args, [] { return 0; });
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_TRUE(matches(r.out, c.out)) << c.args[0] << ": " << r.out;
    EXPECT_TRUE(matches(r.err, c.err)) << c.args[0] << ": " << r.err;
  }
}

TEST_F(HostMainTest, TracePortsWritesEveryAccess) {
  fs::path trace = dir_ / "ports.txt";
  HostRun r = Host({"--fast", "--card", "none", "--trace-ports", trace.string()}, [] {
    platform::Out8(0x300, 0x5A);
    return platform::In8(0x301) == 0xFF ? 0 : 1;
  });
  EXPECT_EQ(r.code, 0);
  std::string log = ReadAll(trace);
  EXPECT_NE(log.find(" out 0300 5A\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" in  0301 FF\n"), std::string::npos) << log;
  HostRun unwritable = Host({"--trace-ports", (dir_ / "no/such/dir").string()}, [] { return 0; });
  EXPECT_EQ(unwritable.code, 2);
  // A trace that does not reach its file (a full disk) fails the run, as a WAV file does.
  HostRun full = Host({"--fast", "--card", "none", "--trace-ports", "/dev/full"}, [] {
    platform::Out8(0x300, 0x5A);
    return 0;
  });
  EXPECT_EQ(full.code, 1);
  EXPECT_EQ(full.err, "testprog: /dev/full: No space left on device\n");
}

// Output that does not reach standard output (a full disk) is said, and a run that would end with
// 0 ends with 1: help and version as well as the console's mirror.
TEST_F(HostMainTest, StandardOutputThatFailsFailsTheRun) {
  struct Case {
    std::vector<std::string> args;
    int body;  // the program's exit code
    int code;
  };
  const Case cases[] = {
      {{"--version"}, 0, 1}, {{"--fast", "--version"}, 0, 1},        {{"--help"}, 0, 1}, {{"--fast"}, 0, 1},
      {{"--fast"}, 3, 3},    {{"--fast", "--mirror", "none"}, 0, 0},
  };
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  for (const Case& c : cases) {
    HostRun r = Host(
        c.args,
        [&c] {
          rt::WriteLn("hello");
          return c.body;
        },
        "", {}, -1, full);
    EXPECT_EQ(r.code, c.code) << c.args.back();
    EXPECT_EQ(r.err, c.code == 0 ? "" : "testprog: standard output: No space left on device\n")
        << c.args.back();
  }
  close(full);
}

// With standard output closed, the files the run opens do not take its place: the console's text
// once went into the WAV file and the trace.
TEST_F(HostMainTest, ClosedStandardOutputLeavesTheRunsFilesAlone) {
  const fs::path wav = dir_ / "run.wav", trace = dir_ / "ports.txt";
  HostRun r = Host(
      {"--fast", "--card", "none", "--wav", wav.string(), "--trace-ports", trace.string()},
      [] {
        rt::WriteLn("hello");
        platform::Out8(0x300, 0x5A);
        return 0;
      },
      "", {}, -1, kClosed);
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string wavBytes = ReadAll(wav), traceText = ReadAll(trace);
  ASSERT_GE(wavBytes.size(), 44u);
  EXPECT_EQ(wavBytes.compare(36, 4, "data"), 0);
  EXPECT_EQ(wavBytes.find("hello"), std::string::npos);
  EXPECT_EQ(traceText.find("hello"), std::string::npos);
  EXPECT_NE(traceText.find(" out 0300 5A\n"), std::string::npos) << traceText;
}

// Ctrl-C reaches the program as a Ctrl-Break: it ends through its exit procedures.
void SayBye() { rt::Write("bye"); }
TEST_F(HostMainTest, InterruptEndsTheProgramThroughItsExitProcedures) {
  // Unpaced, a millisecond's delay costs some 20 ns: the limit is far enough off that the signal
  // comes first however late the poll below sees "ready" (600 s were run out within 10 ms).
  HostRun r = Host(
      {"--fast", "--seconds", "100000"},
      []() -> int {
        rt::AddExitProc(SayBye);
        rt::Write("ready ");
        std::fflush(stdout);
        for (;;) platform::DelayMs(1);
      },
      "",
      [](pid_t pid, const fs::path& out) {
        for (int i = 0; i < 500 && ReadAll(out).find("ready") == std::string::npos; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGINT);
      });
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.out, "ready bye");
}

// SIGTERM and SIGHUP (`timeout`, a closed terminal) end the run with its WAV file completed, then
// the process by the signal; the WAV header once kept the sizes of an empty file.
TEST_F(HostMainTest, TerminationCompletesTheRecording) {
  for (int sig : {SIGTERM, SIGHUP}) {
    const fs::path wav = dir_ / "run.wav";
    HostRun r = Host(
        {"--fast", "--card", "none", "--seconds", "100000", "--wav", wav.string()},
        []() -> int {
          rt::Write("ready ");
          std::fflush(stdout);
          for (;;) platform::DelayMs(1);
        },
        "",
        [sig](pid_t pid, const fs::path& out) {
          for (int i = 0; i < 500 && ReadAll(out).find("ready") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          kill(pid, sig);
          kill(pid, sig);  // as `timeout` sends it: to the program, then to its process group
        });
    EXPECT_EQ(r.code, 128 + sig);
    const std::string bytes = ReadAll(wav);
    ASSERT_GT(bytes.size(), 44u) << sig;
    const auto field = [&bytes](size_t at) {
      return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) |
                                   static_cast<uint8_t>(bytes[at + 1]) << 8 |
                                   static_cast<uint8_t>(bytes[at + 2]) << 16 |
                                   static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
    };
    EXPECT_EQ(44 + field(40) + (field(40) & 1), bytes.size()) << sig;  // the data and its pad byte
    EXPECT_EQ(field(4) + 8, bytes.size()) << sig;
  }

  // Standard output's reader gone (`| head`): the same, and no word about it.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const fs::path wav = dir_ / "piped.wav";
  HostRun piped = Host(
      {"--fast", "--card", "none", "--seconds", "100000", "--wav", wav.string()},
      []() -> int {
        for (;;) {
          rt::WriteLn("line");
          platform::DelayMs(1);
        }
      },
      "", {}, -1, ends[1]);
  close(ends[1]);
  EXPECT_EQ(piped.code, 128 + SIGPIPE);
  EXPECT_EQ(piped.err, "");
  const std::string bytes = ReadAll(wav);
  ASSERT_GT(bytes.size(), 44u);
  EXPECT_EQ(bytes.compare(36, 4, "data"), 0);
  EXPECT_NE(bytes.compare(40, 4, std::string(4, '\0')), 0);  // the data's size is written
}

// On a terminal: raw keys (escape sequences decoded, nothing echoed) while the program runs, and
// the terminal's own mode back afterwards, also when a signal ends the process.
class TerminalTest : public HostMainTest {
 protected:
  void SetUp() override {
    HostMainTest::SetUp();
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    ASSERT_NE(before_.c_lflag & ICANON, 0u);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
    HostMainTest::TearDown();
  }
  static bool WaitFor(const fs::path& out, const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (ReadAll(out).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool SameMode() {
    termios now{};
    tcgetattr(slave_, &now);
    return now.c_lflag == before_.c_lflag && now.c_iflag == before_.c_iflag;
  }
  int master_ = -1, slave_ = -1;
  termios before_{};
};

int ReadTwoKeysAfterReady() {
  rt::Write("ready ");
  std::fflush(stdout);
  char a = rt::ReadKey();
  char b = rt::ReadKey();
  char c = rt::ReadKey();
  rt::WriteUInt(static_cast<uint8_t>(a));
  rt::Write(",");
  rt::WriteUInt(static_cast<uint8_t>(b));
  rt::Write(",");
  rt::WriteChar(c);
  return 0;
}

TEST_F(TerminalTest, RawKeysWhileRunningThenTheTerminalAsItWas) {
  bool rawWhileRunning = false;
  HostRun r = Host(
      {}, ReadTwoKeysAfterReady, "",
      [&](pid_t, const fs::path& out) {
        ASSERT_TRUE(WaitFor(out, "ready"));
        termios now{};
        tcgetattr(slave_, &now);
        rawWhileRunning = (now.c_lflag & (ICANON | ECHO)) == 0;
        ASSERT_EQ(write(master_, "\x1b[Aq", 4), 4);  // the up arrow, then q
      },
      slave_);
  EXPECT_TRUE(rawWhileRunning);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "ready 0,72,q");
  EXPECT_TRUE(SameMode());
}

// With a window open the terminal still gives keys, raw: nothing typed there is echoed or left
// for the shell.
TEST_F(TerminalTest, KeysFromTheTerminalAlsoWhileAWindowIsOpen) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  bool rawWhileRunning = false;
  HostRun r = Host(
      {"--fast", "--seconds", "20", "--video", "sdl", "--audio", "none"}, ReadTwoKeysAfterReady, "",
      [&](pid_t, const fs::path& out) {
        ASSERT_TRUE(WaitFor(out, "ready"));
        termios now{};
        tcgetattr(slave_, &now);
        rawWhileRunning = (now.c_lflag & (ICANON | ECHO)) == 0;
        ASSERT_EQ(write(master_, "\x1b[Aq", 4), 4);
      },
      slave_);
  unsetenv("SDL_VIDEODRIVER");
  EXPECT_TRUE(rawWhileRunning);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "ready 0,72,q");
  EXPECT_TRUE(SameMode());
}

TEST_F(TerminalTest, ModeComesBackWhenASignalEndsTheProcess) {
  HostRun r = Host(
      {}, ReadTwoKeysAfterReady, "",
      [&](pid_t pid, const fs::path& out) {
        ASSERT_TRUE(WaitFor(out, "ready"));
        kill(pid, SIGTERM);
      },
      slave_);
  EXPECT_EQ(r.code, 128 + SIGTERM);
  EXPECT_TRUE(SameMode());
}

// A signal that ends the process while the text screen shows a picture (the cursor hidden, the
// colours set) leaves the terminal with its cursor and colours reset, and its mode as it was.
TEST_F(TerminalTest, ASignalDuringTheTextScreenResetsCursorAndColours) {
  std::string seen;
  HostRun r = Host(
      {"--video", "text"},
      []() -> int {
        bios::SetVideoMode(0x13);
        return ReadTwoKeysAfterReady();
      },
      "",
      [&](pid_t pid, const fs::path&) {
        auto readFor = [&](int ms) {
          char buf[4096];
          for (pollfd p{master_, POLLIN, 0}; poll(&p, 1, ms) > 0;) {
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
          }
        };
        for (int i = 0; i < 50 && seen.find("\x1b[?25l") == std::string::npos; ++i) readFor(20);
        kill(pid, SIGTERM);
        readFor(200);
      },
      slave_, slave_);
  EXPECT_EQ(r.code, 128 + SIGTERM);
  const size_t hidden = seen.find("\x1b[?25l");
  ASSERT_NE(hidden, std::string::npos) << "the picture hides the cursor";
  EXPECT_NE(seen.find("\x1b[0m\x1b[?25h", hidden), std::string::npos) << "and the end shows it again";
  EXPECT_TRUE(SameMode());
}

TEST_F(TerminalTest, CtrlCOnTheTerminalIsABreak) {
  HostRun r = Host(
      {},
      []() -> int {
        rt::AddExitProc(SayBye);
        return ReadTwoKeysAfterReady();
      },
      "",
      [&](pid_t pid, const fs::path& out) {
        ASSERT_TRUE(WaitFor(out, "ready"));
        kill(pid, SIGINT);
      },
      slave_);
  // In a key wait the break comes as the BIOS gives it: the wait ends and the run time halts.
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.out, "ready ^C\r\nbye");
  EXPECT_TRUE(SameMode());
}

// A program that waits for keys through the BIOS alone and takes the break's 0000h key as any
// other (as eight of the demos do) never stops for Ctrl-C: the host says so once, and a second
// Ctrl-C ends the run with the terminal as it was.
TEST_F(TerminalTest, CtrlCThatTheProgramIgnoresIsExplainedThenASecondEndsTheRun) {
  HostRun r = Host(
      {"--fast", "--video", "none"},
      []() -> int {
        rt::AddExitProc(SayBye);
        rt::Write("ready ");
        std::fflush(stdout);
        for (;;) bios::ReadKey();
      },
      "",
      [&](pid_t pid, const fs::path& out) {
        ASSERT_TRUE(WaitFor(out, "ready"));
        kill(pid, SIGINT);
        ASSERT_TRUE(WaitFor(dir_ / "stderr", "Ctrl-Break"));
        kill(pid, SIGINT);
      },
      slave_);
  EXPECT_EQ(r.code, 130);
  EXPECT_EQ(r.err,
            "testprog: the program does not check for Ctrl-Break; press Ctrl-C again to end it\n"
            "testprog: interrupted\n");
  EXPECT_EQ(r.out, "ready ") << "the program's exit procedures do not run";
  EXPECT_TRUE(SameMode());
}

TEST_F(TerminalTest, SuspendedWithItsOwnModeRawAgainAfterwards) {
  bool ownWhileStopped = false, rawAfter = false;
  HostRun r = Host(
      {}, ReadTwoKeysAfterReady, "",
      [&](pid_t pid, const fs::path& out) {
        ASSERT_TRUE(WaitFor(out, "ready"));
        kill(pid, SIGTSTP);  // Ctrl-Z
        int status = 0;
        waitpid(pid, &status, WUNTRACED);
        ASSERT_TRUE(WIFSTOPPED(status));
        ownWhileStopped = SameMode();
        kill(pid, SIGCONT);
        for (int i = 0; i < 200 && !rawAfter; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          termios now{};
          tcgetattr(slave_, &now);
          rawAfter = (now.c_lflag & ICANON) == 0;
        }
        ASSERT_EQ(write(master_, "abc", 3), 3);
      },
      slave_);
  EXPECT_TRUE(ownWhileStopped);
  EXPECT_TRUE(rawAfter);
  EXPECT_EQ(r.out, "ready 97,98,c");
  EXPECT_TRUE(SameMode());
}

// A host child started by the DOS program (MORELLA's shell) gets the terminal in its own mode.
TEST_F(TerminalTest, ChildProcessesGetTheTerminalInItsOwnMode) {
  HostRun r = Host(
      {"--fast"},
      []() -> int {
        rt::SwapVectors();
        bool started = dos::Execute("/bin/stty", "-a");
        rt::SwapVectors();
        rt::Write(started ? "|started " : "|failed ");
        return rt::ReadKey();  // raw again: the key comes without a line end
      },
      "",
      [&](pid_t, const fs::path& out) {
        ASSERT_TRUE(WaitFor(out, "|started"));
        ASSERT_EQ(write(master_, "k", 1), 1);
      },
      slave_);
  EXPECT_EQ(r.code, 'k') << r.err;
  EXPECT_NE(r.out.find(" icanon"), std::string::npos) << r.out;  // stty saw the cooked mode
  EXPECT_EQ(r.out.find("-icanon"), std::string::npos);
  EXPECT_TRUE(SameMode());
}

// A run that ends while a job-control shell runs a command in the terminal's foreground (a group
// of its own) ends that command too: the shell's own end left it running.
TEST_F(TerminalTest, TheEndOfARunEndsTheShellsForegroundJob) {
  const fs::path jobPid = dir_ / "job.pid";
  HostRun r = Host(
      {"--fast", "--seconds", "2", "--video", "none"},
      []() -> int {
        rt::SwapVectors();
        dos::Execute("/bin/sh", "-i");
        return 0;
      },
      "",
      [&](pid_t, const fs::path&) {
        const std::string command = "sh -c 'echo $$ > " + jobPid.string() + "; exec sleep 30'\n";
        ASSERT_TRUE(WaitFor(dir_ / "stderr", "$ ")) << "the shell's prompt";
        ASSERT_EQ(write(master_, command.data(), command.size()), static_cast<ssize_t>(command.size()));
      },
      slave_, -1, true);
  EXPECT_EQ(r.code, 124) << r.err;
  const pid_t job = static_cast<pid_t>(std::atoi(ReadAll(jobPid).c_str()));
  ASSERT_GT(job, 0) << "the shell ran the command";
  auto running = [job] {
    if (kill(job, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(job) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return state != "Z";  // ended, not yet reaped
  };
  bool ended = false;
  for (int i = 0; i < 300 && !(ended = !running()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!ended) kill(job, SIGKILL);
  EXPECT_TRUE(ended) << "the shell's command still runs after the run's end";
  EXPECT_TRUE(SameMode());
}

// Each stream is judged on its own: a terminal gets UTF-8, a file next to it the bytes.
TEST_F(TerminalTest, MirrorDecidesPerStream) {
  HostRun r = Host({"--fast", "--video", "none"}, WriteCp437, "", {}, -1, slave_);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "\xB0");  // a file: raw
  std::string screen;
  char buf[256];
  pollfd p{master_, POLLIN, 0};
  while (poll(&p, 1, 100) > 0) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) break;
    screen.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(screen.find("\u2584\u2588\u2580 \u00E9"), std::string::npos) << screen;
}

}  // namespace
}  // namespace kirvel::test
