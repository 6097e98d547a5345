// The browser's entry of every program: the page calls main with the same host command line as
// the Linux executable takes (a subset: the options that mean something in a page), and the run
// shows on the page's canvas and plays through Web Audio. Files (the module, the WAV recording,
// a port trace, what the program writes) live in the page's in-memory file system.
#pragma once
#include "pc/host/host_needs.h"
#include "platform/program.h"

namespace pc {

int WebMain(int argc, char** argv, const platform::ProgramInfo& program, HostNeeds needs = {});

}  // namespace pc
