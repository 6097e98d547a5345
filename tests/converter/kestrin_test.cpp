// KESTRIN run on a fresh emulated PC per case, with its files in a temporary host directory.
#include "tools/converter/kestrin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "pc/services/system.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/voc_writer.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace kirvel::test {
namespace {

// The bytes of a text, for comparing INC output.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An input file whose 32 header bytes are filler and whose data bytes are `data`.
Bytes Input(const Bytes& data) {
  Bytes file(32, 0xEE);
  for (uint8_t b : data) file.push_back(b);  // (vector::insert here trips gcc 12's -Warray-bounds)
  return file;
}

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return b;
}

class KestrinTest : public ::testing::Test {
 protected:
  void Put(const std::string& name, const Bytes& bytes) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Host names as DOS created them: matched without regard to case.
  std::optional<fs::path> Find(const std::string& name) const {
    auto lower = [](std::string s) {
      std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
      return s;
    };
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (lower(fs::relative(entry.path(), dir_).generic_string()) == lower(name)) return entry.path();
    }
    return std::nullopt;
  }
  bool Exists(const std::string& name) const { return Find(name).has_value(); }
  Bytes Get(const std::string& name) const {
    auto path = Find(name);
    if (!path) {
      ADD_FAILURE() << name << " was not written";
      return {};
    }
    std::ifstream in(*path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), dir_).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // KESTRIN with `keys` typed ahead, no card, and no program name after its environment.
  Outcome Kestrin(const std::string& commandLine, const std::string& keys = "", uint32_t convKB = 640) {
    Pc pc({.convKB = convKB, .hostDirectory = dir_.string(), .programPath = "", .typed = keys});
    return pc.Run(kKestrinProgram, commandLine);
  }

  TempDir temp_{"kestrin"};
  fs::path dir_ = temp_.dir();
};

// What follows the four banner lines.
std::string AfterBanner(const std::string& console) {
  size_t at = 0;
  for (int line = 0; line < 4 && at != std::string::npos; ++line) {
    at = console.find("\r\n", at);
    if (at != std::string::npos) at += 2;
  }
  return at == std::string::npos ? std::string() : console.substr(at);
}

std::string ReportLines(const std::string& voc, const std::string& raw) {
  return " VOC file read from : " + voc + "\r\n RAW/INC file write to  : " + raw + "\r\n";
}

TEST_F(KestrinTest, BannerIsThreeBlockLinesAndAnEmptyLine) {
  Outcome run = Kestrin("nothere");
  std::string top = " " + std::string(54, '\xDC') + " \r\n";
  std::string bottom = " " + std::string(54, '\xDF') + " \r\n";
  ASSERT_EQ(run.console.substr(0, top.size()), top);
  size_t second = top.size(), third = run.console.find("\r\n", second) + 2;
  std::string middle = run.console.substr(second, third - second);
  EXPECT_EQ(middle.size(), top.size());
  EXPECT_EQ(middle.substr(0, 2), " \xDB");
  EXPECT_EQ(middle.substr(middle.size() - 4), "\xDB \r\n");
  EXPECT_NE(middle.find("KESTRIN"), std::string::npos);
  EXPECT_EQ(run.console.substr(third, bottom.size() + 2), bottom + "\r\n");
}

// ---- Conversions ----

struct Conversion {
  const char* switches;
  Bytes data;
  Bytes expected;
};

class Conversions : public KestrinTest, public ::testing::WithParamInterface<Conversion> {};

TEST_P(Conversions, WriteTheFramesOfEveryForm) {
  const Conversion& c = GetParam();
  bool include = std::string(c.switches).find("/I") != std::string::npos;
  Put("IN.VOC", Input(c.data));
  Outcome run = Kestrin(std::string(c.switches) + " in");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Get(include ? "IN.INC" : "IN.RAW"), c.expected) << run.console;
}

const Bytes kFour = {0x00, 0x7F, 0x80, 0xFF};

INSTANTIATE_TEST_SUITE_P(
    Forms, Conversions,
    ::testing::Values(
        Conversion{"", kFour, {0x00, 0x7F, 0x80, 0xFF}}, Conversion{"/S", kFour, {0x80, 0xFF, 0x00, 0x7F}},
        Conversion{"/16", kFour, {0, 0x00, 0, 0x7F, 0, 0x80, 0, 0xFF}},
        Conversion{"/S /16", kFour, {0, 0x80, 0, 0xFF, 0, 0x00, 0, 0x7F}},
        Conversion{"/R", kFour, {0x00, 0xFF, 0x7F, 0x80, 0x80, 0x7F, 0xFF, 0x00}},
        Conversion{"/S /R", kFour, {0x80, 0x7F, 0xFF, 0x00, 0x00, 0xFF, 0x7F, 0x80}},
        Conversion{"/16 /R", kFour, {0, 0x00, 0, 0xFF, 0, 0x7F, 0, 0x80, 0, 0x80, 0, 0x7F, 0, 0xFF, 0, 0x00}},
        Conversion{
            "/r /16 /s", kFour, {0, 0x80, 0, 0x7F, 0, 0xFF, 0, 0x00, 0, 0x00, 0, 0xFF, 0, 0x7F, 0, 0x80}},
        Conversion{"/I", kFour, B("\r\n  db   0,127,128,255")},
        Conversion{"/I /S", kFour, B("\r\n  db 128,255,  0,127")},
        Conversion{"/I /16", kFour, B("\r\n  dw     0,32512,32768,65280")},
        Conversion{"/I /S /16", kFour, B("\r\n  dw 32768,65280,    0,32512")},
        Conversion{"/I /R", kFour, B("\r\n  db   0,255,127,128,128,127,255,  0")},
        Conversion{"/I /S /R", kFour, B("\r\n  db 128,127,255,  0,  0,255,127,128")},
        Conversion{"/I /16 /R", kFour, B("\r\n  dw     0,65280,32512,32768,32768,32512,65280,    0")},
        Conversion{"/R /S /I /16", kFour, B("\r\n  dw 32768,32512,65280,    0,    0,65280,32512,32768")},
        // Worked examples.
        Conversion{"/I", {128, 129, 7}, B("\r\n  db 128,129,  7")},
        Conversion{"/R", {10, 20, 30}, {10, 30, 20, 20, 30, 10}},
        Conversion{"/S /16", {0, 255}, {0x00, 0x80, 0x00, 0x7F}},
        Conversion{"/I /S /16", {0, 255}, B("\r\n  dw 32768,32512")},
        Conversion{"/I /S", {127, 128}, B("\r\n  db 255,  0")},
        // Line breaks: 16 bytes or 10 words a line, a frame never split, no line end at the end.
        Conversion{"/I", Bytes(17, 1),
                   B("\r\n  db   1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1"
                     "\r\n  db   1")},
        Conversion{"/I /16", Bytes(11, 2),
                   B("\r\n  dw   512,  512,  512,  512,  512,  512,  512,  512,  512,  512"
                     "\r\n  dw   512")},
        Conversion{"/I /R",
                   {1, 2, 3, 4, 5, 6, 7, 8, 9},
                   B("\r\n  db   1,  9,  2,  8,  3,  7,  4,  6,  5,  5,  6,  4,  7,  3,  8,  2"
                     "\r\n  db   9,  1")},
        Conversion{"/I /16 /R",
                   {1, 2, 3, 4, 5, 6},
                   B("\r\n  dw   256, 1536,  512, 1280,  768, 1024, 1024,  768, 1280,  512"
                     "\r\n  dw  1536,  256")}),
    // The switches as written and the input's size: "I_S_16_of_4_bytes".
    [](const auto& test) {
      std::string name;
      for (char c : std::string(test.param.switches)) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
          name += c;
        } else if (c == ' ') {
          name += '_';
        }
      }
      return (name.empty() ? "none" : name) + "_of_" + std::to_string(test.param.data.size()) + "_bytes";
    });

TEST_F(KestrinTest, ReportAndOptionLines) {
  struct Case {
    const char* commandLine;
    std::string lines;
  } cases[] = {
      {"in", ReportLines("IN.VOC", "IN.RAW")},
      {"/O in", ReportLines("IN.VOC", "IN.RAW") + "  - no \"overwrite\" question\r\n"},
      {"/o /i /16 /r /s in",
       ReportLines("IN.VOC", "IN.INC") +
           "Options :\r\n  + signed\r\n  + stereo\r\n  + 16 bit\r\n  + creat a INC-file\r\n"
           "  - no \"overwrite\" question\r\n"},
      // A combined switch and an unknown one are ignored without a message.
      {"/I/O /X in", ReportLines("IN.VOC", "IN.RAW")},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Put("IN.VOC", Input({1, 2}));
    Outcome run = Kestrin(c.commandLine);
    EXPECT_EQ(AfterBanner(run.console), c.lines) << c.commandLine;
    EXPECT_EQ(run.exitCode, 0);
  }
}

TEST_F(KestrinTest, NamesCompleteBesideTheInput) {
  struct Case {
    const char* commandLine;
    const char* input;   // host file made first
    const char* output;  // host file expected
    std::string report;
  } cases[] = {
      {"song", "SONG.VOC", "SONG.RAW", ReportLines("SONG.VOC", "SONG.RAW")},
      {"/I song", "SONG.VOC", "SONG.INC",
       ReportLines("SONG.VOC", "SONG.INC") + "Options :\r\n  + creat a INC-file\r\n"},
      {"song.dat out", "SONG.DAT", "OUT", ReportLines("SONG.DAT", "OUT")},
      {"sub\\song", "SUB/SONG.VOC", "SUB/SONG.RAW", ReportLines("SUB\\SONG.VOC", "SUB\\SONG.RAW")},
      {"sub\\song.x.voc", "SUB/SONG.X.VOC", "SUB/SONG.X.RAW",
       ReportLines("SUB\\SONG.X.VOC", "SUB\\SONG.X.RAW")},
      {"a.voc b.raw third", "A.VOC", "B.RAW", ReportLines("A.VOC", "B.RAW")},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Put(c.input, Input({42}));
    Outcome run = Kestrin(c.commandLine);
    EXPECT_EQ(AfterBanner(run.console), c.report) << c.commandLine;
    bool inc = std::string(c.output).ends_with(".INC");
    EXPECT_EQ(Get(c.output), inc ? B("\r\n  db  42") : Bytes{42}) << c.commandLine;
    EXPECT_EQ(Files().size(), 2u) << c.commandLine;
  }
}

// ---- Sizes ----

TEST_F(KestrinTest, InputSizes) {
  struct Case {
    size_t dataBytes;  // after the 32 header bytes; SIZE_MAX: a 31-byte file
    const char* message;
    size_t written;
  } cases[] = {
      {SIZE_MAX, " File to short ! Program halted.\r\n", 0},
      {0, "", 0},
      {65536, "", 65536},
      {65537, " File to large - convert only the first 64KB !\r\n", 65536},
  };
  for (const char* form : {"", "/I "}) {
    for (const Case& c : cases) {
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      Bytes data = Pattern(c.dataBytes == SIZE_MAX ? 0 : c.dataBytes);
      Bytes file = c.dataBytes == SIZE_MAX ? Bytes(31, 0x80) : Input(data);
      Put("IN.VOC", file);
      Outcome run = Kestrin(std::string(form) + "in");
      std::string report = ReportLines("IN.VOC", *form ? "IN.INC" : "IN.RAW");
      if (*form) report += "Options :\r\n  + creat a INC-file\r\n";
      EXPECT_EQ(AfterBanner(run.console), report + c.message) << form << c.dataBytes;
      EXPECT_EQ(run.exitCode, 0);
      if (c.dataBytes == SIZE_MAX) {
        EXPECT_FALSE(Exists("IN.RAW") || Exists("IN.INC"));
        continue;
      }
      data.resize(c.written);
      if (*form) {
        Bytes inc = Get("IN.INC");
        // Count the values; the last one is data byte written - 1.
        size_t commas = std::count(inc.begin(), inc.end(), ',');
        size_t lines = std::count(inc.begin(), inc.end(), '\n');
        EXPECT_EQ(c.written == 0 ? 0 : commas + lines, c.written) << c.dataBytes;
        if (c.written > 0) {
          std::string last = std::to_string(data.back());
          std::string tail(inc.end() - static_cast<long>(last.size()), inc.end());
          EXPECT_EQ(tail, last);
        }
      } else {
        EXPECT_EQ(Get("IN.RAW"), data) << c.dataBytes;
      }
    }
  }
}

TEST_F(KestrinTest, VocFileConvertsToTheSamplesItHolds) {
  Bytes samples(4000);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        static_cast<uint8_t>(128 + 100 * std::sin(2 * 3.14159265 * 440.0 * static_cast<double>(i) / 11025));
  }
  Put("TONE.VOC", MakeVoc(samples, 11025));
  Outcome run = Kestrin("tone");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Get("TONE.RAW"), samples);
}

// ---- File checks ----

TEST_F(KestrinTest, OverwriteQuestion) {
  const std::string question = " File IN.RAW does allready exist. Overwrite ? (Y/N) \r\n";
  struct Case {
    const char* commandLine;
    const char* keys;
    std::string tail;
    bool converted;
  } cases[] = {
      {"in", "x1\rn", question + " Don't overwrite it ! Program halted.\r\n", false},
      {"in", "N", question + " Don't overwrite it ! Program halted.\r\n", false},
      {"in", "qy", question + " Overwrite this file. \r\n", true},
      {"in", "Y", question + " Overwrite this file. \r\n", true},
      {"/O in", "", "  - no \"overwrite\" question\r\n", true},
  };
  for (const Case& c : cases) {
    Put("IN.VOC", Input({5, 6, 7}));
    Put("IN.RAW", {9, 9, 9, 9});
    Outcome run = Kestrin(c.commandLine, c.keys);
    EXPECT_EQ(AfterBanner(run.console), ReportLines("IN.VOC", "IN.RAW") + c.tail) << c.keys;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Get("IN.RAW"), c.converted ? Bytes({5, 6, 7}) : Bytes({9, 9, 9, 9})) << c.keys;
  }
}

TEST_F(KestrinTest, MissingFilesAndPaths) {
  Put("IN.VOC", Input({1}));
  struct Case {
    const char* commandLine;
    std::string tail;
  } cases[] = {
      {"nofile",
       ReportLines("NOFILE.VOC", "NOFILE.RAW") + " NOFILE.VOC does not exist ! Program halted.\r\n"},
      {"nodir\\in", ReportLines("NODIR\\IN.VOC", "NODIR\\IN.RAW") +
                        " path of NODIR\\IN.VOC does not exist ! Program halted.\r\n"},
      {"in nodir\\out",
       ReportLines("IN.VOC", "NODIR\\OUT") + " path of NODIR\\OUT does not exist ! Program halted.\r\n"},
      // Only a switch: the names complete from an empty name.
      {"/I", ReportLines(".VOC", ".INC") +
                 "Options :\r\n  + creat a INC-file\r\n .VOC does not exist ! Program halted.\r\n"},
  };
  for (const Case& c : cases) {
    Outcome run = Kestrin(c.commandLine);
    EXPECT_EQ(AfterBanner(run.console), c.tail) << c.commandLine;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Files(), std::vector<std::string>{"IN.VOC"}) << c.commandLine;
  }
}

// The output cannot be created (a directory of that name) or DOS cannot write all of it (a full
// device): one line and exit code 1, never a silent success.
TEST_F(KestrinTest, OutputFailuresAreReported) {
  Put("IN.VOC", Input(Pattern(5000)));
  fs::create_directories(dir_ / "OUTDIR");
  Outcome create = Kestrin("in outdir");
  EXPECT_EQ(create.exitCode, 1);
  EXPECT_EQ(AfterBanner(create.console),
            ReportLines("IN.VOC", "OUTDIR") + " Can't create OUTDIR ! Program halted.\r\n");

  fs::create_symlink("/dev/full", dir_ / "FULL.RAW");
  for (const char* form : {"/O", "/O /I"}) {
    Outcome full = Kestrin(std::string(form) + " in full.raw");
    EXPECT_EQ(full.exitCode, 1) << form;
    std::string console = AfterBanner(full.console);
    std::string last = " Can't write FULL.RAW ! Program halted.\r\n";
    ASSERT_GE(console.size(), last.size());
    EXPECT_EQ(console.substr(console.size() - last.size()), last) << form;
  }
}

// An input that yields fewer bytes than its size promised: a sysfs file claims 4096 bytes and
// holds a few. Converting the buffer anyway would write stale memory as samples.
TEST_F(KestrinTest, ShortReadOfTheInputIsReported) {
  const char* shrinking = "/sys/devices/system/cpu/online";
  if (!fs::exists(shrinking)) GTEST_SKIP() << "no " << shrinking;
  fs::create_symlink(shrinking, dir_ / "IN.VOC");
  Outcome run = Kestrin("in");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(AfterBanner(run.console),
            ReportLines("IN.VOC", "IN.RAW") + " Can't read IN.VOC ! Program halted.\r\n");
  EXPECT_FALSE(Exists("IN.RAW"));
}

TEST_F(KestrinTest, NotEnoughMemoryForTheSampleBuffer) {
  Put("IN.VOC", Input({1, 2, 3}));
  Outcome run = Kestrin("in", "", 96);
  EXPECT_EQ(AfterBanner(run.console),
            ReportLines("IN.VOC", "IN.RAW") + " Not enough free memory ! Program halted.\r\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(Exists("IN.RAW"));
}

// ---- Help ----

const char* const kPage1 =
    " Not enough parameters. I wanna help you :) ....\r\n\r\n"
    " This is a li'l program to convert 8bit mono VOC files into RAW files.\r\n"
    " What are RAW files you'll ask. It's just the sampledata without any header.\r\n\r\n"
    " What are the parameters ?\r\n"
    "    /I convert to a INCfile\r\n"
    "    /O no \"Overwrite ? (Y/N)\" question\r\n"
    "    /16 convert the 8 bit data into 16 bit (samplevalues*256) \r\n"
    "    /S convert to signed data (values -128..127 or -32768..-32767 for 16bit)\r\n"
    "    /R convert to stereo data (right channel reversed)\r\n\r\n"
    " You can only convert good old 8bit mono VOCs with only one block, otherwise\r\n"
    " you'll get some problems. Because KESTRIN only cutoff the first 32 byte header\r\n"
    " and don't check if there are other blocks - maximum size is 64 KB !\r\n"
    " Usage: \r\n"
    "     KESTRIN <switch> VOCname<.VOC> <RAWname> \r\n"
    "        - if no RAWname is given program creats \"VOCname.RAW\" \r\n"
    "        - \"*\" is not allowed in VOCname (I was to lazy...)\r\n"
    "        - Default is a 8 bit unsigned mono RAW as output file\r\n"
    " continue with any key ...";
const char* const kPage2 =
    " Why use this program ? \r\n"
    "    - as highlevel language (Pascal/C/Basic) programmer you can simply \r\n"
    "      load a RAWfile an play it, without the knowledge of the VOC format \r\n"
    "    - as ASM coder (what I prefer for speed reasons) you can use BINOBJ to\r\n"
    "      convert the RAW file into an OBJ file and then you can link it to your\r\n"
    "      code or you can include the INC-file (remember option /I) direct into\r\n"
    "      your source code\r\n\r\n";

TEST_F(KestrinTest, HelpPages) {
  Put("IN.VOC", Input({1}));
  for (const char* commandLine : {"", "/H", "/?", "/h", "in /?", "/x /H in out"}) {
    Outcome run = Kestrin(commandLine, " ");
    // The prompt is blanked out before the second page takes its line.
    EXPECT_EQ(AfterBanner(run.console), kPage1 + std::string("\r") + std::string(26, ' ') + "\r" + kPage2)
        << commandLine;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Files(), std::vector<std::string>{"IN.VOC"}) << commandLine;
  }
  // The help waits for its key: without one the machine stops the run.
  EXPECT_EQ(Kestrin("/?").exitCode, pc::kExitNoInput);
}

}  // namespace
}  // namespace kirvel::test
