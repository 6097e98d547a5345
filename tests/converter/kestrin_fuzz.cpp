// libFuzzer target: KESTRIN on a fresh emulated PC per input, with a random input file, a random
// parameter list, maybe an existing output file, random keys and sometimes too little memory.
// Names come from a small alphabet, never hold ".." and never start at the root (DOS's root is the
// host's), so every file stays in the scratch directory.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pc/services/system.h"
#include "tests/support/temp_dir.h"
#include "tools/converter/kestrin.h"

namespace fs = std::filesystem;

namespace kirvel::test {
namespace {

// A folder for the whole run, removed at its exit.
const fs::path& Scratch() {
  static const TempDir dir("kestrin-fuzz");
  static const fs::path path = dir.dir();
  return path;
}

const char* const kTokens[] = {
    "/H",
    "/?",
    "/h",
    "/16",
    "/S",
    "/s",
    "/R",
    "/I",
    "/i",
    "/O",
    "/X",
    "/I/O",
    "/",
    "/1",
    "in",
    "IN.VOC",
    "in.voc",
    "out",
    "OUT.RAW",
    "out.inc",
    "sub\\in",
    "sub/in.voc",
    "sub\\",
    "nodir\\x",
    "in.",
    ".voc",
    "*",
    "in.dat",
    "c:in",
    "c:sub\\in",
    "sub\\sub\\x.raw",
};

std::string Word(FuzzedDataProvider& fdp) {
  static const char kAlphabet[] = "ABCDEFGHINOSRVabcinosv0123456789._-\\/?";
  std::string word;
  size_t length = fdp.ConsumeIntegralInRange<size_t>(1, 12);
  for (size_t i = 0; i < length; ++i) {
    char c = kAlphabet[fdp.ConsumeIntegralInRange<size_t>(0, sizeof kAlphabet - 2)];
    if (c == '.' && !word.empty() && word.back() == '.') continue;
    if (c == '\\' && word.empty()) continue;
    word += c;
  }
  return word;
}

void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

}  // namespace kirvel::test

using namespace kirvel::test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const fs::path& dir = Scratch();
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  fs::create_directories(dir / "SUB");

  std::string commandLine;
  size_t params = fdp.ConsumeIntegralInRange<size_t>(0, 6);
  for (size_t i = 0; i < params; ++i) {
    std::string param = fdp.ConsumeBool()
                            ? kTokens[fdp.ConsumeIntegralInRange<size_t>(0, std::size(kTokens) - 1)]
                            : Word(fdp);
    if (commandLine.size() + 1 + param.size() > 126) break;
    commandLine += " " + param;
  }
  std::string keys = fdp.ConsumeRandomLengthString(4);
  uint8_t layout = fdp.ConsumeIntegral<uint8_t>();
  bool tight = (layout & 8) != 0;

  std::vector<uint8_t> file = fdp.ConsumeRemainingBytes<uint8_t>();
  if (layout & 16) file.resize(65536 + 32 + file.size() % 64);  // at and past the 64 KB limit
  if (layout & 1) Write(dir / "IN.VOC", file);
  if (layout & 2) Write(dir / "OUT.RAW", {1, 2, 3});
  if (layout & 4) Write(dir / "SUB" / "IN.VOC", file);

  pc::SystemConfig config;
  config.hostDirectory = dir.string();
  config.convKB = tight ? 96 : 640;
  pc::System system(config);
  for (char c : keys) system.machine().keyboard().Push({0, static_cast<uint8_t>(c)});
  int code = pc::RunProgram(system, kKestrinProgram, commandLine);
  // 0 for every ordinary end, 1 for an output failure, 125 for a key wait that no key ends.
  if (code != 0 && code != 1 && code != pc::kExitNoInput) {
    std::fprintf(stderr, "exit code %d for [%s]\n%s", code, commandLine.c_str(),
                 system.ConsoleOutput().c_str());
    std::abort();
  }
  if (system.ConsoleOutput().empty()) std::abort();  // the banner always comes first
  return 0;
}
