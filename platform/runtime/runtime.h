// The run time of program code: start and end of a program (exit procedures, Halt, run-time
// errors), the interrupt vectors it takes over, command-line parameters and the environment.
// The console, the heap and the text helpers have headers of their own, included here.
#pragma once
#include <cstdint>

#include "platform/runtime/console.h"
#include "platform/runtime/heap.h"
#include "platform/runtime/text.h"

namespace platform::runtime {

// Starts the run time (heap of `heapBytes` bytes at `heap`, near data inside the program's
// block; the vectors it takes over, with the system's saved), calls `programMain` and ends as
// Halt with its result. The loader (a DOS build's start-up code) calls it; it does not return.
int Main(int (*programMain)(), void* heap = nullptr, uint16_t heapBytes = 0);

// Exit procedures run at every end of the program (normal return, Halt, run-time error): the one
// installed last runs first, each exactly once, and then the run time's own, which gives the
// vectors back. The run time keeps the chain, so a procedure does not call the one before it.
// A procedure may call Halt or RunError: the new code replaces the old and the remaining
// procedures still run. False when the chain is full (kMaxExitProcs).
using ExitProc = void (*)();
constexpr uint8_t kMaxExitProcs = 16;
bool AddExitProc(ExitProc proc);
// The code the program ends with, as far as known now (for exit procedures).
uint8_t ExitCode();

// Ends the program: exit procedures, the system's vectors back, then DOS terminate with `code`.
[[noreturn]] void Halt(uint8_t code);
// Writes "Runtime error <code>" as one line on the console, then ends as Halt(code).
// Codes used: 200 division by zero or fatal EMS mapping error, 204 invalid heap pointer.
[[noreturn]] void RunError(uint8_t code);

// The vectors the run time takes over for itself: divide error (00h, ends with run-time error
// 200), BIOS Ctrl-Break (1Bh, noted and acted on at the next console call) and DOS Ctrl-C (23h,
// ends the program with code 255 through its exit procedures). SwapVectors exchanges them with
// the saved ones: once to give the system its own handlers (around running another program),
// once more to take them back.
void SwapVectors();

// Parameters: the blank-separated words of the command tail in the PSP. ParamStr copies word
// `index` (1-based; 0 is the program's path from the environment; empty past ParamCount) into
// `out`, at most size - 1 characters and a NUL, and returns the length copied.
uint8_t ParamCount();
uint16_t ParamStr(uint8_t index, char* out, uint16_t size);

// Copies the value of environment variable `name` (letters compared without regard to case)
// into `out` as ParamStr does; false, with `out` empty, when there is no such variable.
bool GetEnv(const char* name, char* out, uint16_t size);

}  // namespace platform::runtime
