// The host command line: host options first (each starts with --), then the DOS command line the
// program sees (everything from the first word that does not start with --, or after a lone --).
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/core/machine.h"
#include "pc/devices/sb/card.h"
#include "pc/host/host_needs.h"
#include "pc/host/keys.h"
#include "platform/program.h"

namespace pc {

enum class AudioChoice { kAuto, kSdl, kNone };
enum class VideoChoice { kAuto, kSdl, kText, kNone };
// The console mirror on stdout/stderr: CP437 shown as UTF-8, passed as raw bytes, or nothing;
// auto is UTF-8 on a terminal and raw bytes otherwise.
enum class MirrorChoice { kAuto, kUtf8, kRaw, kNone };

struct ScreenshotRequest {
  std::string file;
  std::optional<uint64_t> atNs;  // none: when the program ends
  bool operator==(const ScreenshotRequest&) const = default;
};

struct HostOptions {
  std::string cardText = "sb16";
  CardSpec card;  // sb16:220:7:1:5
  uint32_t emsKB = 4096;
  uint32_t convKB = 640;
  CpuType cpu = CpuType::k386;
  AudioChoice audio = AudioChoice::kAuto;
  std::string wavFile;
  bool analog = true;      // --analog: the live sound through the card's analog output stage
  bool wavAnalog = false;  // --wav-analog: the WAV records that stage (16-bit), not the DAC's stream
  VideoChoice video = VideoChoice::kAuto;
  std::vector<ScriptedKey> keys;
  bool fast = false;
  std::optional<uint64_t> timeLimitNs;
  std::optional<ScreenshotRequest> screenshot;
  std::string tracePortsFile;
  std::optional<uint16_t> loadSegment;
  std::vector<std::pair<std::string, std::optional<std::string>>> envEdits;  // in order
  MirrorChoice mirror = MirrorChoice::kAuto;
  uint32_t execKB = 64;
  std::string dosCommandLine;
  // Words for the user about the command line, said when the run starts (a file name with a blank).
  std::vector<std::string> notes;
  bool operator==(const HostOptions&) const = default;
};

constexpr int kExitBadOption = 2;
constexpr size_t kCommandTailMax = 126;

// A word of the DOS command line as the program gets it: an absolute host path below the root (at
// least two '/', so that a switch such as /I or /O is never one) that names an existing file or
// a file in an existing folder becomes its DOS name ("C:\\home\\me\\tone.voc"); any other word is
// kept as it is.
std::string DosWordForHostPath(const std::string& word);

// The DOS command line of --demo for the demo module found at `module`: its DOS name, or nullopt
// (the reason in `why`) when that holds a blank, at which DOS would split it.
std::optional<std::string> DemoDosCommandLine(const std::filesystem::path& module, std::string& why);

// The name host messages start with: the program file's name without its folder ("veldra").
std::string ProgramLabel(const platform::ProgramInfo& program, const char* argv0);
// What --version prints (without the newline): "veldra (kirvel 1.7.0)".
std::string VersionLine(const platform::ProgramInfo& program, const char* argv0);

struct ParseResult {
  bool run;      // false: --help, --version or an error; end with exitCode
  int exitCode;  // 0 or kExitBadOption
};
// How the host options are read: the common command line (every word a known option, given once
// but --env, with its value) directly and anything else by the general parser, or all of them by
// the general parser (the tests compare the two: their results and messages are the same).
enum class OptionReader { kDirect, kGeneral };

// Parses the command line of `program`, which has `needs`. Help and version go to `out`, errors
// (one clear line and a hint) to `err`.
ParseResult ParseHostOptions(int argc, const char* const* argv, const platform::ProgramInfo& program,
                             HostOptions& options, std::ostream& out, std::ostream& err, HostNeeds needs = {},
                             OptionReader reader = OptionReader::kDirect);
// The same with C streams, which a start without messages does not set up the locale for.
ParseResult ParseHostOptions(int argc, const char* const* argv, const platform::ProgramInfo& program,
                             HostOptions& options, FILE* out, FILE* err, HostNeeds needs = {});

}  // namespace pc
