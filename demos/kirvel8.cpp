// KIRVEL8: the sound as signed 8-bit data (top bit flipped, 00h = silence), played by the 16-bit
// card's 8-bit auto-initialised command with the signed mode bit, from a DOS buffer.
#include "demos/steps.h"

namespace {

using namespace kirvel;

constexpr char kIntro[] =
    "\r\nKIRVEL8.EXE - play 8bit mono data with sign (that does only work on a\r\nSB16/SB16ASP) signed data "
    ": "
    "-128..127 (e.g. amiga samples)\r\nPause playing with key \"p\" and continue it then with any key.\r\n"
    "Stop playing with <ESC>.$";
constexpr uint16_t kBufferParagraphs = 0x6AC;  // room for two copies

using Data = BufferCopyData<sizeof kIntro>;
constexpr Data kImage = MakeBufferCopyData(kIntro, 0x80);

int Main() {
  Data& d = platform::ProgramData<Data>();
  uint16_t buffer = 0;
  if (!TakeDmaBuffer(d, kBufferParagraphs, buffer)) return 0;
  CopyIntoBuffer(d, buffer);

  if (!StartCard(d, PartMessageHandler<Data>)) return 0;
  ProgramDma(kDma1, kModeAutoInitRead, d.dmaAddress, d.dmaPage, kSoundLast);
  DspWrite(sb::kCmdTimeConstant);
  DspWrite(kTimeConstant10989);
  DspWrite(sb::kCmdAutoInitOutput8);
  DspWrite(kModeMonoSigned);
  DspWrite(static_cast<uint8_t>(kHalfSoundLast));
  DspWrite(static_cast<uint8_t>(kHalfSoundLast >> 8));

  PauseKeyLoop(sb::kCmdPause8, sb::kCmdContinue8);
  StopPlaying(d);
  DropWaitingKey();
  return 0;
}

}  // namespace

extern const platform::ProgramInfo kKirvel8Program{
    "KIRVEL8", Main, &kImage, sizeof(Data), {kCodeBytes, kStackBytes, 0}};
