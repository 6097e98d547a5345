#include "platform/runtime/runtime.h"

#include "platform/dos.h"
#include "platform/interrupt.h"
#include "platform/program.h"
#include "platform/runtime/detail.h"

namespace platform::runtime {
namespace {

constexpr uint8_t kDivisionByZero = 200;
constexpr uint8_t kBreakExitCode = 255;

// The vectors the run time takes over, and what it puts there.
constexpr uint8_t kDivideError = 0x00, kBiosBreak = 0x1B, kDosBreak = 0x23;
constexpr uint8_t kTakenVectors[] = {kDivideError, kBiosBreak, kDosBreak};
constexpr uint8_t kTakenCount = sizeof kTakenVectors;

DOS_STATE ExitProc exitProcs[kMaxExitProcs] = {};
DOS_STATE uint8_t exitProcCount = 0;
DOS_STATE uint8_t exitCode = 0;
// The vectors not in the table right now: the system's while the run time's are installed, the
// run time's after SwapVectors has given the system its own.
DOS_STATE FarPtr swappedOut[kTakenCount] = {};
DOS_STATE bool ownInstalled = false;
DOS_STATE bool breakPending = false;

void OnDivideError() { RunError(kDivisionByZero); }
// The BIOS calls 1Bh from inside the keyboard interrupt: ending the program there would leave
// that interrupt unfinished, so the break is only noted.
void OnBiosBreak() { breakPending = true; }
// DOS calls 23h at one of its own calls, a safe place to end the program.
void OnDosBreak() { Halt(kBreakExitCode); }

FarPtr OwnHandler(uint8_t vector) {
  switch (vector) {
    case kDivideError:
      return HandlerAddress(OnDivideError);
    case kBiosBreak:
      return HandlerAddress(OnBiosBreak);
    default:
      return HandlerAddress(OnDosBreak);
  }
}

void TakeVectors() {
  for (uint8_t i = 0; i < kTakenCount; ++i) {
    swappedOut[i] = dos::GetVector(kTakenVectors[i]);
    dos::SetVector(kTakenVectors[i], OwnHandler(kTakenVectors[i]));
  }
  ownInstalled = true;
}

// Runs what is left of the chain, newest first; each procedure leaves the chain before it runs,
// so a Halt inside one goes on with the rest and none runs twice.
void RunExitProcs() {
  while (exitProcCount > 0) {
    ExitProc proc = exitProcs[--exitProcCount];
    proc();
  }
}

}  // namespace

namespace detail {
void CheckBreak() {
  if (!breakPending) return;
  breakPending = false;
  Write("^C");
  WriteLn();
  Halt(kBreakExitCode);
}
}  // namespace detail

int Main(int (*programMain)(), void* heap, uint16_t heapBytes) {
  exitProcCount = 0;
  exitCode = 0;
  breakPending = false;
  InitHeap(heap, heapBytes);
  TakeVectors();
  int code = programMain();
  Halt(static_cast<uint8_t>(code));
}

bool AddExitProc(ExitProc proc) {
  if (proc == nullptr || exitProcCount == kMaxExitProcs) return false;
  exitProcs[exitProcCount++] = proc;
  return true;
}

uint8_t ExitCode() { return exitCode; }

void Halt(uint8_t code) {
  exitCode = code;
  RunExitProcs();
  if (ownInstalled) SwapVectors();
  dos::Terminate(exitCode);
}

void RunError(uint8_t code) {
  exitCode = code;
  Write("Runtime error ");
  WriteUInt(code);
  WriteLn();
  Halt(code);
}

void SwapVectors() {
  for (uint8_t i = 0; i < kTakenCount; ++i) {
    FarPtr current = dos::GetVector(kTakenVectors[i]);
    dos::SetVector(kTakenVectors[i], swappedOut[i]);
    swappedOut[i] = current;
  }
  ownInstalled = !ownInstalled;
}

}  // namespace platform::runtime
