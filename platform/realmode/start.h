// Program start of the DOS build: called by the start-up code (start.S) through the generated
// kirvel_dos_main of each program.
#pragma once
#include "platform/program.h"

namespace platform::dosbuild {

// Places the data record and the heap behind .bss, shrinks the program's DOS block to the top of
// its stack so that DOS can allocate, and runs the program through the run time. Does not return.
[[noreturn]] void Start(const ProgramInfo& info);

}  // namespace platform::dosbuild
