// KIRVEL11: 16-bit stereo output over 16-bit DMA channel 5: the 13650 stereo frames (the common
// sound left, a second sound right) are widened into an 8 KB area that the interrupt refills
// half by half. The frame count is even, so the read position's wrap keeps left and right.
#include "demos/steps.h"

namespace {

using namespace kirvel;

constexpr char kIntro[] =
    "\r\nKIRVEL11.EXE - play 16bit stereo data unsigned (that does only work on a\r\nSB16/SB16ASP)\r\n"
    "Pause playing with key \"p\" and continue it then with any key.\r\nStop playing with <ESC>.\n$";
constexpr uint16_t kBufferParagraphs = 0x400;  // two areas: the second place fits

using Data = RefillData<sizeof kIntro, 2 * kSoundBytes>;
constexpr Data kImage = MakeRefillData<2 * kSoundBytes>(kIntro);

int Main() {
  Data& d = platform::ProgramData<Data>();
  uint16_t buffer = 0;
  if (!TakeDmaBuffer(d, kBufferParagraphs, buffer)) return 0;
  PlaceWordArea(d, buffer);
  FillArea(d);

  if (!StartCard(d, RefillHandler<Data>)) return 0;
  ProgramDma(kDma5, kModeAutoInitRead, d.dmaAddress, d.dmaPage, kAreaBytes / 2 - 1);
  StartOutput16(kModeStereoUnsigned);

  PauseKeyLoop(sb::kCmdPause16, sb::kCmdContinue16);
  StopPlaying(d);
  DropWaitingKey();
  return 0;
}

}  // namespace

extern const platform::ProgramInfo kKirvel11Program{
    "KIRVEL11", Main, &kImage, sizeof(Data), {kCodeBytes, kStackBytes, 0}};
