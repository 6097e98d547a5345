// What a program needs from the host beyond its ProgramInfo. It is declared where the program is
// added to the build (kirvel_add_program in the top-level CMakeLists.txt), which writes it into
// the program's generated main; the host knows no program by name.
#pragma once

namespace pc {

struct HostNeeds {
  // Programs that play sound run paced to real time unless --fast is given; the others (the
  // converter, the probe, the DMA copy test) run as fast as the host can, since nobody listens.
  bool paced = true;
  // The players take a module as their first parameter: --demo gives them the bundled one.
  bool playsModules = false;
};

}  // namespace pc
