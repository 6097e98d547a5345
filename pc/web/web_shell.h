// The page's stand-in for the shell that a DOS program starts through COMSPEC (MORELLA's DOS
// shell): a page has no host shell, so a small prompt on the emulated screen takes its place. It
// knows EXIT, and says so; the DOS program's interrupts (its music) keep running meanwhile.
#pragma once
#include <string>

namespace pc {

class System;

// Runs the prompt until EXIT; returns its exit code (0).
int RunBuiltinPrompt(System& system, const std::string& programName);

}  // namespace pc
