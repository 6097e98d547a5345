// MORELLA: plays a module in the background while the DOS command interpreter runs.
#include "platform/dos.h"
#include "platform/program.h"
#include "platform/runtime/runtime.h"
#include "player/front_ends.h"
#include "player/setup.h"

namespace player {

namespace rt = platform::runtime;

namespace {
constexpr uint16_t kComspecSize = 256;
}  // namespace

void ShellMode(bool) {
  rt::Write("\r\n Return to player and stop playing with 'EXIT' ... ");
  rt::WriteLn();
  // The interpreter runs with the system's divide-error, Ctrl-Break and critical-error handlers;
  // the card's vector stays, so the music goes on.
  rt::SwapVectors();
  char comspec[kComspecSize];
  rt::GetEnv("COMSPEC", comspec, sizeof comspec);  // empty when missing: DOS answers error 2
  int16_t error = dos::Execute(comspec, "") ? int16_t{0} : static_cast<int16_t>(dos::lastError);
  rt::SwapVectors();
  rt::Write("DOSerror :");
  rt::WriteInt(error);
  rt::WriteLn(" (if 8 -> not enough memory for COMMAND.COM)");
}

}  // namespace player

namespace {

int MorellaMain() {
  constexpr player::FrontEnd kMorella = {" MORELLA for SoundBlasters", player::kSetupDetect,
                                         " SoundBlaster not found sorry ... ", player::ShellMode};
  return player::RunPlayer(kMorella);
}

}  // namespace

extern const platform::ProgramInfo kMorellaProgram = {
    "MORELLA", MorellaMain, nullptr, 0, {40000, 16000, 1024}};
