// PROBAX's program flow: banner, log file, options, identification, the DSP and mixer scans, the
// closing line.
#include "tools/scanner/probax.h"

#include "platform/dos.h"
#include "platform/runtime/runtime.h"

namespace probax {
namespace {

namespace rt = platform::runtime;

constexpr const char* kUsage[] = {
    " PROBAX <file> [A:<n>] [I:<n>] [D:<n>] [DSP:<min>-<max>] [MIX:<min>-<max>]",
    "                [S:<n>] [X:<n>] [MIXER] [NODSPS] [NODSPA] [NODSPR] [NOMIXS]",
    "                [NOMIXB] [NOMIXD]",
    "",
    "  <file>              Output file (required)",
    "  A:<n>               SoundBlaster base address (default 220)",
    "  I:<n>               SoundBlaster IRQ (default 7, ignored on SB16)",
    "  D:<n>               SoundBlaster DMA (default 1, ignored on SB16)",
    "  DSP:<min>-<max>     Range for DSP command scans (default 00-FF)",
    "  MIX:<min>-<max>     Range for mixer index scans (default 00-FF)",
    "  S:<n>               Seed value for DSP scan writes (default 00)",
    "  X:<n>               Index for DSP command mixer status (default 82)",
    "  MIXER               Forces mixer detection",
    "  NODSPS              Skips DSP command scan",
    "  NODSPA              Skips DSP command associativity scan",
    "  NODSPR              Skips DSP command read scan",
    "  NOMIXS              Skips mixer index scan",
    "  NOMIXB              Skips mixer bit scan",
    "  NOMIXD              Skips mixer defaults scan",
};

void Banner() {
  rt::Write(" PROBAX V3.10 - DSP command and mixer register probe for SoundBlaster cards\r\n");
  rt::Write(" Written by the KIRVEL team\r\n");
  rt::Write("\r\n");
}

void Usage() {
  for (const char* line : kUsage) {
    rt::Write(line);
    rt::Write("\r\n");
  }
}

const char* Enabled(bool on) { return on ? "Enabled" : "Disabled"; }

}  // namespace

void WriteParameters() {
  const ProbeSettings& s = Settings();
  const bool mixer = s.mixerPresent;
  LogF(
      "Parameters  %cDSPC Scan             : %-8s (%02X-%02Xh : %02Xh)\n"
      "             DSPC Associative Scan : %-8s\n"
      "             DSPC Read Scan        : %-8s\n"
      "             MIXR Scan             : %-8s (%02X-%02Xh : %02Xh)\n"
      "             MIXR Bit Scan         : %-8s\n"
      "             MIXR Defaults Scan    : %-8s\n\n",
      LastCommandMethod() ? ' ' : '+', Enabled(s.scanMask & kDspScan), s.dspFirst, s.dspLast, s.seed,
      Enabled(s.scanMask & kDspAssociative), Enabled(s.scanMask & kDspReadScan),
      Enabled(mixer && (s.scanMask & kMixerIndexScan)), s.mixFirst, s.mixLast, s.xIndex,
      Enabled(mixer && (s.scanMask & kMixerBitScan)), Enabled(mixer && (s.scanMask & kMixerDefaultsScan)));
}

namespace {

int Main() {
  rt::SetConsoleHandle(dos::kStderr);
  Banner();
  ProbeSettings& s = Settings();
  if (rt::ParamCount() == 0) {
    Usage();
    return 0;
  }
  rt::ParamStr(1, s.logName, sizeof s.logName);
  if (!OpenLog(s.logName)) {
    Usage();
    return 0;
  }
  uint8_t code = ReadOptions();
  if (code == 0) code = Identify();
  if (code != 0) return code;

  ChooseTrialMethod();
  WriteParameters();
  if (s.scanMask & kDspSections) {
    EvaluateDsp();
    if (s.scanMask & kDspScan) CommandScanSection();
    if (s.scanMask & kDspAssociative) AssociativeScanSection();
    if (s.scanMask & kDspReadScan) ReadScanSection();
  }
  if (s.mixerPresent && (s.scanMask & kMixerSections)) {
    EvaluateMixer();
    if (s.scanMask & kMixerIndexScan) MixerIndexSection();
    if (s.scanMask & kMixerBitScan) MixerBitSection();
    if (s.scanMask & kMixerDefaultsScan) MixerDefaultsSection();
  }
  LogBoxLine();
  return 0;
}

constexpr ProbaxData kInitialData = [] {
  ProbaxData d{};
  ProbeSettings& s = d.settings;
  s.basePort = 0x220;
  s.irq = 7;
  s.dma8 = 1;
  s.dma16 = 0;
  s.dspFirst = 0x00;
  s.dspLast = 0xFF;
  s.mixFirst = 0x00;
  s.mixLast = 0xFF;
  s.seed = 0x00;
  s.xIndex = 0x82;
  s.mixerPresent = false;
  s.scanMask = kAllScans;
  s.pollLimit = 65535;
  return d;
}();

}  // namespace

ProbaxData& Data() { return platform::ProgramData<ProbaxData>(); }

}  // namespace probax

extern const platform::ProgramInfo kProbaxProgram = {
    "PROBAX", probax::Main, &probax::kInitialData, sizeof(probax::ProbaxData), {24576, 4096, 512},
};
