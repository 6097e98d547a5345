// What a program declares so that it can be loaded: its entry, its data record and its footprint.
#pragma once
#include <cstdint>

namespace platform {

// Sizes in bytes that the program's DOS memory block must hold besides the PSP and the data
// record: code (an estimate for the emulated PC; the real size in a DOS build), stack and heap.
struct Footprint {
  uint16_t codeBytes = 0;
  uint16_t stackBytes = 0;
  uint16_t heapBytes = 0;
};

struct ProgramInfo {
  const char* name;       // program name without extension, upper case: "VELDRA"
  int (*main)();          // the program's main; its result is the exit code of a normal end
  const void* dataImage;  // initial contents of the data record (may be null: all zero)
  uint16_t dataBytes;     // size of the data record
  Footprint footprint;
};

// The data record lives in the program's data segment (at offset 0 on the emulated PC; in a DOS
// build where the loaded image puts it): near data that DOS services, DMA and far pointers reach.
// Its initial values come from `dataImage` at every start.
void* ProgramDataRecord();

// The first paragraph past the program's own memory (PSP, code, data segment up to the top of its
// stack): a program that shrinks its DOS block to end here keeps everything it runs on.
uint16_t ProgramEndSegment();
template <class T>
T& ProgramData() {
  return *static_cast<T*>(ProgramDataRecord());
}

}  // namespace platform

// Mutable module-level state of program code. Such variables get their initial values back at
// every program start (DOS loads a fresh image; the emulated PC restores this section), so several
// programs can run one after another in one host process. Program code has no other globals.
#if defined(PLATFORM_DOS)
#define DOS_STATE
#else
#define DOS_STATE __attribute__((section("dos_state")))
#endif
