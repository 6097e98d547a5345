// Runs a piece of program code as a DOS program on a fresh emulated PC with a chosen card, EMS
// and memory, and hands back what it printed and how it ended.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/core/machine.h"
#include "pc/devices/sb/card.h"
#include "pc/services/ems.h"
#include "pc/services/system.h"
#include "platform/program.h"

namespace libtest {

struct Setup {
  std::string card = "none";  // as --card gives it
  uint32_t emsKB = 4096;
  uint32_t convKB = 640;
  pc::CpuType cpu = pc::CpuType::k386;
  std::optional<uint16_t> loadSegment;
  std::optional<std::string> blaster;  // unset: the card's own value
  uint16_t heapBytes = 1024;
  std::string hostDirectory = ".";  // the DOS current directory
  std::string comspec;              // COMSPEC ("": no variable)
};

struct Outcome {
  int exitCode = -1;
  std::string console;
};

class Pc {
 public:
  explicit Pc(const Setup& setup = {});
  pc::System& system() { return *system_; }
  pc::Machine& machine() { return system_->machine(); }
  pc::Ems& ems() { return system_->ems(); }
  pc::SoundBlaster* card() { return card_.get(); }

  // Keys waiting in the BIOS buffer before the program starts.
  void Keys(const std::string& text);
  // Runs `body` as the program's main (after the run time's start-up) with the command line.
  Outcome Run(std::function<int()> body, const std::string& commandLine = "");
  // Runs a real program.
  Outcome Run(const platform::ProgramInfo& program, const std::string& commandLine = "");

 private:
  Setup setup_;
  std::unique_ptr<pc::System> system_;
  std::shared_ptr<pc::SoundBlaster> card_;
};

// The writes among the recorded port accesses, as (port, value), optionally only those to ports
// for which `keep` holds.
std::vector<std::pair<uint16_t, uint8_t>> Writes(const std::vector<pc::PortAccess>& accesses,
                                                 const std::function<bool(uint16_t)>& keep = nullptr);

}  // namespace libtest
