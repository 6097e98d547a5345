// KIRVEL6: the sound again and again through 8-bit auto-initialised DMA at high speed; p pauses
// until any key, Esc ends.
#include "demos/steps.h"

namespace {

using namespace kirvel;

constexpr char kIntro[] =
    "\r\nKIRVEL6.EXE - DMA autoinit highspeed mode\r\nPause playing with key \"p\" and continue it then "
    "with any key (SB16+).\r\nStop playing with <ESC>.$";

using Data = TwoCopyData<sizeof kIntro>;
constexpr Data kImage = MakeTwoCopyData(kIntro);

int Main() {
  Data& d = platform::ProgramData<Data>();
  if (!StartCard(d, PartMessageHandler<Data>)) return 0;
  ProgramSoundDma(PlayedCopy(d.sound[0]), kModeAutoInitRead);
  StartOutput8(kHalfSoundLast, sb::kCmdHighSpeedAutoInit);

  PauseKeyLoop(sb::kCmdPause8, sb::kCmdContinue8);
  StopPlaying(d);
  DropWaitingKey();
  return 0;
}

}  // namespace

extern const platform::ProgramInfo kKirvel6Program{
    "KIRVEL6", Main, &kImage, sizeof(Data), {kCodeBytes, kStackBytes, 0}};
