#include "pc/host/host_loop.h"

#include <csignal>
#include <cstdio>
#include <thread>

#include "pc/host/terminal_input.h"

namespace pc {
namespace {

constexpr int64_t kMaxLagNs = 100 * static_cast<int64_t>(kMillisecond);  // behind by more: give up the lag
constexpr int kUnpacedIdleMs = 50;
constexpr uint8_t kBiosBreakVector = 0x1B, kDosBreakVector = 0x23;
constexpr int kExitInterrupted = 130;  // as a shell reports a program ended by Ctrl-C

}  // namespace

HostLoop::HostLoop(Machine& machine, TerminalInput* input, bool paced)
    : machine_(machine), input_(input), paced_(paced) {}

void HostLoop::SetPaced(bool paced) {
  paced_ = paced;
  based_ = false;
}

int64_t HostLoop::AheadNs(uint64_t nowNs) const {
  int64_t virtualNs = static_cast<int64_t>(nowNs - originVirtualNs_);
  int64_t wallNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(WallClock::now() - originWall_).count();
  return virtualNs - wallNs;
}

void HostLoop::Rebase(uint64_t nowNs) {
  originVirtualNs_ = nowNs;
  originWall_ = WallClock::now();
  based_ = true;
}

void HostLoop::Pace(uint64_t nowNs) {
  if (!based_) Rebase(nowNs);
  int64_t ahead = AheadNs(nowNs);
  if (ahead < -kMaxLagNs) {
    Rebase(nowNs);  // the host fell behind (a slow step, a child process): do not race to catch up
  } else if (ahead > static_cast<int64_t>(kMillisecond)) {
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::nanoseconds(ahead));
  }
}

// A break request (Ctrl-C, a closed window) reaches the program as a Ctrl-Break does: at the next
// tick outside any handler, through interrupt 23h as DOS calls it; inside a BIOS routine (a key
// wait) first as the BIOS does, through interrupt 1Bh and a 0000h key, so the wait ends.
//
// A program that never looks for the break (it waits for keys through the BIOS and takes the
// 0000h key as any other) would not stop on a PC either: once it waits again, the host says so.
// A second request ends the run here, with the recording and the terminal completed.
void HostLoop::DeliverBreak() {
  // Ended as the reader of standard output went (`| head`): without a word, as such an end is.
  if (EndRequested()) throw MachineStop{kExitInterrupted, EndSignal() == SIGPIPE ? "" : "interrupted"};
  if (!BreakRequested()) return;
  if (machine_.HandlerDepth() > 0) {
    if (!machine_.InRomRoutine()) return;
    Keyboard& keyboard = machine_.keyboard();
    if (!biosBreakSent_) {
      biosBreakSent_ = true;
      platform::Registers regs;
      machine_.CallRoutine(machine_.Vector(kBiosBreakVector), regs);
      keyboard.Push(KeyEvent{0, 0});
    } else if (!unheededSaid_ && keyboard.BlockingWait() && !keyboard.HasKey()) {
      unheededSaid_ = true;
      if (note_) {
        note_(BreakFromWindow()
                  ? "the program does not check for Ctrl-Break; close the window again to end it"
                  : "the program does not check for Ctrl-Break; press Ctrl-C again to end it");
      }
    }
    return;
  }
  ClearBreakRequest();
  biosBreakSent_ = false;
  unheededSaid_ = false;
  platform::Registers regs;
  machine_.SoftwareInterrupt(kDosBreakVector, regs);
  // The program's handler returned instead of ending it: stop the run here.
  throw MachineStop{kExitInterrupted, "interrupted"};
}

void HostLoop::Tick(uint64_t nowNs) {
  if (input_ != nullptr) input_->Poll(0);
  for (auto& ticker : tickers_) ticker(nowNs);
  DeliverBreak();
  if (paced_) {
    if (pacer_) {
      pacer_(nowNs);
    } else {
      Pace(nowNs);
    }
  }
}

void HostLoop::IdleWait(uint64_t nowNs) {
  std::fflush(stdout);
  std::fflush(stderr);
  int timeoutMs = kUnpacedIdleMs;
  if (paced_ && pacer_) {
    timeoutMs = 0;  // the next tick's pacing waits
  } else if (paced_) {
    if (!based_) Rebase(nowNs);
    int64_t ahead = AheadNs(nowNs + kTickNs);
    timeoutMs = ahead > 0 ? static_cast<int>(ahead / static_cast<int64_t>(kMillisecond)) : 0;
  }
  if (waiter_) {
    waiter_(timeoutMs);
  } else if (input_ != nullptr) {
    input_->Poll(timeoutMs);
  } else if (timeoutMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  }
  DeliverBreak();
}

}  // namespace pc
