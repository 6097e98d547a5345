// What the host needs to know about each program beyond its ProgramInfo.
#pragma once
#include <string_view>

namespace pc {

struct ProgramTraits {
  // Programs that play sound run paced to real time by default; the others (the converter, the
  // probe, the DMA copy test) run as fast as the host can, since nobody listens to them.
  bool playsSound = true;
  // The players take a module as their first parameter: --demo gives them the bundled one.
  bool playsModules = false;
};

// By ProgramInfo::name (upper case); unknown names (tests, new programs) play sound.
ProgramTraits TraitsFor(std::string_view programName);

}  // namespace pc
