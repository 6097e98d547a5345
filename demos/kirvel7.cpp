// KIRVEL7: as KIRVEL6, with the DMA area in a buffer taken from DOS.
#include "demos/kirvel.h"
#include "demos/kirvel_sounds.h"
#include "platform/program.h"

namespace {

using namespace kirvel;

constexpr char kIntro[] =
    "\r\nKIRVEL7.EXE - DMA autoinit highspeed mode\r\n(the DMA init routine is different to KIRVEL6)\r\n"
    "Pause playing with key \"p\" and continue it then with any key (SB16+).\r\nStop playing with <ESC>.$";
constexpr uint16_t kBufferParagraphs = 0x6AC;  // room for two copies
constexpr uint16_t kStackBytes = 2048;

struct Data {
  uint8_t sound[kSoundBytes];
  Text<sizeof kIntro> intro;
  Text<sizeof kNoCardText> noCard;
  Text<sizeof kNoMemoryText> noMemory;
  Text<sizeof kPart0Text> part0;
  Text<sizeof kPart1Text> part1;
  uint8_t toggle;
  FarPtr oldVector;
  uint16_t dmaAddress;
  uint8_t dmaPage;
};

constexpr Data MakeImage() {
  Data d{};
  CopyBytes(d.sound, kSound, kSoundBytes);
  d.intro = MakeText(kIntro);
  d.noCard = MakeText(kNoCardText);
  d.noMemory = MakeText(kNoMemoryText);
  d.part0 = MakeText(kPart0Text);
  d.part1 = MakeText(kPart1Text);
  d.toggle = 1;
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
  uint32_t area = CopyPlace(buffer);
  platform::FarCopy(platform::FromLinear(area), platform::FarFromNear(d.sound), kSoundBytes);
  d.dmaAddress = static_cast<uint16_t>(area);
  d.dmaPage = static_cast<uint8_t>(area >> 16);

  if (!DspReset()) {
    Print(d.noCard);
    return 0;
  }
  Print(d.intro);
  DspWrite(kSpeakerOn);
  InstallHandler(d.oldVector, PartMessageHandler<Data>);
  ProgramDma(kDma1, kModeAutoInitRead, d.dmaAddress, d.dmaPage, kSoundLast);
  StartOutput8(kHalfSoundLast, kHighSpeedAutoInit8);

  PauseKeyLoop(kPause8, kContinue8);
  StopPlaying(d);
  DropWaitingKey();
  return 0;
}

}  // namespace

extern const platform::ProgramInfo kKirvel7Program{"KIRVEL7", Main, &kImage, sizeof(Data), {4096, kStackBytes, 0}};
