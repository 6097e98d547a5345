// Runs PROBAX as a whole program on a fresh emulated PC with a chosen card, with its log in a
// temporary host directory, and hands back what it printed, its exit code and its log.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "pc/core/machine.h"
#include "tests/support/program_run.h"

namespace kirvel::test {

// The machine as for any program (an SB16 unless told otherwise); the host directory is a
// temporary one of the run's own.
struct Probe : PcSetup {
  Probe() {
    card = "sb16";
    programPath = "C:\\PROBAX.EXE";
  }
  // Called before the program starts and after it has ended, with the machine and the card.
  std::function<void(pc::Machine&)> before, after;
  std::string logName = "LOG.TXT";  // the host file looked for afterwards, in the directory
  // A host path that the log's name resolves to (a symbolic link there), for a full disk.
  std::optional<std::filesystem::path> logTarget;
};

struct ProbeOutcome : Outcome {
  std::optional<std::string> log;  // the log file's bytes, if there is one
};

// Runs `commandLine` (what follows the program's name) in a directory of its own.
ProbeOutcome RunProbax(const std::string& commandLine, const Probe& probe = {});

}  // namespace kirvel::test
