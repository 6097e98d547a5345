// Runs one demo program on the test layer's emulated PC with a card, scripted keys and recorders: the
// port accesses (with the handler depth they happened at), the card's output chunks, the console
// text, and where the loader and DOS put the program's data and buffer.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/core/audio.h"
#include "pc/core/bus.h"
#include "pc/devices/keyboard.h"
#include "pc/devices/sb/card.h"
#include "pc/services/system.h"
#include "platform/program.h"
#include "tests/support/program_run.h"

namespace kirvel::test {

// Where the demos are loaded unless a test moves them.
constexpr uint16_t kDemoLoadSegment = 0x1000;

// The machine a demo runs on: the card, the keys that come while it plays, the program at
// kDemoLoadSegment with no program name after its environment, and 30 s of virtual time at most.
PcSetup DemoMachine(std::vector<TimedKey> keys = {}, const std::string& card = "sb16");

struct DemoHooks {
  // Runs after the machine and card are built, before the program starts (test-only hooks).
  std::function<void(pc::System&)> prepare;
  // Sees every port access as it happens (a write before the device takes it).
  std::function<void(pc::System&, const pc::PortAccess&)> onAccess;
};

struct Access {
  pc::PortAccess access;
  int depth;  // 0: the program's foreground; more: inside an interrupt or service routine
};

using Chunk = AudioRecorder::Chunk;

struct DemoRun {
  int exitCode = -1;
  std::string console;
  std::vector<Access> ports;
  std::vector<Chunk> audio;
  uint8_t picMaskBefore = 0;
  uint16_t dataSegment = 0;           // the data record's segment while the program ran
  std::vector<uint16_t> ownedBlocks;  // DOS blocks the program held besides its own (segments)
  bool keyLeft = false;               // a key was still waiting after the end
  std::optional<uint8_t> mixer81Before, mixer81After;

  // All output bytes of the card, chunk after chunk.
  std::vector<uint8_t> AudioBytes() const;
  // The longest silence between two chunks, in seconds.
  double LongestGap() const;
  // The foreground's accesses, normalised (see Normalise).
  std::vector<std::string> Foreground() const;
  // Accesses made inside the demo's interrupt handler, normalised.
  std::vector<std::string> InHandler() const;
};

// Runs `program` on a fresh PC built from `setup` (loaded at kDemoLoadSegment when the set-up
// names no segment), with memory below the load segment taken as by resident programs.
DemoRun RunDemo(const platform::ProgramInfo& program, const PcSetup& setup = DemoMachine(),
                const DemoHooks& hooks = {});

// One line per access to a port of the card, the DMA controllers, their page registers or the
// master interrupt controller's mask: "W 00A 05", "R 22A AA". Reads of the two DSP status ports
// in a row collapse into one "R 22C*" / "R 22E*" (a counted wait); other reads show their value
// only where it matters (22Ah, 225h, 021h).
std::vector<std::string> Normalise(const std::vector<Access>& accesses);

// The same lines built from what the program should do.
class Expect {
 public:
  Expect& Out(uint16_t port, uint8_t value);
  Expect& In(uint16_t port);                 // read whose value is not shown
  Expect& In(uint16_t port, uint8_t value);  // read shown with its value
  Expect& Poll(uint16_t port);
  Expect& DspReset();          // answered with AAh
  Expect& DspResetNoAnswer();  // no card: reads FFh
  Expect& Dsp(std::initializer_list<uint8_t> bytes);
  Expect& Dsp(const std::vector<uint8_t>& bytes);
  Expect& Dma8(uint8_t mode, uint32_t linear, uint16_t lastByte);
  Expect& Dma16(uint8_t mode, uint32_t linear, uint16_t lastWord);
  Expect& InstallIrq7(uint8_t maskBefore);  // unmask, (vector through DOS), unmask again
  Expect& MaskIrq7(uint8_t maskBefore);
  Expect& Then(const Expect& more);
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// First mismatch of two traces, with context, for failure messages.
std::string TraceDiff(const std::vector<std::string>& want, const std::vector<std::string>& got);

}  // namespace kirvel::test
