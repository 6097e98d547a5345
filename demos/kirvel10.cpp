// KIRVEL10: 16-bit mono output over 16-bit DMA channel 5. The 8-bit sound is widened into an
// 8 KB area of a DOS buffer, half by half: the card's interrupt refills the half it has just
// played while it plays the other.
#include "demos/steps.h"

namespace {

using namespace kirvel;

constexpr char kIntro[] =
    "\r\nKIRVEL10.EXE - play 16bit mono data unsigned (that does only work on a\r\nSB16/SB16ASP)\r\n"
    "Pause playing with key \"p\" and continue it then with any key.\r\nStop playing with <ESC>.\n$";
constexpr uint16_t kBufferParagraphs = 0x400;  // two areas: the second place fits

using Data = RefillData<sizeof kIntro, kSoundBytes>;
constexpr Data kImage = MakeRefillData<kSoundBytes>(kIntro);

int Main() {
  Data& d = platform::ProgramData<Data>();
  uint16_t buffer = 0;
  if (!TakeDmaBuffer(d, kBufferParagraphs, buffer)) return 0;
  PlaceWordArea(d, buffer);
  FillArea(d);

  if (!StartCard(d, RefillHandler<Data>)) return 0;
  ProgramDma(kDma5, kModeAutoInitRead, d.dmaAddress, d.dmaPage, kAreaBytes / 2 - 1);
  StartOutput16(kModeMonoUnsigned);

  PauseKeyLoop(sb::kCmdPause16, sb::kCmdContinue16);
  StopPlaying(d);
  DropWaitingKey();
  return 0;
}

}  // namespace

extern const platform::ProgramInfo kKirvel10Program{
    "KIRVEL10", Main, &kImage, sizeof(Data), {kCodeBytes, kStackBytes, 0}};
