// Every program in bad environments: conventional memory from far too little to plenty, no EMS
// and tiny EMS, no card and each card type, a BLASTER value that lies, files that cannot be read
// or written. Each run must end by itself (no time limit reached, no endless key wait) with its
// documented message or a complete run, and leave nothing behind: no EMS handle, no interrupt
// vector changed, no "Runtime error".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/devices/sb/card.h"
#include "pc/services/ems.h"
#include "pc/services/system.h"
#include "tests/support/program_run.h"
#include "tests/support/s3m_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/voc_writer.h"
#include "tools/scanner/probax.h"

extern const platform::ProgramInfo kVeldraProgram, kMorellaProgram, kKirvel3Program, kKirvel4Program,
    kKirvel5Program, kKirvel6Program, kKirvel7Program, kKirvel8Program, kKirvel10Program, kKirvel11Program,
    kKirvel12Program, kDmacopyProgram, kKestrinProgram;

namespace kirvel::test {
namespace {

namespace fs = std::filesystem;

// ---- One run ----

struct Env {
  std::string card = "sb16";
  uint32_t convKB = 640;
  uint32_t emsKB = 4096;
  std::optional<std::string> blaster;  // unset: the card's own value
  std::string comspec = "/bin/true";
};

struct Ran {
  int exitCode = -1;
  std::string console, errors;
  int emsHandles = 0;  // held at the end beyond those held at the start (the system's handle 0)
  std::vector<int> vectorsChanged;
  std::vector<uint8_t> audio;
  std::map<std::string, std::string> files;  // the run's directory afterwards: name, contents
};

pc::KeyEvent Esc() { return {0x01, 0x1B}; }

// The files every program may ask for, fresh in a directory of the run's own.
std::vector<uint8_t> Song() {
  s3m::Module m(4);
  m.name = "robust";
  m.orders = {0, 1, 0, 255};
  m.patterns.resize(2);
  m.patterns[0]
      .Put(0, 0, s3m::Note(4, 0), 1, 48)
      .Put(16, 1, s3m::Note(4, 7), 2)
      .Put(32, 2, s3m::Note(5, 0), 3);
  m.patterns[1]
      .Put(0, 3, s3m::Note(3, 0), 2)
      .Put(8, 0, s3m::Note(4, 4), 1, std::nullopt, s3m::Cmd('D'), 0x04);
  for (int i = 0; i < 3; ++i) {
    s3m::Instrument ins;
    ins.data.resize(18000 + 3000 * i);
    for (size_t k = 0; k < ins.data.size(); ++k)
      ins.data[k] = static_cast<uint8_t>(128 + ((k * (i + 3)) % 64) - 32);
    ins.loop = i == 1;
    ins.loopStart = 1000;
    ins.loopEnd = static_cast<uint32_t>(ins.data.size());
    m.instruments.push_back(ins);
  }
  return s3m::Write(m);
}

void Put(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Voc() {
  std::vector<uint8_t> samples(40000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 5);
  return MakeVoc(samples);
}

// A folder with the song and the sound file the programs are given.
struct Inputs {
  Inputs() {
    Put(path / "SONG.S3M", Song());
    Put(path / "IN.VOC", Voc());
  }
  // A test may take the rights away.
  ~Inputs() { fs::permissions(path, fs::perms::owner_all, fs::perm_options::add); }
  TempDir dir{"robust"};
  fs::path path = dir.dir();
};

struct Member {
  const char* name;
  const platform::ProgramInfo* info;
  std::string commandLine;
  std::vector<TimedKey> keys;
  std::string complete;                  // only a complete run writes this
  std::vector<int> exitCodes;            // the codes it may end with besides 126 (does not fit)
  std::vector<std::string> shortMemory;  // what it says when DOS memory runs short ("" : nothing)
  std::string noCard;                    // what it says without a card ("" : needs none)
};

Ran RunIn(const Inputs& dir, const Member& p, const Env& env,
          const std::function<void(pc::System&)>& prepare = {}) {
  Pc pc({.card = env.card,
         .emsKB = env.emsKB,
         .convKB = env.convKB,
         .blaster = env.blaster,
         .hostDirectory = dir.path.string(),
         .comspec = env.comspec,
         .programPath = std::string("C:\\") + p.name + ".EXE",
         .keys = p.keys,
         .limitSeconds = 60,
         .recordAudio = true});
  pc::System& system = pc.system();
  pc::Machine& m = pc.machine();
  if (prepare) prepare(system);
  std::vector<uint8_t> vectors(0x400), after(0x400);
  m.memory().ReadBlock(0, vectors.data(), 0x400);
  int handlesBefore = system.ems().OpenHandles();

  Ran ran;
  Outcome out = pc.Run(*p.info, p.commandLine);
  ran.exitCode = out.exitCode;
  ran.console = out.console;
  ran.errors = out.errors;
  ran.emsHandles = system.ems().OpenHandles() - handlesBefore;
  m.memory().ReadBlock(0, after.data(), 0x400);
  for (int v = 0; v < 256; ++v) {
    if (std::memcmp(&vectors[v * 4], &after[v * 4], 4) != 0) ran.vectorsChanged.push_back(v);
  }
  ran.audio = pc.audio().Bytes();
  for (const auto& entry : fs::directory_iterator(dir.path)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    ran.files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return ran;
}

Ran RunFresh(const Member& p, const Env& env) {
  Inputs dir;
  return RunIn(dir, p, env);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Describe(const Member& p, const Env& env, const Ran& r) {
  return std::string(p.name) + " --card " + env.card + " --conv " + std::to_string(env.convKB) + " --ems " +
         std::to_string(env.emsKB) + ": exit " + std::to_string(r.exitCode) + "\n" + r.console + r.errors;
}

// What every run must show, whatever the environment.
void CheckClean(const Member& p, const Env& env, const Ran& r) {
  std::string what = Describe(p, env, r);
  bool allowed = r.exitCode == pc::kExitLoadFailed;
  for (int code : p.exitCodes) allowed = allowed || r.exitCode == code;
  EXPECT_TRUE(allowed) << "exit code: " << what;
  EXPECT_FALSE(Has(r.console, "Runtime error")) << what;
  EXPECT_EQ(r.emsHandles, 0) << "EMS handles left: " << what;
  EXPECT_TRUE(r.vectorsChanged.empty())
      << "vector " << (r.vectorsChanged.empty() ? 0 : r.vectorsChanged[0]) << " changed: " << what;
}

// ---- The programs ----

const std::string kPlayerLoaded = "' loaded ... (was saved with ST3.20)\r\n";
const std::string kVeldraPlayed = "press any key to switch to oscillator ... \r\n";
const std::string kMorellaPlayed = "DOSerror :0 (if 8 -> not enough memory for COMMAND.COM)\r\n";

std::vector<Member> Members() {
  const std::vector<int> kPlayerCodes = {0, 1};
  const std::vector<std::string> kPlayerMemory = {"", " needs some DOSmem", "DOSerror :8"};
  const std::string kDemoNoCard = "\r\nNo SoundBlaster at this BASEADDR ! PROGRAM HALTED.";
  const std::string kDemoMemory = "\r\nNot enough memory to creat the DMA buffer";
  std::vector<Member> members = {
      {"VELDRA",
       &kVeldraProgram,
       "SONG",
       {{1.0, Esc()}, {2.0, Esc()}},
       kVeldraPlayed,
       kPlayerCodes,
       kPlayerMemory,
       " Blaster enviroment not found sorry ... "},
      {"MORELLA",
       &kMorellaProgram,
       "SONG",
       {},
       kMorellaPlayed,
       kPlayerCodes,
       kPlayerMemory,
       " SoundBlaster not found sorry ... "},
      {"KESTRIN",
       &kKestrinProgram,
       "/O IN OUT.RAW",
       {},
       "",
       {0, 1},
       {" Not enough free memory ! Program halted."},
       ""},
      {"PROBAX", &kProbaxProgram, "LOG.TXT DSP:00-0F MIX:00-0F", {}, "", {0, 1, 3}, {}, " ERROR:"},
      {"DMACOPY", &kDmacopyProgram, "", {}, "Destination (F stand for not copied right):", {0}, {}, ""},
  };
  struct Demo {
    const char* name;
    const platform::ProgramInfo* info;
    bool buffer;
    const char* endKey;
  };
  const Demo demos[] = {
      {"KIRVEL3", &kKirvel3Program, false, "\x1b"},  {"KIRVEL4", &kKirvel4Program, false, "\x1b"},
      {"KIRVEL5", &kKirvel5Program, false, "x"},     {"KIRVEL6", &kKirvel6Program, false, "\x1b"},
      {"KIRVEL7", &kKirvel7Program, true, "\x1b"},   {"KIRVEL8", &kKirvel8Program, true, "\x1b"},
      {"KIRVEL10", &kKirvel10Program, true, "\x1b"}, {"KIRVEL11", &kKirvel11Program, true, "\x1b"},
      {"KIRVEL12", &kKirvel12Program, true, "\x1b"},
  };
  for (const Demo& d : demos) {
    pc::KeyEvent key{static_cast<uint8_t>(d.endKey[0] == 'x' ? 0x2D : 0x01),
                     static_cast<uint8_t>(d.endKey[0])};
    members.push_back({d.name,
                       d.info,
                       "",
                       {{0.5, key}},
                       std::string("\r\n") + d.name + ".EXE - ",
                       {0},
                       d.buffer ? std::vector<std::string>{kDemoMemory} : std::vector<std::string>{},
                       kDemoNoCard});
  }
  return members;
}

const Member& Named(const std::string& name) {
  static const std::vector<Member> members = Members();
  for (const Member& m : members) {
    if (name == m.name) return m;
  }
  throw std::invalid_argument(name);
}

// A complete run: its own text, or the file it writes.
bool Complete(const Member& p, const Ran& r) {
  if (r.exitCode != 0) return false;
  if (p.info == &kKestrinProgram) return r.files.count("OUT.RAW") && r.files.at("OUT.RAW").size() == 40000;
  if (p.info == &kProbaxProgram) return r.files.count("LOG.TXT") && Has(r.files.at("LOG.TXT"), "DSP COMMAND");
  return Has(r.console, p.complete);
}

// ---- Conventional memory ----

TEST(BadEnvironment, ConventionalMemoryFromTooLittleToPlenty) {
  // From the least the PC has (DOS fills the first 32 KB) in small steps where programs start to fit.
  const uint32_t sizes[] = {64, 72, 80, 88, 96, 104, 112, 120, 128, 160, 192, 256, 320, 448, 640};
  for (const Member& p : Members()) {
    bool completed = false;
    for (uint32_t kb : sizes) {
      Env env;
      env.convKB = kb;
      Ran r = RunFresh(p, env);
      CheckClean(p, env, r);
      std::string what = Describe(p, env, r);
      if (Complete(p, r)) {
        completed = true;
        continue;
      }
      // Once a size was enough, every larger one is.
      EXPECT_FALSE(completed) << "fails with more memory: " << what;
      if (r.exitCode == pc::kExitLoadFailed) {
        EXPECT_TRUE(Has(r.errors, "program too big to fit in memory")) << what;
        continue;
      }
      bool said = false;
      for (const std::string& text : p.shortMemory)
        said = said || (text.empty() ? r.exitCode == 0 : Has(r.console + r.errors, text));
      EXPECT_TRUE(said) << "no documented message: " << what;
    }
    EXPECT_TRUE(completed) << p.name << " never completes";
  }
}

// ---- Expanded memory ----

// The players with no manager, a manager with one free page, a few pages and plenty: the module
// loads each time (what EMS cannot hold goes to conventional memory) and plays the same sound.
TEST(BadEnvironment, ExpandedMemoryOfEverySize) {
  for (const char* name : {"VELDRA", "MORELLA"}) {
    const Member& p = Named(name);
    std::optional<std::vector<uint8_t>> reference;
    for (uint32_t kb : {4096u, 0u, 16u, 32u, 64u, 128u}) {
      Env env;
      env.emsKB = kb;
      Ran r = RunFresh(p, env);
      CheckClean(p, env, r);
      EXPECT_TRUE(Complete(p, r)) << Describe(p, env, r);
      if (!reference) {
        reference = r.audio;
        if (p.info == &kVeldraProgram) {
          EXPECT_GT(reference->size(), 45454u) << "not a second of sound";
        }
      }
      // The same sound; where it ends differs by the little time that placing and releasing the
      // module in EMS or DOS memory takes (at most a few milliseconds of output).
      const size_t common = std::min(r.audio.size(), reference->size());
      EXPECT_TRUE(
          std::equal(r.audio.begin(), r.audio.begin() + static_cast<long>(common), reference->begin()))
          << "the sound differs: " << Describe(p, env, r);
      EXPECT_LE(std::max(r.audio.size(), reference->size()) - common, 45454u * 2 / 100)
          << Describe(p, env, r);
    }
  }
}

// The other programs use no EMS: without a manager, or with one of a single page, they run as ever.
TEST(BadEnvironment, NoOrTinyExpandedMemoryForEveryProgram) {
  for (const Member& p : Members()) {
    if (p.info == &kVeldraProgram || p.info == &kMorellaProgram) continue;
    for (uint32_t kb : {0u, 16u}) {
      Env env;
      env.emsKB = kb;
      Ran r = RunFresh(p, env);
      CheckClean(p, env, r);
      EXPECT_TRUE(Complete(p, r)) << Describe(p, env, r);
    }
  }
}

// ---- Cards ----

// No card, and each card type at the default resources: every program that talks to a card ends
// with its message or plays, and puts back what it took.
TEST(BadEnvironment, NoCardAndEveryCardType) {
  for (const Member& p : Members()) {
    if (p.noCard.empty()) continue;
    for (const char* card : {"none", "sb1", "sb2", "sbpro", "sb16"}) {
      Env env;
      env.card = card;
      Ran r = RunFresh(p, env);
      CheckClean(p, env, r);
      std::string what = Describe(p, env, r);
      if (std::string(card) == "none") {
        EXPECT_TRUE(Has(r.console + r.errors, p.noCard)) << what;
      } else if (p.info == &kVeldraProgram || p.info == &kMorellaProgram || p.info == &kProbaxProgram) {
        EXPECT_TRUE(Complete(p, r)) << what;
      }
    }
  }
}

// A BLASTER value that does not match the card (another port, another interrupt, another DMA
// channel, a 16-bit channel the card lacks): VELDRA still ends by itself and cleanly.
TEST(BadEnvironment, BlasterThatLies) {
  const Member& veldra = Named("VELDRA");
  for (const char* blaster : {"A240 I7 D1 H5 T6", "A220 I5 D1 H5 T6", "A220 I7 D3 H5 T6", "A220 I7 D1 H7 T6",
                              "A220 I7 D1 T6", "A220 I7 D1 H5 T2", "A220 I2 D0 T1"}) {
    Env env;
    env.blaster = blaster;
    Ran r = RunFresh(veldra, env);
    CheckClean(veldra, env, r);
  }
}

// ---- Files ----

const std::string kVeldraBanner = " Version : 1.70\r\n\r\n";

std::string After(const std::string& text, const std::string& marker) {
  size_t at = text.find(marker);
  return at == std::string::npos ? "<no " + marker + ">" : text.substr(at + marker.size());
}

void ReadOnly(const fs::path& path) { fs::permissions(path, fs::perms::owner_read | fs::perms::group_read); }

// Files that cannot be read (a directory of that name, a device that fails every read), files that
// are read-only, and a log or output that cannot be created: each program ends with its message
// or does its work, and a file it must not write stays as it was.
TEST(BadEnvironment, FilesThatCannotBeReadOrWritten) {
  struct Case {
    const char* title;
    const char* member;
    std::string commandLine;
    std::function<void(const fs::path&)> prepare;
    std::function<void(const Ran&)> check;
    std::string keys;
  };
  const std::string kKestrinReport = " RAW/INC file write to  : OUT.RAW\r\n  - no \"overwrite\" question\r\n";
  const Case cases[] = {
      {"module missing",
       "VELDRA",
       "NOSONG",
       {},
       [&](const Ran& r) {
         EXPECT_EQ(After(r.console, kVeldraBanner), " Module NOSONG.S3M not found sorry ... \r\n");
       }},
      {"module is a directory", "VELDRA", "SONG",
       [](const fs::path& d) {
         fs::remove(d / "SONG.S3M");
         fs::create_directory(d / "SONG.S3M");
       },
       [&](const Ran& r) {
         EXPECT_EQ(After(r.console, kVeldraBanner), " Module SONG.S3M cannot be opened sorry ... \r\n");
       }},
      {"module fails every read", "VELDRA", "SONG",
       [](const fs::path& d) {
         fs::remove(d / "SONG.S3M");
         fs::create_symlink("/proc/self/mem", d / "SONG.S3M");
       },
       // The header cannot be read: to the reader that is no module it accepts.
       [&](const Ran& r) {
         EXPECT_EQ(After(r.console, kVeldraBanner), " Module SONG.S3M is not an S3M module sorry ... \r\n");
       }},
      {"module cut short in its samples", "MORELLA", "SONG",
       [](const fs::path& d) { fs::resize_file(d / "SONG.S3M", fs::file_size(d / "SONG.S3M") - 5000); },
       [&](const Ran& r) {
         EXPECT_TRUE(Has(After(r.console, kVeldraBanner), " Geeee ... (")) << r.console;
         EXPECT_TRUE(Has(r.console, ")\r\n Module SONG.S3M is damaged")) << r.console;
         EXPECT_FALSE(Has(r.console, "loaded ..."));
       }},
      {"module read-only", "VELDRA", "SONG", [](const fs::path& d) { ReadOnly(d / "SONG.S3M"); },
       [&](const Ran& r) { EXPECT_TRUE(Has(r.console, kPlayerLoaded)) << r.console; }},
      {"input read-only", "KESTRIN", "/O IN OUT.RAW", [](const fs::path& d) { ReadOnly(d / "IN.VOC"); },
       [&](const Ran& r) {
         EXPECT_EQ(r.exitCode, 0);
         EXPECT_EQ(r.files.at("OUT.RAW").size(), 40000u);
       }},
      {"input is a directory", "KESTRIN", "/O IN OUT.RAW",
       [](const fs::path& d) {
         fs::remove(d / "IN.VOC");
         fs::create_directory(d / "IN.VOC");
       },
       [&](const Ran& r) {
         EXPECT_EQ(After(r.console, kKestrinReport), "");  // cannot be opened: no message
         EXPECT_EQ(r.files.count("OUT.RAW"), 0u);
       }},
      {"input fails every read", "KESTRIN", "/O IN OUT.RAW",
       [](const fs::path& d) {
         fs::remove(d / "IN.VOC");
         fs::create_symlink("/proc/self/mem", d / "IN.VOC");
       },
       [&](const Ran& r) {
         // Its size cannot be taken either: it ends as a file too short, with no output.
         EXPECT_TRUE(r.console.ends_with(" Program halted.\r\n")) << r.console;
         EXPECT_EQ(r.files.count("OUT.RAW"), 0u);
       }},
      {"output read-only, /O", "KESTRIN", "/O IN OUT.RAW",
       [](const fs::path& d) {
         Put(d / "OUT.RAW", {1, 2, 3});
         ReadOnly(d / "OUT.RAW");
       },
       [&](const Ran& r) {
         EXPECT_EQ(r.exitCode, 1);
         EXPECT_EQ(After(r.console, kKestrinReport), " Can't create OUT.RAW ! Program halted.\r\n");
         EXPECT_EQ(r.files.at("OUT.RAW"), std::string("\x01\x02\x03", 3));
       }},
      {"output read-only, answered Y", "KESTRIN", "IN OUT.RAW",
       [](const fs::path& d) {
         Put(d / "OUT.RAW", {1, 2, 3});
         ReadOnly(d / "OUT.RAW");
       },
       [&](const Ran& r) {
         EXPECT_EQ(r.exitCode, 1);
         EXPECT_TRUE(Has(r.console, " Overwrite this file. \r\n Can't create OUT.RAW ! Program halted.\r\n"))
             << r.console;
         EXPECT_EQ(r.files.at("OUT.RAW").size(), 3u);
       },
       "y"},
      {"log read-only", "PROBAX", "LOG.TXT DSP:00-0F MIX:00-0F",
       [](const fs::path& d) {
         Put(d / "LOG.TXT", {'o', 'l', 'd'});
         ReadOnly(d / "LOG.TXT");
       },
       [&](const Ran& r) {
         EXPECT_EQ(r.exitCode, 0);  // the usage exit
         EXPECT_TRUE(Has(r.errors, " PROBAX <file>")) << r.errors;
         EXPECT_EQ(r.files.at("LOG.TXT"), "old");
       }},
      {"output on a full disk", "KESTRIN", "/O IN OUT.RAW",
       [](const fs::path& d) { fs::create_symlink("/dev/full", d / "OUT.RAW"); },
       [&](const Ran& r) {
         EXPECT_EQ(r.exitCode, 1);
         EXPECT_EQ(After(r.console, kKestrinReport), " Can't write OUT.RAW ! Program halted.\r\n");
       }},
      {"log on a full disk", "PROBAX", "LOG.TXT DSP:00-0F MIX:00-0F",
       [](const fs::path& d) { fs::create_symlink("/dev/full", d / "LOG.TXT"); },
       [&](const Ran& r) {
         EXPECT_EQ(r.exitCode, 1);
         EXPECT_TRUE(r.errors.ends_with(" ERROR: Log file write failed")) << r.errors;
       }},
      {"log is a directory", "PROBAX", "LOG.TXT DSP:00-0F MIX:00-0F",
       [](const fs::path& d) { fs::create_directory(d / "LOG.TXT"); },
       [&](const Ran& r) {
         EXPECT_EQ(r.exitCode, 0);
         EXPECT_TRUE(Has(r.errors, " PROBAX <file>")) << r.errors;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Member p = Named(c.member);
    p.commandLine = c.commandLine;
    for (char k : c.keys) p.keys.push_back({0.1, pc::KeyEvent{0, static_cast<uint8_t>(k)}});
    Inputs dir;
    if (c.prepare) c.prepare(dir.path);
    Env env;
    Ran r = RunIn(dir, p, env);
    CheckClean(p, env, r);
    c.check(r);
  }
}

}  // namespace
}  // namespace kirvel::test
