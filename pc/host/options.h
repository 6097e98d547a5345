// The host command line: host options first (each starts with --), then the DOS command line the
// program sees (everything from the first word that does not start with --, or after a lone --).
#pragma once
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/host/keys.h"
#include "pc/machine.h"
#include "platform/program.h"

namespace pc {

enum class AudioChoice { kAuto, kSdl, kNone };
enum class VideoChoice { kAuto, kSdl, kText, kNone };
// The console mirror on stdout/stderr: CP437 shown as UTF-8, passed as raw bytes, or nothing;
// auto is UTF-8 on a terminal and raw bytes otherwise.
enum class MirrorChoice { kAuto, kUtf8, kRaw, kNone };

// The emulated card as --card gives it.
struct CardChoice {
  enum Type { kNone, kSb1, kSb2, kSbPro, kSb16 } type = kSb16;
  uint16_t port = 0x220;
  uint8_t irq = 7, dma8 = 1, dma16 = 5;
  bool operator==(const CardChoice&) const = default;
};
// TYPE[:PORT:IRQ:DMA8[:DMA16]]: none, sb1, sb2, sbpro, sb16; port 210h-280h in steps of 10h (hex),
// IRQ 2, 5, 7 or 10, DMA8 0, 1 or 3, DMA16 5, 6 or 7 (sb16 only). Fields left out keep defaults.
std::optional<CardChoice> ParseCardChoice(const std::string& text, std::string* error);
// BLASTER as a user of that card writes it ("A220 I7 D1 H5 T6"); empty for no card.
std::string BlasterFor(const CardChoice& card);

struct ScreenshotRequest {
  std::string file;
  std::optional<uint64_t> atNs;  // none: when the program ends
};

struct HostOptions {
  std::string cardText = "sb16";
  CardChoice card;
  uint32_t emsKB = 4096;
  uint32_t convKB = 640;
  CpuType cpu = CpuType::k386;
  AudioChoice audio = AudioChoice::kAuto;
  std::string wavFile;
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
};

constexpr int kExitBadOption = 2;
constexpr size_t kCommandTailMax = 126;

struct ParseResult {
  bool run;      // false: --help, --version or an error; end with exitCode
  int exitCode;  // 0 or kExitBadOption
};
// Parses the command line of `program`. Help and version go to `out`, errors (one clear line and a
// hint) to `err`.
ParseResult ParseHostOptions(int argc, const char* const* argv, const platform::ProgramInfo& program,
                             HostOptions& options, std::ostream& out, std::ostream& err);

}  // namespace pc
