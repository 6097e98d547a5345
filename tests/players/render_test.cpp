// The players as a user runs them (build/bin/veldra, build/bin/morella): the same fast run twice
// gives the same WAV bytes, the demo module's first 30 seconds match their golden checksum, and
// MORELLA runs a real shell on a terminal while the music goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/players/support.h"
#include "tests/support/golden.h"
#include "tests/support/temp_dir.h"

namespace kirvel::test {
namespace {

namespace fs = std::filesystem;

const std::string kBin = KIRVEL_BIN_DIR;
const std::string kDemo = KIRVEL_DEMO_MODULE;
const fs::path kGolden = fs::path(KIRVEL_SOURCE_DIR) / "tests/players/golden/copper-sky-30s.txt";

class Render : public ::testing::Test {
 protected:
  // Runs a program with its output on files; returns the exit code.
  int Run(const std::string& program, const std::vector<std::string>& args) {
    std::string cmd = kBin + "/" + program;
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " >" + dir_.Path("out") + " 2>" + dir_.Path("err") + " </dev/null";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir dir_{"kirvel-players"};
};

std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Wav {
  uint32_t rate = 0;
  uint16_t channels = 0, bits = 0;
  std::vector<uint8_t> data;
};

Wav ParseWav(const std::vector<uint8_t>& f) {
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(f[at] | f[at + 1] << 8); };
  auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | u16(at + 2) << 16); };
  Wav w;
  if (f.size() < 12 || std::string(f.begin(), f.begin() + 4) != "RIFF") return w;
  for (size_t at = 12; at + 8 <= f.size();) {
    std::string id(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at) + 4);
    uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      w.channels = u16(at + 10);
      w.rate = u32(at + 12);
      w.bits = u16(at + 22);
    } else if (id == "data") {
      size_t end = std::min(f.size(), at + 8 + size);
      w.data.assign(f.begin() + static_cast<long>(at) + 8, f.begin() + static_cast<long>(end));
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

uint64_t Fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

TEST_F(Render, SameFastRunSameBytes) {
  // Through the prompt, the scope and the stop, twice.
  std::vector<std::vector<uint8_t>> wavs;
  for (const char* name : {"a.wav", "b.wav"}) {
    fs::path wav = dir_.dir() / name;
    ASSERT_EQ(Run("veldra", {"--fast", "--audio", "none", "--video", "none", "--wav", wav.string(), "--keys",
                             "2s:space 3.5s:esc", kDemo}),
              0);
    wavs.push_back(ReadFile(wav));
  }
  ASSERT_GT(wavs[0].size(), 45454u * 2 * 3);
  EXPECT_TRUE(wavs[0] == wavs[1]) << "two runs differ";
}

TEST_F(Render, DemoModuleFirst30SecondsMatchTheGolden) {
  // Regenerate on purpose only: KIRVEL_UPDATE_GOLDEN=1 writes the checksum of this run.
  fs::path wav = dir_.dir() / "demo.wav";
  ASSERT_EQ(Run("veldra", {"--fast", "--audio", "none", "--video", "none", "--wav", wav.string(), "--keys",
                           "30s:esc 30.01s:esc", kDemo}),
            0);
  Wav w = ParseWav(ReadFile(wav));
  ASSERT_EQ(w.rate, 45454u);
  ASSERT_EQ(w.channels, 2);
  ASSERT_EQ(w.bits, 8);
  const size_t bytes = 30u * w.rate * w.channels;
  ASSERT_GE(w.data.size(), bytes);
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(Fnv1a(w.data.data(), bytes)));
  EXPECT_TRUE(MatchesGolden(kGolden, std::string(text) + "\n"))
      << "the demo module renders differently; if that is meant, regenerate with KIRVEL_UPDATE_GOLDEN=1 and "
         "check the sound";
}

// Commands piped into MORELLA reach its shell whole: the loader's look for a waiting Esc takes no
// byte of them.
TEST_F(Render, MorellaFromAPipeGivesTheShellEveryByte) {
  const std::string cmd = "printf 'echo one two three\\nexit\\n' | " + kBin +
                          "/morella --fast --audio none --video none --env COMSPEC=/bin/sh '" + kDemo +
                          "' >" + dir_.Path("out") + " 2>" + dir_.Path("err");
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<uint8_t> out = ReadFile(dir_.dir() / "out"), err = ReadFile(dir_.dir() / "err");
  const std::string text(out.begin(), out.end()), errors(err.begin(), err.end());
  EXPECT_NE(text.find("... \r\none two three\nDOSerror :0"), std::string::npos) << text;
  EXPECT_EQ(errors.find("not found"), std::string::npos) << errors;
}

// MORELLA's recording holds the music for the whole run, at the music's own layout: its length
// is the run's, and from the music's first sound on it equals VELDRA's recording of the module.
TEST_F(Render, MorellaWavHoldsTheMusicOfTheWholeRun) {
  const std::string shell = dir_.Script("shell", "sleep 30");
  fs::path morella = dir_.dir() / "morella.wav", veldra = dir_.dir() / "veldra.wav";
  EXPECT_EQ(Run("morella", {"--fast", "--audio", "none", "--video", "none", "--seconds", "3", "--env",
                            "COMSPEC=" + shell, "--wav", morella.string(), kDemo}),
            124);
  ASSERT_EQ(Run("veldra", {"--fast", "--audio", "none", "--video", "none", "--wav", veldra.string(), "--keys",
                           "4s:esc 4.01s:esc", kDemo}),
            0);
  Wav m = ParseWav(ReadFile(morella)), v = ParseWav(ReadFile(veldra));
  EXPECT_EQ(m.rate, 45454u);
  EXPECT_EQ(m.channels, 2);
  EXPECT_EQ(m.bits, 8);
  EXPECT_EQ(m.data.size(), 3u * 45454 * 2) << "three seconds";
  // VELDRA's first tenth of a second of music, found in MORELLA's recording.
  size_t first = 0;
  while (first < v.data.size() && v.data[first] == 0x80) ++first;
  first &= ~static_cast<size_t>(1);
  ASSERT_LT(first + 9090, v.data.size());
  auto at = std::search(m.data.begin(), m.data.end(), v.data.begin() + static_cast<long>(first),
                        v.data.begin() + static_cast<long>(first + 9090));
  ASSERT_NE(at, m.data.end()) << "the music is not in MORELLA's recording";
  const size_t from = static_cast<size_t>(at - m.data.begin());
  EXPECT_GT(from, 45454u / 10) << "the detection came first";
  const size_t n = std::min(m.data.size() - from, v.data.size() - first);
  EXPECT_GT(n, 2u * 45454 * 2) << "more than two seconds of music";
  EXPECT_TRUE(std::equal(m.data.begin() + static_cast<long>(from),
                         m.data.begin() + static_cast<long>(from + n),
                         v.data.begin() + static_cast<long>(first)))
      << "the music differs from VELDRA's";
}

// Reads from the terminal until `what` shows up (true) or the time is up.
bool ReadUntil(int fd, std::string& all, const std::string& what, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  size_t from = all.size();
  while (std::chrono::steady_clock::now() < end) {
    if (all.find(what, from) != std::string::npos) return true;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return all.find(what, from) != std::string::npos;
      all.append(buf, static_cast<size_t>(n));
    }
  }
  return all.find(what, from) != std::string::npos;
}

TEST_F(Render, MorellaRunsARealShellOnTheTerminal) {
  fs::path wav = dir_.dir() / "morella.wav";
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  tcgetattr(slave, &before);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(master);
    login_tty(slave);
    setenv("SHELL", "/bin/sh", 1);
    setenv("ENV", "/dev/null", 1);
    std::string program = kBin + "/morella";
    // The prompt through the DOS environment, which wins over the host's default for the shell.
    execl(program.c_str(), program.c_str(), "--fast", "--audio", "none", "--video", "text", "--env",
          "PS1=PROMPT$ ", "--wav", wav.c_str(), kDemo.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string all;
  ASSERT_TRUE(ReadUntil(master, all, "PROMPT$ ", 20)) << all;
  auto shellStart = std::chrono::steady_clock::now();
  // MORELLA's screen is on the terminal before the shell writes its prompt under it.
  EXPECT_LT(all.find("Return to player and stop playing with 'EXIT' ..."), all.find("PROMPT$ ")) << all;
  // The shell has the terminal in its normal mode: line editing and echo.
  std::string cmd = "stty -a\n";
  ASSERT_EQ(write(master, cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
  ASSERT_TRUE(ReadUntil(master, all, "PROMPT$ ", 10)) << all;
  size_t at = all.find("stty -a");
  std::string settings = all.substr(at);
  EXPECT_NE(settings.find(" icanon"), std::string::npos) << settings;
  EXPECT_EQ(settings.find("-icanon"), std::string::npos) << settings;
  EXPECT_EQ(settings.find("-echo "), std::string::npos) << settings;
  usleep(500000);
  // Nothing but the shell wrote to the terminal meanwhile: no screen redraw, no progress line.
  EXPECT_EQ(all.substr(all.find("PROMPT$ ")).find('\x1b'), std::string::npos)
      << all.substr(all.find("PROMPT$ "));
  cmd = "exit\n";
  ASSERT_EQ(write(master, cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
  double shellSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - shellStart).count();
  EXPECT_TRUE(ReadUntil(master, all, "COMMAND.COM)", 10)) << all;
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  termios after{};
  tcgetattr(slave, &after);
  close(slave);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(all.find("DOSerror :0 (if 8 -> not enough memory for COMMAND.COM)"), std::string::npos) << all;
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal's modes are given back";
  // With --fast the machine still follows the wall clock while the shell runs: the music lasted
  // as long as the shell did.
  Wav w = ParseWav(ReadFile(wav));
  ASSERT_GT(w.rate, 0u);
  double played = static_cast<double>(w.data.size()) / (w.rate * w.channels * (w.bits / 8));
  EXPECT_GE(played, shellSeconds * 0.9) << "shell ran " << shellSeconds << " s";
}

}  // namespace
}  // namespace kirvel::test
