// One emulated PC with its BIOS, DOS and EMS services, and the loader that starts a program on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/core/machine.h"
#include "platform/program.h"

namespace pc {

class Bios;
class Console;
class Dos;
class Ems;

struct SystemConfig {
  CpuType cpu = CpuType::k386;
  uint32_t convKB = 640;                // --conv: conventional memory (the arena ends there)
  uint32_t emsKB = 4096;                // --ems: expanded memory, 0 = no manager
  std::optional<uint16_t> loadSegment;  // --load-segment: the program's PSP segment
  std::string blaster;                  // BLASTER value from the card ("" = no variable)
  std::string comspec;                  // COMSPEC value, normally $SHELL ("" = no variable)
  std::string path;                     // PATH value ("" = no variable)
  // --env edits in order: NAME=VALUE sets, NAME alone (nullopt) removes.
  std::vector<std::pair<std::string, std::optional<std::string>>> envEdits;
  std::string programPath;        // the program name after the environment: "C:\\VELDRA.EXE"
  uint32_t execFootprintKB = 64;  // memory charged to a host program started by 4Bh
  // NAME=VALUE entries a host program started by 4Bh gets after the DOS environment's, unless
  // that has the name (say, a shell's prompt that shows it runs under the DOS program).
  std::vector<std::string> childDefaults;
  // Where no host program can be started (a web page), 4Bh runs this in its place with the DOS
  // program name and command tail, and returns its exit code: the DOS program waits meanwhile
  // with interrupts enabled, as while a host program runs.
  std::function<int(const std::string& name, const std::string& tail)> builtinChild;
  // Console mirror: DOS console output and handle 1 also go to mirrorOut, handle 2 to mirrorErr.
  // Tests leave both null and read ConsoleOutput() / ErrorOutput() instead.
  FILE* mirrorOut = nullptr;
  FILE* mirrorErr = nullptr;
  bool mirrorUtf8 = false;            // CP437 shown as UTF-8 (for a terminal), else raw bytes
  std::optional<bool> mirrorErrUtf8;  // the same for mirrorErr, when it differs (unset: mirrorUtf8)
  std::string hostDirectory = ".";    // the current DOS directory is this host directory
};

class System {
 public:
  explicit System(const SystemConfig& config);
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  Machine& machine() { return *machine_; }
  Dos& dos() { return *dos_; }
  Bios& bios() { return *bios_; }
  Ems& ems() { return *ems_; }
  Console& console() { return *console_; }
  const SystemConfig& config() const { return config_; }

  // Every byte written through DOS and BIOS console output and DOS handle 1; handle 2's bytes.
  const std::string& ConsoleOutput() const;
  const std::string& ErrorOutput() const;

  // Keeps a part (the card, a piece of host glue) alive as long as the system; parts are
  // destroyed before the machine, in reverse order of Own().
  void Own(std::shared_ptr<void> part) { parts_.push_back(std::move(part)); }

  // Called around a host child process started by 4Bh, so the host glue can hand the terminal
  // over to the child and take it back.
  std::function<void()> beforeChild, afterChild;
  // True when the user asked for a break (Ctrl-C): a host read or write that waits (a terminal, a
  // pipe) and is interrupted by the signal then ends with what it moved, so that the break is seen.
  std::function<bool()> breakRequested;

 private:
  SystemConfig config_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<Bios> bios_;
  std::unique_ptr<Ems> ems_;
  std::unique_ptr<Dos> dos_;
  std::vector<std::shared_ptr<void>> parts_;
  bool ran_ = false;
  friend int RunProgram(System&, const platform::ProgramInfo&, const std::string&);
};

// The longest DOS command tail (PSP 81h..FEh, then the CR at most at FFh).
constexpr size_t kMaxCommandTail = 126;
// RunProgram's result when the program cannot be loaded (too little memory for its block).
constexpr int kExitLoadFailed = 126;

// Loads `program` with the DOS command line `commandLine` (what follows the program name, cut to
// kMaxCommandTail characters), runs it to its end and returns the exit code: the DOS exit code
// (0-255), or the code of a MachineStop (124 time limit, 125 no input can come, ...), whose
// message goes to the error stream. A System runs one program.
int RunProgram(System& system, const platform::ProgramInfo& program, const std::string& commandLine);

}  // namespace pc
