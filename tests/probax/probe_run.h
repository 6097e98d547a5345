// Runs PROBAX as a whole program on a fresh emulated PC with a chosen card, with its log in a
// temporary host directory, and hands back what it printed, its exit code and its log.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "pc/core/machine.h"
#include "pc/devices/sb/card.h"

namespace probaxtest {

struct Probe {
  std::string card = "sb16";  // as --card gives it
  pc::CardFaults faults;
  std::optional<std::string> blaster;  // unset: the card's own value; "" removes the variable
  // Called before the program starts and after it has ended, with the machine and the card.
  std::function<void(pc::Machine&)> before, after;
  std::string logName = "LOG.TXT";  // the host file looked for afterwards, in the directory
  // A host path that the log's name resolves to (a symbolic link there), for a full disk.
  std::optional<std::filesystem::path> logTarget;
};

struct Outcome {
  int exitCode = -1;
  std::string errors;              // the standard error stream
  std::string console;             // everything else on the console
  std::optional<std::string> log;  // the log file's bytes, if there is one
};

// Runs `commandLine` (what follows the program's name) in a directory of its own.
Outcome RunProbax(const std::string& commandLine, const Probe& probe = {});

}  // namespace probaxtest
