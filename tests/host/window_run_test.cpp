// A program run through the command line in a window (SDL's dummy video driver): closing the
// window ends it through its exit procedures, and the WAV being recorded is complete.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "pc/host/host_main.h"
#include "platform/runtime/console.h"
#include "platform/runtime/runtime.h"
#include "tests/support/temp_dir.h"

namespace kirvel::test {
namespace {

namespace fs = std::filesystem;

fs::path g_marker;
void MarkExit() { std::ofstream(g_marker) << "exit procedures ran\n"; }

// The program: an exit procedure, then a key wait that only the window can end. A host thread
// closes the window once it is open, as a person would.
int WaitForTheWindow() {
  platform::runtime::AddExitProc(MarkExit);
  std::thread([] {
    while (SDL_WasInit(SDL_INIT_VIDEO) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&e);
    e.type = SDL_QUIT;  // SDL sends both for the last window
    SDL_PushEvent(&e);
  }).detach();
  for (;;) platform::runtime::ReadKey();
}
const platform::ProgramInfo kProgram{"WINDOWED", &WaitForTheWindow, nullptr, 64, {4096, 4096, 1024}};

uint32_t Le32(const std::string& d, size_t at) {
  return static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8 |
         static_cast<uint8_t>(d[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3])) << 24;
}

TEST(WindowRun, ClosingTheWindowEndsTheProgramCleanly) {
  TempDir temp("window-run");
  fs::path dir = temp.dir(), wav = dir / "out.wav";
  g_marker = dir / "marker";
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::freopen("/dev/null", "rb", stdin);
    std::freopen((dir / "stdout").c_str(), "wb", stdout);
    std::freopen((dir / "stderr").c_str(), "wb", stderr);
    std::string w = wav.string();
    const char* argv[] = {"windowed",  "--video", "sdl",   "--audio", "none", "--fast",
                          "--seconds", "60",      "--wav", w.c_str(), nullptr};
    int code = pc::HostMain(10, const_cast<char**>(argv), kProgram);
    std::fflush(nullptr);
    std::_Exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255) << "ended by the run time's Ctrl-Break";
  EXPECT_TRUE(fs::exists(g_marker)) << "exit procedures";
  std::ifstream in(wav, std::ios::binary);
  std::string d((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(d.size(), 44u);
  EXPECT_EQ(d.substr(0, 4), "RIFF");
  EXPECT_EQ(Le32(d, 4), d.size() - 8) << "the WAV was completed";
  EXPECT_EQ(d.substr(36, 4), "data");
  uint32_t data = Le32(d, 40);
  EXPECT_EQ(data + (data & 1), d.size() - 44) << "the data chunk, padded to an even length";
}

}  // namespace
}  // namespace kirvel::test
