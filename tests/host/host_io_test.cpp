#include "pc/host/host_io.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "pc/core/machine.h"
#include "pc/host/host_loop.h"
#include "pc/host/screen.h"
#include "pc/host/terminal_input.h"
#include "pc/host/window.h"
#include "tests/support/temp_dir.h"

namespace kirvel::test {
namespace {

constexpr uint64_t kMs = pc::kMillisecond;

// The machine with its host loop and the host glue hooked in, as the command line does it.
struct HostRun {
  explicit HostRun(pc::HostIoOptions options) : loop(m, nullptr, options.paced), io(std::move(options)) {}
  bool Start(std::string* error) {
    if (!io.Start(m, error)) return false;
    loop.AddTicker([this](uint64_t t) { io.Service(t); });
    if (io.PacesToAudio()) loop.SetPacer([this](uint64_t t) { io.Pace(t); });
    loop.SetWaiter([this](int ms) { io.Wait(ms); });
    m.SetHost(&loop, pc::HostLoop::kTickNs);
    return true;
  }
  pc::Machine m;
  pc::HostLoop loop;
  pc::HostIo io;
};

// A file in a folder of this test program's own, removed at its exit.
std::string TempPath(const char* name) {
  static const TempDir dir("kirvel-host");
  return dir.Path(name);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// A card stand-in: from `fromNs` to `toNs` it plays 10 ms chunks of 22050 Hz 8-bit mono, each
// delivered at the virtual time it ends, with a level that follows the chunk's number.
void ScheduleSound(pc::Machine& m, pc::AudioSink& sink, uint64_t fromNs, uint64_t toNs) {
  for (uint64_t t = fromNs; t < toNs; t += 10 * kMs) {
    m.clock().Schedule(t + 10 * kMs, [&sink, t] {
      std::vector<uint8_t> chunk(220, static_cast<uint8_t>(0x80 + t / kMs % 64));
      sink.Play(t, {22050, 1, 8, false}, chunk.data(), chunk.size());
    });
  }
}

TEST(HostIo, FastRunRecordsTheSameWavEveryTime) {
  std::vector<uint8_t> runs[2];
  for (auto& file : runs) {
    std::string path = TempPath("kirvel_host_io.wav");
    pc::HostIoOptions options;
    options.video = pc::VideoChoice::kNone;
    options.paced = false;
    options.wavPath = path;
    HostRun run(options);
    std::string error;
    ASSERT_TRUE(run.Start(&error)) << error;
    ScheduleSound(run.m, run.io, 200 * kMs, 700 * kMs);
    run.m.AdvanceTo(1000 * kMs);
    ASSERT_TRUE(run.io.Finish(&error)) << error;
    file = ReadFile(path);
    std::filesystem::remove(path);
  }
  EXPECT_EQ(runs[0], runs[1]);
  ASSERT_EQ(runs[0].size(), 44u + 22050) << "a second of 22050 Hz 8-bit mono";
  EXPECT_EQ(runs[0][44 + 4409], 0x80) << "silence before the sound";
  EXPECT_EQ(runs[0][44 + 4410], 0x80 + 200 % 64);
  EXPECT_EQ(runs[0][44 + 4410 + 220], 0x80 + 210 % 64);
  EXPECT_EQ(runs[0][44 + 15435], 0x80) << "silence after it";
}

// The WAV keeps the card's digital stream; with wavAnalog it takes the analog stage's output
// instead (the stage hands 16-bit sound to AnalogInput), and the digital stream is left out.
TEST(HostIo, WavRecordsTheDigitalStreamUnlessAskedForTheAnalogOne) {
  for (bool analog : {false, true}) {
    std::string path = TempPath("kirvel_host_io_analog.wav");
    pc::HostIoOptions options;
    options.video = pc::VideoChoice::kNone;
    options.paced = false;
    options.wavPath = path;
    options.wavAnalog = analog;
    HostRun run(options);
    std::string error;
    ASSERT_TRUE(run.Start(&error)) << error;
    ScheduleSound(run.m, run.io, 0, 100 * kMs);
    run.m.clock().Schedule(10 * kMs, [&run] {
      std::vector<uint8_t> chunk(2 * 441, 0x12);  // 10 ms of 1212h at 44100 Hz
      run.io.AnalogInput()->Play(0, {44100, 1, 16, true}, chunk.data(), 441);
    });
    run.m.AdvanceTo(100 * kMs);
    ASSERT_TRUE(run.io.Finish(&error)) << error;
    const std::vector<uint8_t> file = ReadFile(path);
    std::filesystem::remove(path);
    ASSERT_GT(file.size(), 46u);
    const int bits = file[34];
    if (analog) {
      EXPECT_EQ(bits, 16);
      EXPECT_EQ(file[44], 0x12);
      EXPECT_EQ(file[45], 0x12);
      EXPECT_EQ(file[44 + 2 * 441], 0x00) << "silence after the analog sound: no digital one";
    } else {
      EXPECT_EQ(bits, 8);
      EXPECT_EQ(file[44], 0x80 + 0);
      EXPECT_EQ(std::count(file.begin() + 44, file.end(), 0x12), 0) << "no analog sound";
    }
  }
}

std::vector<uint32_t> DecodePng(const std::string& path, int& w, int& h) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  std::vector<uint32_t> pixels;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return pixels;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr);
  w = static_cast<int>(image.width);
  h = static_cast<int>(image.height);
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    pixels.push_back(uint32_t{rgb[i]} << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
  return pixels;
}

// Files that cannot be written are refused before the run (the command line ends with exit
// code 2), and nothing is made on the way.
TEST(HostIo, UnwritableFilesAreRefusedAtTheStart) {
  const std::string missing = TempPath("kirvel-no-such-folder") + "/shot.png";
  for (bool wav : {false, true}) {
    pc::HostIoOptions options;
    options.video = pc::VideoChoice::kNone;
    options.paced = false;
    options.status = nullptr;
    if (wav) {
      options.wavPath = TempPath("kirvel-no-such-folder") + "/out.wav";
      options.screenshots.push_back({TempPath("kirvel_fine.png"), std::nullopt});
    } else {
      options.screenshots.push_back({missing, std::nullopt});
    }
    HostRun run(options);
    std::string error;
    EXPECT_FALSE(run.Start(&error));
    EXPECT_NE(error.find("kirvel-no-such-folder/"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    ASSERT_TRUE(run.io.Finish(&error));  // nothing to complete
    EXPECT_FALSE(std::filesystem::exists(TempPath("kirvel_fine.png")));
  }
  // A folder named as the screenshot file (writable, but no file can be made there).
  pc::HostIoOptions options;
  options.video = pc::VideoChoice::kNone;
  options.paced = false;
  options.status = nullptr;
  options.screenshots.push_back({std::filesystem::temp_directory_path().string(), std::nullopt});
  HostRun run(options);
  std::string error;
  EXPECT_FALSE(run.Start(&error));
  EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
  // A file where its folder should be: refused here too, not only when the picture is taken.
  const std::string file = TempPath("kirvel_plain_file");
  std::ofstream(file) << "x";
  pc::HostIoOptions under = options;
  under.screenshots = {{file + "/shot.png", std::nullopt}};
  HostRun beneath(under);
  EXPECT_FALSE(beneath.Start(&error));
  EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
  std::filesystem::remove(file);
}

// The progress line of an unpaced run is drawn only while the program's output stands at the start
// of a line, never over a prompt written without a line end, and it makes way for the program's
// next output.
TEST(HostIo, ProgressLineNeverOverAPrompt) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  FILE* status = fdopen(slave, "w");
  bool atLineStart = false;
  pc::HostIoOptions options;
  options.video = pc::VideoChoice::kNone;
  options.paced = false;
  options.status = status;
  options.atLineStart = [&] { return atLineStart; };
  HostRun run(options);
  std::string error;
  ASSERT_TRUE(run.Start(&error)) << error;
  auto drain = [&] {
    std::string got;
    char buf[512];
    for (pollfd p{master, POLLIN, 0}; poll(&p, 1, 50) > 0;) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the line shows after a second
  run.m.AdvanceTo(100 * kMs);
  EXPECT_EQ(drain().find("emulated"), std::string::npos) << "drawn over a prompt";
  atLineStart = true;
  run.m.AdvanceTo(200 * kMs);
  EXPECT_NE(drain().find("s emulated"), std::string::npos);
  run.io.BeforeProgramOutput();
  EXPECT_EQ(drain(), "\r\x1b[K") << "erased before the program writes";
  ASSERT_TRUE(run.io.Finish(&error)) << error;
  std::fclose(status);
  close(master);
}

// While a host program (MORELLA's shell) runs, the music's ticks leave the terminal's input to
// it: a key typed meanwhile is the shell's (were it read from the background, the player would be
// stopped by the terminal); after the shell, keys reach the program again.
TEST(HostIo, TerminalInputIsTheChildsWhileItRuns) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const int savedStdin = dup(0);
  ASSERT_EQ(dup2(slave, 0), 0);
  {
    pc::Machine m;
    pc::TerminalInput input(m.keyboard(), false);
    ASSERT_EQ(input.mode(), pc::TerminalInput::Mode::kTerminal);
    input.Suspend();  // the terminal in its own mode: the shell reads whole lines
    ASSERT_EQ(write(master, "x\n", 2), 2);
    input.Poll(0);
    input.Poll(30);
    EXPECT_FALSE(m.keyboard().HasKey()) << "a key of the shell was taken";
    pollfd p{0, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1) << "the key is no longer there for the shell";
    char line[2] = {};
    EXPECT_EQ(read(0, line, 2), 2);
    input.Resume();
    ASSERT_EQ(write(master, "y", 1), 1);
    input.Poll(200);
    EXPECT_TRUE(m.keyboard().HasKey());
  }
  dup2(savedStdin, 0);
  close(savedStdin);
  close(slave);
  close(master);
}

TEST(HostIo, ScreenshotsAtTheirTimeAndAtTheEnd) {
  std::string early = TempPath("kirvel_shot_early.png"), late = TempPath("kirvel_shot_end.png"),
              beyond = TempPath("kirvel_shot_beyond.png");
  pc::HostIoOptions options;
  options.video = pc::VideoChoice::kNone;
  options.paced = false;
  options.screenshots = {{early, 300 * kMs}, {late, std::nullopt}, {beyond, 5000 * kMs}};
  FILE* status = std::tmpfile();
  options.status = status;
  HostRun run(options);
  pc::Machine& m = run.m;
  m.vga().SetMode(0x13);
  m.memory().Fill(0xA0000, 0x01, 64000);  // blue
  m.clock().Schedule(500 * kMs, [&m] {
    m.vga().SetMode(0x03);
    m.memory().Write16(0xB8000, 0x4FDB);  // a white full block on red, top left
  });
  std::string error;
  ASSERT_TRUE(run.Start(&error)) << error;
  m.AdvanceTo(1000 * kMs);
  ASSERT_TRUE(run.io.Finish(&error)) << error;

  int w = 0, h = 0;
  auto first = DecodePng(early, w, h);
  ASSERT_EQ(w, 336);
  ASSERT_EQ(h, 210);
  EXPECT_EQ(first[100 * 336 + 100], 0x0000AAu);
  EXPECT_EQ(first[0], 0x000000u) << "border";
  auto last = DecodePng(late, w, h);
  ASSERT_EQ(w, 672);
  ASSERT_EQ(h, 420);
  EXPECT_EQ(last[(10 + 3) * 672 + 16 + 3], 0xFFFFFFu);
  EXPECT_EQ(DecodePng(beyond, w, h), last) << "a time after the end: taken at the end";
  std::rewind(status);
  char note[256] = {};
  ASSERT_NE(std::fgets(note, sizeof note, status), nullptr);
  EXPECT_NE(std::string(note).find("before the screenshot's time"), std::string::npos) << note;
  std::fclose(status);
  for (const auto& p : {early, late, beyond}) std::filesystem::remove(p);
}

// SDL's dummy drivers stand in for a display and a sound card.
class HostIoSdl : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  void TearDown() override {
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
  }
  static void PushQuit() {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
  }
};

TEST_F(HostIoSdl, WindowKeysReachTheKeyboard) {
  pc::HostIoOptions options;
  options.video = pc::VideoChoice::kSdl;
  options.paced = false;
  HostRun run(options);
  pc::Machine& m = run.m;
  std::string error;
  ASSERT_TRUE(run.Start(&error)) << error;
  EXPECT_TRUE(m.keyboard().LiveSource());
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  SDL_PushEvent(&e);
  // The window is pumped every few milliseconds of wall time.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  for (uint64_t t = kMs; !m.keyboard().HasKey() && std::chrono::steady_clock::now() < until; t += kMs)
    m.AdvanceTo(t);
  ASSERT_TRUE(m.keyboard().HasKey());
  EXPECT_EQ(m.keyboard().Pop(), (pc::KeyEvent{0x01, 0x1B}));
  ASSERT_TRUE(run.io.Finish(&error)) << error;
}

int g_breaks = 0;

TEST_F(HostIoSdl, ClosingTheWindowIsCtrlBreak) {
  struct Case {
    bool programEnds;  // the program's 23h routine ends it, or returns and would carry on
    int expectedCode;
  } cases[] = {{true, 7}, {false, 130}};
  for (const Case& c : cases) {
    pc::ClearBreakRequest();
    pc::HostIoOptions options;
    options.video = pc::VideoChoice::kSdl;
    options.paced = false;
    HostRun run(options);
    pc::Machine& m = run.m;
    g_breaks = 0;
    bool ends = c.programEnds;
    m.SetVector(0x23, m.AddRomRoutine([ends](platform::Registers&) {
      ++g_breaks;
      if (ends) throw pc::ProgramExit{7};
    }));
    std::string error;
    ASSERT_TRUE(run.Start(&error)) << error;
    PushQuit();
    int code = -1;
    try {
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      for (uint64_t t = kMs; std::chrono::steady_clock::now() < until; t += kMs) m.AdvanceTo(t);
    } catch (const pc::ProgramExit& e) {
      code = e.code;
    } catch (const pc::MachineStop& e) {
      code = e.code;
    }
    EXPECT_EQ(code, c.expectedCode);
    EXPECT_EQ(g_breaks, 1);
    EXPECT_FALSE(pc::BreakRequested());
    ASSERT_TRUE(run.io.Finish(&error)) << error;
  }
}

TEST_F(HostIoSdl, PacedToTheAudioDeviceOrTheWallClock) {
  for (pc::AudioChoice audio : {pc::AudioChoice::kSdl, pc::AudioChoice::kNone}) {
    pc::HostIoOptions options;
    options.video = pc::VideoChoice::kNone;
    options.audio = audio;
    HostRun run(options);
    pc::Machine& m = run.m;
    pc::HostIo& io = run.io;
    std::string error;
    ASSERT_TRUE(run.Start(&error)) << error;
    EXPECT_EQ(io.PacesToAudio(), audio == pc::AudioChoice::kSdl);
    ScheduleSound(m, io, 0, 300 * kMs);
    auto start = std::chrono::steady_clock::now();
    m.AdvanceTo(300 * kMs);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // 300 ms of virtual time, less the lead; a busy host can only make it slower.
    EXPECT_GE(ms, 300.0 - (io.PacesToAudio() ? 30.0 : 0.0) - 10.0);
    EXPECT_LE(ms, 450.0);
    ASSERT_TRUE(io.Finish(&error)) << error;
  }
}

}  // namespace
}  // namespace kirvel::test
