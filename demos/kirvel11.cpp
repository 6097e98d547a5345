// KIRVEL11: 16-bit stereo output over 16-bit DMA channel 5. The 8-bit stereo frames (left byte first) are widened into an
// 8 KB area of a DOS buffer, half by half: the card's interrupt refills the half it has just
// played while it plays the other.
#include "demos/kirvel.h"
#include "demos/kirvel_sounds.h"
#include "platform/program.h"

namespace {

using namespace kirvel;

constexpr char kIntro[] =
    "\r\nKIRVEL11.EXE - play 16bit stereo data unsigned (that does only work on a\r\nSB16/SB16ASP)\r\n"
    "Pause playing with key \"p\" and continue it then with any key.\r\nStop playing with <ESC>.\n$";
constexpr uint16_t kBufferParagraphs = 0x400;  // two areas' worth: the second place fits
constexpr uint16_t kStackBytes = 2048;

struct Data {
  uint8_t sound[2 * kSoundBytes];  // stereo frames: the common sound left, the second right
  Text<sizeof kIntro> intro;
  Text<sizeof kNoCardText> noCard;
  Text<sizeof kNoMemoryText> noMemory;
  Text<sizeof kPart0Overwrite> part0;
  Text<sizeof kPart1Overwrite> part1;
  uint8_t toggle;  // the half the next refill writes
  FarPtr oldVector;
  uint16_t dmaAddress;  // word address
  uint8_t dmaPage;
  uint16_t bufferSegment, bufferOffset;  // the DMA area
  uint16_t readPosition;                 // next byte of the frames to widen
};

constexpr Data MakeImage() {
  Data d{};
  for (uint16_t i = 0; i < kSoundBytes; ++i) {
    d.sound[2 * i] = kSound[i];
    d.sound[2 * i + 1] = kSecondSound[i];
  }
  d.intro = MakeText(kIntro);
  d.noCard = MakeText(kNoCardText);
  d.noMemory = MakeText(kNoMemoryText);
  d.part0 = MakeText(kPart0Overwrite);
  d.part1 = MakeText(kPart1Overwrite);
  return d;
}
constexpr Data kImage = MakeImage();

int Main() {
  Data& d = platform::ProgramData<Data>();
  uint16_t buffer = 0;
  if (!TakeDmaBuffer(kBufferParagraphs, sizeof(Data), kStackBytes, buffer)) {
    Print(d.noMemory);
    return 0;
  }
  PlaceWordArea(d, buffer);
  FillArea(d);

  if (!DspReset()) {
    Print(d.noCard);
    return 0;
  }
  Print(d.intro);
  DspWrite(kSpeakerOn);
  InstallHandler(d.oldVector, RefillHandler<Data>);
  ProgramDma(kDma5, kModeAutoInitRead, d.dmaAddress, d.dmaPage, kAreaBytes / 2 - 1);
  StartOutput16(kModeStereoUnsigned);

  PauseKeyLoop(kPause16, kContinue16);
  StopPlaying(d);
  DropWaitingKey();
  return 0;
}

}  // namespace

extern const platform::ProgramInfo kKirvel11Program{"KIRVEL11", Main, &kImage, sizeof(Data), {4096, kStackBytes, 0}};
