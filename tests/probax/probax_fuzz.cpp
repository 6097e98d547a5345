// libFuzzer target: PROBAX's command line. Each input gives a parameter list (option prefixes
// with random number texts, the words, random words), a card type and its fault switches. Ranges
// that would make a long run are cut short by a small range appended last (a later option
// overrides an earlier one), so every input runs in milliseconds. Checked: the exit code is 0, 1
// or 3, the banner comes first, nothing reaches standard output, and the log is what that end
// leaves: none at the usage exit, empty after an error, the title block at exit 3, complete
// with CR LF line ends at exit 0.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/probax/probe_run.h"

namespace kirvel::test {
namespace {

const char* const kPrefixes[] = {
    "A:", "a:", "I:", "D:", "d:", "DSP:", "dsp:", "MIX:", "Mix:", "S:", "X:", "DS:", "MI:", ""};
const char* const kWords[] = {"MIXER",  "mixer",  "NODSPS", "NODSPA", "NODSPR", "NOMIXS", "NOMIXB",
                              "NOMIXD", "nomixd", "MIXERS", "NODSP",  "-",      ":"};
const char* const kCards[] = {"none", "sb1", "sb2", "sbpro", "sb16", "sb16:240:5:3:7", "sb2:240"};
const char* const kLogNames[] = {"LOG.TXT", "log.txt", "NODIR\\LOG.TXT"};

std::string NumberText(FuzzedDataProvider& fdp) {
  static const char kAlphabet[] = "0123456789abcdefABCDEFxX+-- \t:zZ";
  std::string text;
  size_t length = fdp.ConsumeIntegralInRange<size_t>(0, 14);
  for (size_t i = 0; i < length; ++i)
    text += kAlphabet[fdp.ConsumeIntegralInRange<size_t>(0, sizeof kAlphabet - 2)];
  // Blanks and tabs separate parameters on a DOS command line; inside one they can only lead.
  size_t first = text.find_first_not_of(" \t");
  std::string body = first == std::string::npos ? "" : text.substr(first);
  for (char& c : body) {
    if (c == ' ' || c == '\t') c = '0';
  }
  return body;
}

[[noreturn]] void Fail(const char* what, const std::string& commandLine, const ProbeOutcome& run) {
  std::fprintf(stderr, "%s (exit %d) for [%s]\n%s\n", what, run.exitCode, commandLine.c_str(),
               run.errors.c_str());
  std::abort();
}

}  // namespace

}  // namespace kirvel::test

using namespace kirvel::test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  kirvel::test::Probe probe;
  probe.card = kCards[fdp.ConsumeIntegralInRange<size_t>(0, std::size(kCards) - 1)];
  uint8_t faults = fdp.ConsumeIntegral<uint8_t>();
  probe.faults.versionDiffersSecondTime = (faults & 0x01) != 0;
  probe.faults.noIrqSetupBits = (faults & 0x02) != 0;
  probe.faults.noDmaSetupBits = (faults & 0x04) != 0;
  probe.faults.endlessCopyright = (faults & 0x08) != 0;
  probe.faults.noResetAnswer = (faults & 0x10) != 0;

  std::string commandLine;
  if (fdp.ConsumeIntegralInRange<int>(0, 15) != 0) {
    commandLine = kLogNames[fdp.ConsumeIntegralInRange<size_t>(0, std::size(kLogNames) - 1)];
  }
  size_t params = commandLine.empty() ? 0 : fdp.ConsumeIntegralInRange<size_t>(0, 8);
  for (size_t i = 0; i < params; ++i) {
    std::string param;
    if (fdp.ConsumeBool()) {
      param = kWords[fdp.ConsumeIntegralInRange<size_t>(0, std::size(kWords) - 1)];
    } else {
      // Two statements: the operands of + may be evaluated in either order, and an input must
      // mean the same command line whichever compiler built the target (kept inputs run in the
      // ordinary build too).
      param = kPrefixes[fdp.ConsumeIntegralInRange<size_t>(0, std::size(kPrefixes) - 1)];
      param += NumberText(fdp);
      if (fdp.ConsumeBool()) param += "-" + NumberText(fdp);
    }
    if (param.empty()) continue;
    commandLine += " " + param;
  }
  if (!commandLine.empty()) {
    // A short run: at most four DSP commands and eight mixer registers.
    uint8_t dsp = fdp.ConsumeIntegral<uint8_t>(), mix = fdp.ConsumeIntegral<uint8_t>();
    char tail[48];
    std::snprintf(tail, sizeof tail, " DSP:%02X-%02X MIX:%02X-%02X", dsp & 0xFC, (dsp & 0xFC) + 3, mix & 0xF8,
                  (mix & 0xF8) + 7);
    commandLine += tail;
  }
  if (commandLine.size() > 126) return -1;  // longer than a DOS command tail

  kirvel::test::ProbeOutcome run = kirvel::test::RunProbax(commandLine, probe);
  if (run.exitCode != 0 && run.exitCode != 1 && run.exitCode != 3) Fail("exit code", commandLine, run);
  if (run.errors.rfind(" PROBAX V3.10", 0) != 0) Fail("no banner", commandLine, run);
  if (!run.console.empty()) Fail("text on standard output", commandLine, run);
  const std::string box(79, '\xC4');
  if (!run.log) {
    bool usage = run.errors.find(" PROBAX <file>") != std::string::npos;
    if (run.exitCode != 0 || !usage) Fail("no log without the usage exit", commandLine, run);
  } else if (run.exitCode == 1) {
    if (!run.log->empty()) Fail("log written before an error", commandLine, run);
  } else if (run.exitCode == 3) {
    if (*run.log != box + "\r\nPROBAX V3.10 LOGFILE\r\n" + box + "\r\n\r\n")
      Fail("not the title block", commandLine, run);
  } else {
    const std::string& log = *run.log;
    if (log.size() < box.size() + 2 ||
        log.compare(log.size() - box.size() - 2, std::string::npos, box + "\r\n") != 0) {
      Fail("no closing line", commandLine, run);
    }
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i] == '\n' && (i == 0 || log[i - 1] != '\r')) Fail("bare line feed", commandLine, run);
    }
  }
  return 0;
}
