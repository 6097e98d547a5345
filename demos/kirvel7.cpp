// KIRVEL7: as KIRVEL6, with the DMA area in a buffer taken from DOS.
#include "demos/steps.h"

namespace {

using namespace kirvel;

constexpr char kIntro[] =
    "\r\nKIRVEL7.EXE - DMA autoinit highspeed mode\r\n(the DMA init routine is different to KIRVEL6)\r\n"
    "Pause playing with key \"p\" and continue it then with any key (SB16+).\r\nStop playing with <ESC>.$";
constexpr uint16_t kBufferParagraphs = 0x6AC;  // room for two copies

using Data = BufferCopyData<sizeof kIntro>;
constexpr Data kImage = MakeBufferCopyData(kIntro, 0);

int Main() {
  Data& d = platform::ProgramData<Data>();
  uint16_t buffer = 0;
  if (!TakeDmaBuffer(d, kBufferParagraphs, buffer)) return 0;
  CopyIntoBuffer(d, buffer);

  if (!StartCard(d, PartMessageHandler<Data>)) return 0;
  ProgramDma(kDma1, kModeAutoInitRead, d.dmaAddress, d.dmaPage, kSoundLast);
  StartOutput8(kHalfSoundLast, sb::kCmdHighSpeedAutoInit);

  PauseKeyLoop(sb::kCmdPause8, sb::kCmdContinue8);
  StopPlaying(d);
  DropWaitingKey();
  return 0;
}

}  // namespace

extern const platform::ProgramInfo kKirvel7Program{
    "KIRVEL7", Main, &kImage, sizeof(Data), {kCodeBytes, kStackBytes, 0}};
