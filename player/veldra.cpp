// VELDRA: plays a module and shows the sound as an oscilloscope.
#include "platform/program.h"
#include "player/setup.h"

namespace {

int VeldraMain() {
  constexpr player::FrontEnd kVeldra = {" VELDRA for SoundBlasters", player::kSetupBlaster,
                                        " Blaster enviroment not found sorry ... "};
  return player::RunPlayer(kVeldra);
}

}  // namespace

extern const platform::ProgramInfo kVeldraProgram = {
    "VELDRA", VeldraMain, nullptr, 0, {40000, 16000, 1024}};
