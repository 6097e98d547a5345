// The host command line: splitting host options from the DOS command line, checking every value,
// and the card's BLASTER default.
#include "pc/host/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kirvel::test {
namespace {

const platform::ProgramInfo kProgram{"VELDRA", nullptr, nullptr, 0, {}};

struct Parsed {
  pc::ParseResult result;
  pc::HostOptions options;
  std::string out, err;
};

Parsed Parse(std::vector<std::string> args, pc::HostNeeds needs = {},
             pc::OptionReader reader = pc::OptionReader::kDirect) {
  args.insert(args.begin(), "veldra");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  Parsed p;
  std::ostringstream out, err;
  p.result = pc::ParseHostOptions(static_cast<int>(argv.size()), argv.data(), kProgram, p.options, out, err,
                                  needs, reader);
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(HostOptions, HostOptionsFirstThenTheDosCommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::string dos;
  };
  const Case cases[] = {
      {{}, ""},
      {{"song.s3m"}, "song.s3m"},
      {{"--fast", "--ems", "0", "song.s3m", "extra"}, "song.s3m extra"},
      {{"--fast", "song.s3m", "--fast"}, "song.s3m --fast"},  // after the first DOS word all is DOS
      {{"--ems=64", "--", "--not-an-option", "/I"}, "--not-an-option /I"},
      {{"/?"}, "/?"},
      {{"-x"}, "-x"},  // one dash is not a host option
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_TRUE(p.result.run) << p.err;
    EXPECT_EQ(p.options.dosCommandLine, c.dos);
  }
}

TEST(HostOptions, ValuesAreCheckedWithExitCode2) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // part of the error line
  };
  const Case cases[] = {
      {{"--ems", "abc"}, "--ems"},
      {{"--ems", "17"}, "16 KB pages"},
      {{"--ems", "65536"}, "--ems"},
      {{"--conv", "641"}, "--conv"},
      {{"--conv", "16"}, "--conv"},
      {{"--conv", "48"}, "from 64 to 640"},  // below 64 KB the PC would silently have 64
      {{"--cpu", "486"}, "286 or 386"},
      {{"--audio", "loud"}, "--audio"},
      {{"--video", "vga"}, "--video"},
      {{"--mirror", "ascii"}, "--mirror"},
      {{"--card", "gus"}, "--card"},
      {{"--card", "sb16:300"}, "port"},
      {{"--card", "sb16:225"}, "port"},
      {{"--card", "sb16:220:3"}, "IRQ"},
      {{"--card", "sb16:220:7:2"}, "8-bit DMA"},
      {{"--card", "sb16:220:7:1:4"}, "16-bit DMA"},
      {{"--card", "sb16:220:7:1:5:9"}, "too many fields"},
      {{"--card", "none:220"}, "'none'"},
      {{"--keys", "2:space"}, "unit"},
      {{"--keys", "2s:spacebar"}, "unknown key"},
      {{"--keys", "2s"}, "TIME:KEY"},
      {{"--seconds", "0"}, "--seconds"},
      {{"--seconds", "-1"}, "--seconds"},
      {{"--seconds", "x"}, "--seconds"},
      {{"--screenshot", "@3s"}, "--screenshot"},
      {{"--screenshot", "shot.png@3"}, "unit"},
      {{"--load-segment", "A000"}, "--load-segment"},
      {{"--load-segment", "12G4"}, "--load-segment"},
      {{"--env", "=x"}, "--env"},
      {{"--env", "MY VAR=1"}, "--env"},
      {{"--exec-kb", "700"}, "--exec-kb"},
      {{"--analog", "maybe"}, "on or off"},
      {{"--wav-analog"}, "--wav FILE"},
      {{"--frobnicate"}, "no such host option: --frobnicate"},
      {{"--fast", "--wavv=x.wav", "--screenshoot", "s.png"}, "no such host option: --wavv, --screenshoot"},
      {{"--fast=maybe"}, "--fast"},
      {{"--ems"}, "--ems"},                            // value missing
      {{"--wav", ""}, "--wav: expected a file name"},  // an empty word: no file would be written
      {{"--trace-ports", ""}, "--trace-ports: expected a file name"},
      {{"--screenshot", ""}, "--screenshot: expected a file name"},
      {{std::string(127, 'x')}, "at most 126"},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_FALSE(p.result.run) << c.args[0];
    EXPECT_EQ(p.result.exitCode, pc::kExitBadOption) << c.args[0];
    EXPECT_NE(p.err.find(c.message), std::string::npos) << c.args[0] << " -> " << p.err;
    EXPECT_NE(p.err.find("--help"), std::string::npos);  // the hint
  }
}

TEST(HostOptions, GoodValuesArrive) {
  Parsed p = Parse({"--card",
                    "sbpro:240:5:3",
                    "--ems",
                    "0",
                    "--conv",
                    "256",
                    "--cpu",
                    "286",
                    "--audio",
                    "none",
                    "--video=text",
                    "--wav",
                    "out.wav",
                    "--keys",
                    "2s:space 30s:esc",
                    "--fast",
                    "--seconds",
                    "1.5",
                    "--screenshot",
                    "shot.png@3s",
                    "--trace-ports",
                    "ports.txt",
                    "--load-segment",
                    "0x1FF0",
                    "--env",
                    "blaster=A220",
                    "--env",
                    "PATH",
                    "--env",
                    "X=a=b",
                    "--mirror",
                    "raw",
                    "--exec-kb",
                    "128",
                    "--analog",
                    "off",
                    "--wav-analog",
                    "song"});
  ASSERT_TRUE(p.result.run) << p.err;
  const pc::HostOptions& o = p.options;
  EXPECT_EQ(o.card, (pc::CardSpec{pc::CardSpec::kSbPro, 0x240, 5, 3, 5}));
  EXPECT_EQ(o.emsKB, 0u);
  EXPECT_EQ(o.convKB, 256u);
  EXPECT_EQ(o.cpu, pc::CpuType::k286);
  EXPECT_EQ(o.audio, pc::AudioChoice::kNone);
  EXPECT_EQ(o.video, pc::VideoChoice::kText);
  EXPECT_EQ(o.wavFile, "out.wav");
  ASSERT_EQ(o.keys.size(), 2u);
  EXPECT_TRUE(o.fast);
  EXPECT_EQ(o.timeLimitNs, 1500 * pc::kMillisecond);
  ASSERT_TRUE(o.screenshot);
  EXPECT_EQ(o.screenshot->file, "shot.png");
  EXPECT_EQ(o.screenshot->atNs, 3 * pc::kSecond);
  EXPECT_EQ(o.tracePortsFile, "ports.txt");
  EXPECT_EQ(o.loadSegment, 0x1FF0);
  using Edit = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(o.envEdits, (std::vector<Edit>{{"BLASTER", "A220"}, {"PATH", std::nullopt}, {"X", "a=b"}}));
  EXPECT_EQ(o.mirror, pc::MirrorChoice::kRaw);
  EXPECT_EQ(o.execKB, 128u);
  EXPECT_FALSE(o.analog);
  EXPECT_TRUE(o.wavAnalog);
  EXPECT_EQ(o.dosCommandLine, "song");

  Parsed d = Parse({});
  EXPECT_EQ(d.options.card, pc::CardSpec{});  // sb16:220:7:1:5
  EXPECT_EQ(d.options.emsKB, 4096u);
  EXPECT_FALSE(d.options.timeLimitNs);
  EXPECT_TRUE(d.options.analog);
  EXPECT_FALSE(d.options.wavAnalog);
  EXPECT_EQ(Parse({"--load-segment", "1000h"}).options.loadSegment, 0x1000);
  EXPECT_EQ(Parse({"--seconds", "250ms"}).options.timeLimitNs, 250 * pc::kMillisecond);
}

// The common command lines are read without the general parser; whatever the direct reader
// takes or leaves to the parser, the options, the messages and the exit code are the parser's.
TEST(HostOptions, TheDirectReaderAgreesWithTheParser) {
  const std::vector<std::string> cases[] = {
      {},
      {"song.s3m"},
      {"--fast", "--audio", "none", "--video", "none", "--mirror", "none", "--wav", "out.wav", "--keys",
       "0.15s:esc 0.151s:esc", "song.s3m"},
      {"--card=sbpro:240:5:3",
       "--ems=0",
       "--conv",
       "256",
       "--cpu=286",
       "--seconds",
       "1.5",
       "--screenshot",
       "shot.png@3s",
       "--trace-ports",
       "ports.txt",
       "--load-segment",
       "1FF0",
       "--exec-kb",
       "128",
       "--analog",
       "off",
       "--wav",
       "x.wav",
       "--wav-analog",
       "--",
       "--not-an-option"},
      {"--env", "blaster=A220", "--env=PATH", "--env", "X=a=b", "--env", "Y="},  // repeatable, in order
      {"--wav=a=b.wav", "--keys=2s:space"},  // a value holds '=' after the first
      {"--demo"},
      {"--demo", "song.s3m"},
      {"--ems", "17"},       // a bad value: the same check after either reader
      {"--fast", "--fast"},  // repeats
      {"--wav", "a.wav", "--wav", "b.wav"},
      {"--fast=true"},  // a flag with a value
      {"--fast=maybe"},
      {"--wav="},  // empty or missing values
      {"--card=", "sb1"},
      {"--wav", ""},
      {"--wav"},
      {"--env"},
      {"--keys", "-x"},  // a value that starts with a dash
      {"--wav", "--fast"},
      {"--frobnicate"},  // unknown options
      {"--Fast"},
      {"---x"},
      {"--wavv=x.wav", "--fast"},
      {"--help"},  // help and version anywhere
      {"--fast", "--help"},
      {"--version", "song"},
      {"--fast", "--version"},
  };
  for (const std::vector<std::string>& args : cases) {
    for (bool playsModules : {false, true}) {
      const pc::HostNeeds needs{true, playsModules};
      const Parsed direct = Parse(args, needs, pc::OptionReader::kDirect);
      const Parsed general = Parse(args, needs, pc::OptionReader::kGeneral);
      const std::string name =
          (args.empty() ? std::string("(none)") : args[0]) + (playsModules ? " (player)" : "");
      EXPECT_EQ(direct.result.run, general.result.run) << name;
      EXPECT_EQ(direct.result.exitCode, general.result.exitCode) << name;
      EXPECT_TRUE(direct.options == general.options) << name;
      EXPECT_EQ(direct.out, general.out) << name;
      EXPECT_EQ(direct.err, general.err) << name;
    }
  }
}

// Host paths on the DOS command line become DOS names before the program starts; DOS switches,
// relative names and paths that name nothing on the host stay as they are.
TEST(HostOptions, HostPathsBecomeDosNames) {
  const TempDir temp("kirvel-paths");
  const std::string dir = temp.path();
  std::string dos = "C:" + dir;
  for (char& c : dos) c = c == '/' ? '\\' : c;
  std::ofstream(dir + "/tone.voc") << "x";
  std::filesystem::create_directory(dir + "/sub");
  struct Case {
    std::string word, dosWord;
  };
  const Case cases[] = {
      {"/I", "/I"},  // switches
      {"/16", "/16"},
      {"/I/O", "/I/O"},          // two slashes, but no such host folder
      {"/tmp", "/tmp"},          // one slash: taken for a switch
      {"tone.voc", "tone.voc"},  // relative names: DOS finds them itself
      {"sub/x.raw", "sub/x.raw"},
      {dir + "/tone.voc", dos + "\\tone.voc"},         // an existing file
      {dir + "/TONE.RAW", dos + "\\TONE.RAW"},         // a new file in an existing folder
      {dir + "/sub", dos + "\\sub"},                   // an existing folder
      {dir + "/nosuch/x.voc", dir + "/nosuch/x.voc"},  // a missing folder: left to the program
      {dir + "/sub/", dir + "/sub/"},
  };
  for (const Case& c : cases) EXPECT_EQ(pc::DosWordForHostPath(c.word), c.dosWord) << c.word;

  Parsed p = Parse({"--fast", "/I", dir + "/tone.voc", "out"});
  EXPECT_TRUE(p.result.run) << p.err;
  EXPECT_EQ(p.options.dosCommandLine, "/I " + dos + "\\tone.voc out");
  // 126 characters still hold, counted after the translation, with a clear message.
  const std::string longName = dir + "/" + std::string(120 - dir.size(), 'n') + ".voc";
  std::ofstream(longName) << "x";
  ASSERT_LE(longName.size(), 126u);
  Parsed tooLong = Parse({longName, "/O"});
  EXPECT_FALSE(tooLong.result.run);
  EXPECT_EQ(tooLong.result.exitCode, 2);
  EXPECT_NE(tooLong.err.find("with its host paths as DOS names"), std::string::npos) << tooLong.err;

  // DOS splits its command line at blanks: a file name that holds one is said to, words that name
  // no file are not.
  std::ofstream(dir + "/my tone.voc") << "x";
  std::filesystem::create_directory(dir + "/my sub");
  Parsed blank = Parse({dir + "/my tone.voc", "not a file", dir + "/my sub/new.raw"});
  EXPECT_TRUE(blank.result.run) << blank.err;
  ASSERT_EQ(blank.options.notes.size(), 2u);
  EXPECT_NE(blank.options.notes[0].find("my tone.voc' holds a blank"), std::string::npos)
      << blank.options.notes[0];
  // A new file in such a folder too: the program would write another file than the one named.
  EXPECT_NE(blank.options.notes[1].find("my sub/new.raw' holds a blank"), std::string::npos)
      << blank.options.notes[1];
  EXPECT_TRUE(p.options.notes.empty());

  // Letters beyond ASCII reach the program in code page 437, the character set in which the DOS
  // services read names back; one that it lacks stays as it was and is said, for an existing file.
  std::ofstream(dir + "/t\u00F6n.voc") << "x";
  std::ofstream(dir + "/\u65E5.voc") << "x";
  Parsed accented = Parse({"/I", dir + "/t\u00F6n.voc", "gr\u00FCn.raw", dir + "/\u65E5.voc"});
  EXPECT_TRUE(accented.result.run) << accented.err;
  EXPECT_EQ(accented.options.dosCommandLine,
            "/I " + dos + "\\t\x94n.voc gr\x81n.raw " + dos + "\\\u65E5.voc");
  ASSERT_EQ(accented.options.notes.size(), 1u);
  EXPECT_NE(accented.options.notes[0].find("\u65E5.voc' holds characters that DOS's code page 437 lacks"),
            std::string::npos)
      << accented.options.notes[0];
}

// A file that the host would write is refused when the DOS command line names it too (the module
// once became the WAV file before the player read it).
TEST(HostOptions, AnOutputThatIsAlsoTheProgramsFileIsRefused) {
  const TempDir temp("kirvel-outputs");
  const std::string song = temp.Path("song.s3m");
  std::ofstream(song) << "module";
  for (const char* option : {"--wav", "--trace-ports", "--screenshot"}) {
    Parsed p = Parse({option, song, "/I", song});
    EXPECT_FALSE(p.result.run) << option;
    EXPECT_EQ(p.result.exitCode, 2) << option;
    EXPECT_NE(p.err.find(std::string(option) + ": " + song + " is named on the DOS command line too"),
              std::string::npos)
        << p.err;
  }
  EXPECT_TRUE(Parse({"--wav", temp.Path("song.wav"), song}).result.run);
  // Nor may two of them write one file.
  Parsed both = Parse({"--wav", temp.Path("out"), "--trace-ports", temp.path() + "/./out"});
  EXPECT_FALSE(both.result.run);
  EXPECT_NE(both.err.find("--wav and --trace-ports name the same file"), std::string::npos) << both.err;
  EXPECT_TRUE(Parse({"--wav", "/dev/null", "--trace-ports", "/dev/null", song}).result.run);  // keeps nothing
  EXPECT_TRUE(Parse({"--wav", temp.Path("new.wav"), temp.Path("new.wav")}).result.run);       // no file yet
}

TEST(HostOptions, HelpAndVersion) {
  Parsed help = Parse({"--help"});
  EXPECT_FALSE(help.result.run);
  EXPECT_EQ(help.result.exitCode, 0);
  for (const char* option : {"--card",       "--ems",         "--conv",           "--cpu",  "--audio",
                             "--wav",        "--video",       "--keys",           "--fast", "--seconds",
                             "--screenshot", "--trace-ports", "--load-segment",   "--env",  "--mirror",
                             "--exec-kb",    "--version",     "DOS COMMAND LINE", "124",    "125",
                             "--analog",     "--wav-analog"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  Parsed version = Parse({"--version"});
  EXPECT_FALSE(version.result.run);
  EXPECT_EQ(version.result.exitCode, 0);
  EXPECT_NE(version.out.find("veldra"), std::string::npos);
}

}  // namespace
}  // namespace kirvel::test
