// VELDRA: plays a module and shows the sound as an oscilloscope.
#include "engine/state.h"
#include "platform/bios.h"
#include "platform/hw/vga.h"
#include "platform/program.h"
#include "platform/runtime/runtime.h"
#include "player/front_ends.h"
#include "player/scope.h"
#include "player/setup.h"

namespace player {

namespace rt = platform::runtime;

void ScopeMode(bool stereo) {
  rt::Write("\r\n dmabuflength :");
  rt::WriteUInt(engine.blockLength);
  rt::WriteLn();
  rt::Write("\r\n Stop playing and exit with <ESC> ");
  rt::WriteLn();
  rt::WriteLn("press any key to switch to oscillator ... ");
  bios::ReadKey();
  RunScope(stereo);
  bios::SetVideoMode(hw::vga::kModeText);
}

}  // namespace player

namespace {

int VeldraMain() {
  constexpr player::FrontEnd kVeldra = {" VELDRA for SoundBlasters", player::kSetupBlaster,
                                        " Blaster enviroment not found sorry ... ", player::ScopeMode};
  return player::RunPlayer(kVeldra);
}

}  // namespace

extern const platform::ProgramInfo kVeldraProgram = {"VELDRA", VeldraMain, nullptr, 0, {40000, 16000, 1024}};
