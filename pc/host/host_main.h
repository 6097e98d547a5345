// The Linux executable of every program: parses the host command line, builds the emulated PC
// with its card and host parts, runs the DOS program and returns its exit code (124 when
// --seconds ends the run, 125 when it waits for a key that can never come, 2 for a bad option).
#pragma once
#include "pc/host/host_needs.h"
#include "platform/program.h"

namespace pc {

int HostMain(int argc, char** argv, const platform::ProgramInfo& program, HostNeeds needs = {});

}  // namespace pc
