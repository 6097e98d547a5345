// VELDRA and MORELLA from start-up to exit where the library stops them: the banner alone, no
// BLASTER variable, no card, an old processor, too little memory.
#include <gtest/gtest.h>

#include <string>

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

// A directory holding SONG.S3M, a small module named "song".
class SongDir : public TempDir {
 public:
  SongDir() : TempDir("kirvel-players") {
    s3m::Module m(4);
    m.name = "song";
    m.orders = {0, 255};
    m.patterns.resize(1);
    m.patterns[0].Put(0, 0, s3m::Note(4, 0), 1);
    s3m::Instrument in;
    in.data.assign(200, 0x90);
    m.instruments = {in};
    WriteModule(m, "SONG.S3M");
  }
};

const char kLoaded[] = " 'song' loaded ... (was saved with ST3.20)\r\n";

TEST(Players, WithoutAParameterOnlyTheBanner) {
  for (auto [info, name] : {std::pair{&kVeldraProgram, "VELDRA"}, {&kMorellaProgram, "MORELLA"}}) {
    Pc pc({.card = "sb16"});
    auto out = pc.Run(*info);
    EXPECT_EQ(out.exitCode, 0) << name;
    EXPECT_EQ(out.console, Banner(name)) << name;
  }
}

TEST(Players, VeldraWithoutBlaster) {
  SongDir dir;
  Pc pc({.card = "sb16", .blaster = "", .hostDirectory = dir.path()});
  auto out = pc.Run(kVeldraProgram, "SONG");
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.console,
            Banner("VELDRA") + "\r\n" + kLoaded + " Blaster enviroment not found sorry ... \r\n");
}

TEST(Players, MorellaWithoutCard) {
  SongDir dir;
  Pc pc({.hostDirectory = dir.path()});
  auto out = pc.Run(kMorellaProgram, "SONG");
  EXPECT_EQ(out.exitCode, 0);
  std::string lines = " Now locating DSP-Adresse :\r\n\r\n";
  for (const char* port : {"0210", "0220", "0230", "0240", "0250", "0260", "0270", "0280"})
    lines += std::string(" Trying ") + port + " .... not succesfull \r\n";
  EXPECT_EQ(out.console, Banner("MORELLA") + "\r\n" + kLoaded + lines + " Can't locate DSP-addresse ! \r\n" +
                             " SoundBlaster not found sorry ... \r\n");
}

TEST(Players, MorellaFindsTheCard) {
  SongDir dir;
  Pc pc({.card = "sbpro:220:5:3", .hostDirectory = dir.path()});
  auto out = pc.Run(kMorellaProgram, "SONG");
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_NE(out.console.find(" Trying Channel 3 .... sucessful with Interrupt 13 - IRQ 5\r\n"),
            std::string::npos);
  EXPECT_EQ(out.console.find("not found"), std::string::npos);
}

TEST(Players, OldProcessorEndsSilently) {
  // The module loads; the buffers, which need a 386, are refused without a word.
  SongDir dir;
  Pc pc({.card = "sb16", .cpu = pc::CpuType::k286, .hostDirectory = dir.path()});
  auto out = pc.Run(kVeldraProgram, "SONG");
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.console, Banner("VELDRA") + "\r\n" + kLoaded);
}

TEST(Players, NoMemoryForTheInstrumentTable) {
  // Find the smallest conventional memory that still loads the program: there the library
  // cannot have its 8000 bytes.
  int code = -1;
  std::string console;
  for (uint32_t kb = 60; kb <= 200 && code != 1; ++kb) {
    Pc pc({.card = "sb16", .convKB = kb});
    auto out = pc.Run(kVeldraProgram, "SONG");
    if (out.exitCode == pc::kExitLoadFailed) continue;
    code = out.exitCode;
    console = out.console;
    EXPECT_EQ(pc.machine().vga().Mode(), 0x03);
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(console, " Hey Quorral needs some DOSmem (programmers info: lower PAS-heap !) \r\n");
}

}  // namespace
}  // namespace kirvel::test
