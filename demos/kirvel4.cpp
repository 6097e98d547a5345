// KIRVEL4: as KIRVEL3, and p pauses the DMA until any key.
#include "demos/steps.h"

namespace {

using namespace kirvel;

constexpr char kIntro[] =
    "\r\nKIRVEL4.EXE - repeat sound again and again\r\nPause playing with key \"p\" and continue it then "
    "with any key.\r\nStop playing with <ESC>.$";

using Data = TwoCopyData<sizeof kIntro>;
constexpr Data kImage = MakeTwoCopyData(kIntro);

int Main() {
  Data& d = platform::ProgramData<Data>();
  if (!StartCard(d, PartMessageHandler<Data>)) return 0;
  ProgramSoundDma(PlayedCopy(d.sound[0]), kModeAutoInitRead);
  StartOutput8(kHalfSoundLast, sb::kCmdAutoInit);

  PauseKeyLoop(sb::kCmdPause8, sb::kCmdContinue8);
  StopPlaying(d);  // a key still waiting stays for DOS
  return 0;
}

}  // namespace

extern const platform::ProgramInfo kKirvel4Program{
    "KIRVEL4", Main, &kImage, sizeof(Data), {kCodeBytes, kStackBytes, 0}};
