// KIRVEL12: 16-bit mono output carried over 8-bit DMA channel 1: mixer register 81h is set to
// select no 16-bit channel, and every path from then on puts it back. The sound is widened into
// an 8 KB area that the interrupt refills half by half.
#include "demos/steps.h"

namespace {

using namespace kirvel;

constexpr char kIntro[] =
    "\r\nKIRVEL12.EXE - play 16bit mono unsigned data with 8bit DMA (that does only\r\nword on a "
    "SB16/SB16ASP)\r\nPause playing with key \"p\" and continue it then with any key.\r\nStop playing with "
    "<ESC>.\n$";
constexpr uint16_t kBufferParagraphs = 0x6AA;

struct Data : RefillData<sizeof kIntro, kSoundBytes> {
  uint8_t dmaSelect;  // mixer register 81h as found
};

constexpr Data MakeImage() {
  Data d{};
  static_cast<RefillData<sizeof kIntro, kSoundBytes>&>(d) = MakeRefillData<kSoundBytes>(kIntro);
  return d;
}
constexpr Data kImage = MakeImage();

int Main() {
  Data& d = platform::ProgramData<Data>();
  uint16_t buffer = 0;
  if (!TakeDmaBuffer(d, kBufferParagraphs, buffer)) return 0;
  PlaceByteArea(d, buffer);
  FillArea(d);

  d.dmaSelect = ReadMixer(sb::kMixerDmaSetup);
  WriteMixer(sb::kMixerDmaSetup, static_cast<uint8_t>(d.dmaSelect & ~sb::kMixerDma16Bits));
  if (!StartCard(d, RefillHandler<Data>)) {
    WriteMixer(sb::kMixerDmaSetup, d.dmaSelect);
    return 0;
  }
  ProgramDma(kDma1, kModeAutoInitRead, d.dmaAddress, d.dmaPage, kAreaBytes - 1);
  StartOutput16(kModeMonoUnsigned);

  PauseKeyLoop(sb::kCmdPause16, sb::kCmdContinue16);
  StopPlaying(d);
  WriteMixer(sb::kMixerDmaSetup, d.dmaSelect);
  DropWaitingKey();
  return 0;
}

}  // namespace

extern const platform::ProgramInfo kKirvel12Program{
    "KIRVEL12", Main, &kImage, sizeof(Data), {kCodeBytes, kStackBytes, 0}};
