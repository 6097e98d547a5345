// The one way tests run program code: a fresh emulated PC built from a PcSetup (card, EMS,
// conventional memory, processor, environment, keys, time limit), a real program or a test body
// run on it as a DOS program with a command line, and what it printed and how it ended.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/core/audio.h"
#include "pc/core/machine.h"
#include "pc/devices/keyboard.h"
#include "pc/devices/sb/card.h"
#include "pc/services/ems.h"
#include "pc/services/system.h"
#include "platform/program.h"
#include "tests/support/audio_recorder.h"

namespace kirvel::test {

// A card as --card gives it ("sb16", "sbpro:220:5:3", "none"); an unknown one throws.
pc::CardSpec ParseCard(const std::string& card);

// A key by name: "esc", "space", or one character (case kept).
pc::KeyEvent KeyNamed(const std::string& name);

// A key that arrives at a moment of virtual time, by name (as KeyNamed takes it) or as it is.
struct TimedKey {
  TimedKey(double at, const std::string& name) : seconds(at), key(KeyNamed(name)) {}
  TimedKey(double at, const char* name) : seconds(at), key(KeyNamed(name)) {}
  TimedKey(double at, pc::KeyEvent event) : seconds(at), key(event) {}
  double seconds;
  pc::KeyEvent key;
};

struct PcSetup {
  std::string card = "none";  // as --card gives it
  pc::CardFaults faults;
  uint32_t emsKB = 4096;
  uint32_t convKB = 640;
  pc::CpuType cpu = pc::CpuType::k386;
  std::optional<uint16_t> loadSegment;
  // The environment: BLASTER (unset: the card's own value; "" removes it), COMSPEC ("": none).
  std::optional<std::string> blaster;
  uint16_t heapBytes = 1024;        // a test body's heap
  std::string hostDirectory = ".";  // the DOS current directory
  std::string comspec;
  std::string programPath = "C:\\TEST.EXE";  // the program's name after the environment
  std::string typed;                         // keys waiting in the BIOS buffer at the start
  std::vector<TimedKey> keys;                // keys that come while the program runs
  double limitSeconds = 0;                   // virtual time after which the run stops (0: none)
  bool recordAudio = false;                  // keep every chunk the card puts out
};

struct Outcome {
  int exitCode = -1;
  std::string console;  // console output and DOS handle 1
  std::string errors;   // DOS handle 2
};

// The program a test body runs as: its name, footprint and data record.
struct BodyProgram {
  const char* name = "TEST";
  platform::Footprint footprint{20000, 8000, 1024};
  const void* dataImage = nullptr;
  uint16_t dataBytes = 0;
};

// Runs `body` as the main of `program` (after the run time's start-up) on `system`; the exit code.
int RunBody(pc::System& system, std::function<int()> body, const BodyProgram& program = {},
            const std::string& commandLine = "");

class Pc {
 public:
  explicit Pc(const PcSetup& setup = {});
  pc::System& system() { return *system_; }
  pc::Machine& machine() { return system_->machine(); }
  pc::Ems& ems() { return system_->ems(); }
  pc::SoundBlaster* card() { return card_.get(); }
  // What the card put out (with PcSetup::recordAudio).
  const AudioRecorder& audio() const { return *audio_; }

  // Keys waiting in the BIOS buffer before the program starts (after PcSetup::typed).
  void Keys(const std::string& text);
  // Runs `body` as the program's main with the command line.
  Outcome Run(std::function<int()> body, const std::string& commandLine = "");
  // Runs a real program.
  Outcome Run(const platform::ProgramInfo& program, const std::string& commandLine = "");

 private:
  PcSetup setup_;
  std::unique_ptr<pc::System> system_;
  std::shared_ptr<pc::SoundBlaster> card_;
  std::shared_ptr<AudioRecorder> audio_;
};

// The writes among the recorded port accesses, as (port, value), optionally only those to ports
// for which `keep` holds.
std::vector<std::pair<uint16_t, uint8_t>> Writes(const std::vector<pc::PortAccess>& accesses,
                                                 const std::function<bool(uint16_t)>& keep = nullptr);

}  // namespace kirvel::test
