// KIRVEL3: the built-in sound again and again through 8-bit auto-initialised DMA at normal speed,
// a part message at each half; only Esc has an effect, and ends.
#include "demos/steps.h"

namespace {

using namespace kirvel;

constexpr char kIntro[] =
    "\r\nKIRVEL3.EXE - repeat a 8bit mono sound again and again\r\nusing autoinit mode (not highspeed) - "
    "hope you're not to bored ;)\r\nstop playing with <ESC> ...$";

using Data = TwoCopyData<sizeof kIntro>;
constexpr Data kImage = MakeTwoCopyData(kIntro);

int Main() {
  Data& d = platform::ProgramData<Data>();
  if (!StartCard(d, PartMessageHandler<Data>)) return 0;
  ProgramSoundDma(PlayedCopy(d.sound[0]), kModeAutoInitRead);
  StartOutput8(kHalfSoundLast, sb::kCmdAutoInit);

  while (WaitKey() != kEsc) {
  }
  StopPlaying(d);
  DropWaitingKey();
  return 0;
}

}  // namespace

extern const platform::ProgramInfo kKirvel3Program{
    "KIRVEL3", Main, &kImage, sizeof(Data), {kCodeBytes, kStackBytes, 0}};
