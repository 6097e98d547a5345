// MORELLA: plays a module in the background while the DOS command interpreter runs.
#include "platform/program.h"
#include "player/setup.h"

namespace {

int MorellaMain() {
  constexpr player::FrontEnd kMorella = {" MORELLA for SoundBlasters", player::kSetupDetect,
                                         " SoundBlaster not found sorry ... "};
  return player::RunPlayer(kMorella);
}

}  // namespace

extern const platform::ProgramInfo kMorellaProgram = {
    "MORELLA", MorellaMain, nullptr, 0, {40000, 16000, 1024}};
