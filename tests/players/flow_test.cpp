// VELDRA and MORELLA from the command line to exit on the emulated PC: the console transcript,
// the sound the card puts out, the oscilloscope on the screen, the shell mode's outcomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/state.h"
#include "pc/core/audio.h"
#include "pc/core/machine.h"
#include "pc/devices/vga.h"
#include "platform/program.h"
#include "tests/players/support.h"
#include "tests/support/program_run.h"
#include "tests/support/s3m_writer.h"
#include "tests/support/temp_dir.h"

extern const platform::ProgramInfo kVeldraProgram;
extern const platform::ProgramInfo kMorellaProgram;

namespace kirvel::test {
namespace {

// A song of two looped tones, one on a left and one on a right channel, that plays forever.
s3m::Module Song(uint16_t tracker = 0x1320) {
  s3m::Module m(4);
  m.name = "two tones";
  m.tracker = tracker;
  m.orders = {0, 255};
  m.patterns.resize(1);
  m.patterns[0].Put(0, 0, s3m::Note(4, 0), 1, 50);
  m.patterns[0].Put(0, 1, s3m::Note(4, 7), 1, 40);
  s3m::Instrument tone;
  for (int i = 0; i < 64; ++i)
    tone.data.push_back(static_cast<uint8_t>(i < 32 ? 0x20 + 6 * i : 0xE0 - 6 * (i - 32)));
  tone.loop = true;
  tone.loopEnd = 64;
  m.instruments = {tone};
  return m;
}

TEST(Veldra, PlaysFromThePromptThroughTheScopeToTextMode) {
  TempDir dir("kirvel-players");
  dir.WriteModule(Song(), "SONG.S3M");
  // x and Esc as a terminal sends them: characters without scan codes.
  Pc pc({.card = "sb16",
         .hostDirectory = dir.path(),
         .keys = {{0.4, pc::KeyEvent{0, 'x'}}, {1.0, pc::KeyEvent{0, 0x1B}}},
         .recordAudio = true});
  pc::Machine& m = pc.machine();
  const platform::FarPtr systemVector = m.Vector(0x0F);
  std::vector<uint8_t> frame(64000);
  uint8_t modeDuringScope = 0;
  m.clock().Schedule(static_cast<uint64_t>(0.9 * pc::kSecond), [&] {
    m.memory().ReadBlock(0xA0000, frame.data(), 64000);
    modeDuringScope = m.vga().Mode();
  });

  auto out = pc.Run(kVeldraProgram, "SONG");
  EXPECT_EQ(out.exitCode, 0);
  ASSERT_GT(player::engine.blockLength, 0);
  EXPECT_EQ(out.console,
            Banner("VELDRA") + "\r\n 'two tones' loaded ... (was saved with ST3.20)\r\n" +
                "\r\n dmabuflength :" + std::to_string(player::engine.blockLength) + "\r\n" +
                "\r\n Stop playing and exit with <ESC> \r\npress any key to switch to oscillator ... \r\n");
  EXPECT_EQ(m.vga().Mode(), 0x03) << "text mode at the end";
  EXPECT_EQ(m.Vector(0x0F), systemVector) << "the card's vector is given back";

  // 8-bit stereo even on a card that could play 16-bit, from the start to the last key.
  const AudioRecorder& sound = pc.audio();
  ASSERT_EQ(sound.Formats().size(), 1u);
  EXPECT_EQ(sound.Formats()[0], (pc::AudioFormat{45454, 2, 8, false}));
  EXPECT_GE(sound.Frames(), 45454u * 80 / 100);
  const std::vector<uint8_t> bytes = sound.Bytes();
  uint8_t low = *std::min_element(bytes.begin(), bytes.end());
  uint8_t high = *std::max_element(bytes.begin(), bytes.end());
  EXPECT_GT(high - low, 40) << "the tones are heard";

  // The scope: both traces move within their bands, and the two playing channels have bars.
  ASSERT_EQ(modeDuringScope, 0x13);
  auto rowsWithTrace = [&](int top, int bottom) {
    std::set<int> rows;
    for (int y = top; y <= bottom; ++y) {
      for (int x = 0; x < 320; ++x) {
        if (frame[static_cast<size_t>(y * 320 + x)] == 14) rows.insert(y);
      }
    }
    return rows;
  };
  EXPECT_GE(rowsWithTrace(36, 99).size(), 4u) << "left trace";
  EXPECT_GE(rowsWithTrace(110, 173).size(), 4u) << "right trace";
  EXPECT_TRUE(rowsWithTrace(0, 35).empty());
  EXPECT_TRUE(rowsWithTrace(174, 199).empty());
  for (int ch = 0; ch < 4; ++ch) {
    uint8_t bottom = frame[static_cast<size_t>(170 * 320 + 10 + 15 * ch)];
    EXPECT_EQ(bottom, ch < 2 ? 7 : 1) << "bar of channel " << ch;
  }
}

TEST(Veldra, LoadReportAndModuleNames) {
  struct Case {
    const char* file;
    const char* name;  // as typed
    uint16_t tracker;
    const char* version;
  };
  const Case cases[] = {
      {"SONG.S3M", "SONG", 0x1320, "3.20"},      // the extension added
      {"SONG.S3M", "song.s3m", 0x1301, "3.01"},  // names in any case
      {"TUNE.MOD", "TUNE.MOD", 0x1300, "3.00"},  // a name that opens as given
  };
  for (const Case& c : cases) {
    TempDir dir("kirvel-players");
    dir.WriteModule(Song(c.tracker), c.file);
    Pc pc({.card = "sb16", .blaster = "", .hostDirectory = dir.path()});
    auto out = pc.Run(kVeldraProgram, std::string(c.name) + " ignored words");
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.console, Banner("VELDRA") + "\r\n 'two tones' loaded ... (was saved with ST" + c.version +
                               ")\r\n" + " Blaster enviroment not found sorry ... \r\n")
        << c.name;
  }
}

// Every way a module can fail to load ends with exit code 0 and, after the empty line (and the
// reader's own words, if any), one line that names the file LoadModule tried and the reason.
TEST(Players, LoadFailuresSayWhichFileAndWhy) {
  struct Case {
    const char* what;
    const char* program;  // VELDRA or MORELLA
    const char* commandLine;
    std::function<void(const TempDir&)> prepare;
    std::string said;  // after the banner's empty line
    uint32_t emsKB = 4096;
    const char* keys = "";
  };
  auto song = [](std::function<void(s3m::Module&)> edit) {
    return [edit](const TempDir& d) {
      s3m::Module m = Song();
      edit(m);
      d.WriteModule(m, "SONG.S3M");
    };
  };
  auto nothing = [](const TempDir&) {};
  const std::string kEscLines =
      " Somethings going wrong with loading ? Or why do you pressed <ESC> ?\r\n"
      " If loading error - please report me.\r\n";
  const Case cases[] = {
      {"missing (-4)", "VELDRA", "NOSUCH", nothing, " Module NOSUCH.S3M not found sorry ... \r\n"},
      {"missing, named with its extension", "MORELLA", "nosuch.s3m", nothing,
       " Module nosuch.s3m not found sorry ... \r\n"},
      {"in a missing folder", "VELDRA", "NODIR\\SONG", nothing,
       " Module NODIR\\SONG.S3M not found sorry ... \r\n"},
      {"a folder (-4)", "VELDRA", "SONG",
       [](const TempDir& d) { std::filesystem::create_directory(d.Path("SONG.S3M")); },
       " Module SONG.S3M cannot be opened sorry ... \r\n"},
      {"not an S3M (-2)", "MORELLA", "SONG.MOD",
       [](const TempDir& d) { d.Write("SONG.MOD", std::string(300, 'M')); },
       " Module SONG.MOD is not an S3M module sorry ... \r\n"},
      {"cut short in its samples (-3)", "VELDRA", "SONG",
       [](const TempDir& d) {
         s3m::Module m = Song();
         m.instruments[0].data.resize(6000, 0x80);
         m.instruments[0].loopEnd = 6000;
         d.WriteModule(m, "SONG.S3M");
         std::filesystem::resize_file(d.Path("SONG.S3M"),
                                      std::filesystem::file_size(d.Path("SONG.S3M")) - 1000);
       },
       "READER"},
      {"packed samples (-5)", "VELDRA", "SONG", song([](s3m::Module& m) { m.instruments[0].packing = 1; }),
       " Module SONG.S3M has packed samples, which cannot be played sorry ... \r\n"},
      {"no pattern in the order list (-10)", "MORELLA", "SONG", song([](s3m::Module& m) {
         m.orders = {254, 255};
       }),
       " Module SONG.S3M has no pattern in its order list sorry ... \r\n"},
      {"stopped with Esc (-11)", "VELDRA", "SONG", song([](s3m::Module&) {}),
       kEscLines + " Module SONG.S3M was not loaded: stopped with <ESC> \r\n", 4096, "\x1b"},
      {"a sample too long (-12)", "VELDRA", "SONG", song([](s3m::Module& m) {
         m.instruments[0].loop = false;
         m.instruments[0].length = 64512;
       }),
       " Module SONG.S3M has a sample longer than 64511 bytes sorry ... \r\n"},
      {"samples beyond conventional memory, no EMS (-1)", "MORELLA", "SONG", song([](s3m::Module& m) {
         s3m::Instrument big;
         big.data.assign(60000, 0x80);
         m.instruments.assign(10, big);
       }),
       " Module SONG.S3M does not fit in memory sorry ... \r\n", 0},
  };
  for (const Case& c : cases) {
    TempDir dir("kirvel-players");
    c.prepare(dir);
    Pc pc({.card = "sb16", .emsKB = c.emsKB, .hostDirectory = dir.path()});
    pc.Keys(c.keys);
    const bool veldra = std::string(c.program) == "VELDRA";
    auto out = pc.Run(veldra ? kVeldraProgram : kMorellaProgram, c.commandLine);
    EXPECT_EQ(out.exitCode, 0) << c.what;
    const std::string head = Banner(c.program) + "\r\n";
    ASSERT_EQ(out.console.substr(0, head.size()), head) << c.what;
    const std::string said = out.console.substr(head.size());
    if (c.said == "READER") {
      // The reader's message has no line end: the player's line starts on a line of its own.
      EXPECT_TRUE(said.starts_with(" Geeee ... (")) << said;
      EXPECT_TRUE(
          said.ends_with(")\r\n Module SONG.S3M is damaged (a read failed or the file ends early) "
                         "sorry ... \r\n"))
          << said;
    } else {
      EXPECT_EQ(said, c.said) << c.what;
    }
  }
}

TEST(Veldra, NoParameterWritesOnlyTheBanner) {
  Pc pc({.card = "sb16"});
  auto out = pc.Run(kVeldraProgram, "");
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.console, Banner("VELDRA"));
}

TEST(Morella, ShellOutcomes) {
  TempDir dir("kirvel-players");
  dir.WriteModule(Song(), "SONG.S3M");
  struct Case {
    const char* what;
    std::string comspec;
    int code;
  };
  const Case cases[] = {
      {"no COMSPEC", "", 2},
      {"COMSPEC names no file", dir.path() + "/nothing-here", 2},
      {"a short real program", dir.Script("short", "sleep 0.3"), 0},
  };
  for (const Case& c : cases) {
    Pc pc({.card = "sb16", .hostDirectory = dir.path(), .comspec = c.comspec, .recordAudio = true});
    const AudioRecorder& sound = pc.audio();
    const platform::FarPtr systemVector = pc.machine().Vector(0x0F);
    auto out = pc.Run(kMorellaProgram, "SONG");
    EXPECT_EQ(out.exitCode, 0) << c.what;
    const std::string head = Banner("MORELLA") + "\r\n 'two tones' loaded ... (was saved with ST3.20)\r\n";
    EXPECT_EQ(out.console.substr(0, head.size()), head) << c.what;
    EXPECT_NE(out.console.find(" Trying Channel 1 .... sucessful with Interrupt 15 - IRQ 7\r\n"),
              std::string::npos)
        << c.what;
    const std::string tail = ShellLines(c.code);
    ASSERT_GE(out.console.size(), tail.size());
    EXPECT_EQ(out.console.substr(out.console.size() - tail.size()), tail) << c.what;
    EXPECT_EQ(pc.machine().Vector(0x0F), systemVector) << c.what;
    // Detection's own short transfers come first; then the music, 8-bit.
    ASSERT_FALSE(sound.Formats().empty()) << c.what;
    EXPECT_EQ(sound.Formats().back(), (pc::AudioFormat{45454, 2, 8, false})) << c.what;
    if (c.code == 0) {
      EXPECT_GE(sound.Frames(), 45454u * 25 / 100) << "the music went on while the program ran";
    }
  }
}

TEST(Morella, ShellThatDoesNotFit) {
  // The least conventional memory with which MORELLA gets as far as its shell: the music's blocks
  // are taken, and the interpreter finds too little left.
  TempDir dir("kirvel-players");
  dir.WriteModule(Song(), "SONG.S3M");
  std::string shell = dir.Script("small", "exit 0");
  std::string console;
  for (uint32_t kb = 100; kb <= 640 && console.find("Return to player") == std::string::npos; kb += 2) {
    Pc pc({.card = "sb16", .convKB = kb, .hostDirectory = dir.path(), .comspec = shell});
    auto out = pc.Run(kMorellaProgram, "SONG");
    if (out.exitCode == pc::kExitLoadFailed) continue;
    EXPECT_EQ(out.exitCode, 0) << kb << " KB";
    console = out.console;
  }
  const std::string tail = ShellLines(8);
  ASSERT_GE(console.size(), tail.size());
  EXPECT_EQ(console.substr(console.size() - tail.size()), tail);
}

}  // namespace
}  // namespace kirvel::test
