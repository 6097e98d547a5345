// KIRVEL12: 16-bit mono output carried over 8-bit DMA channel 1: mixer register 81h is set to
// select no 16-bit channel (and restored on every path). The sound is widened into an 8 KB area
// that the interrupt refills half by half.
#include "demos/kirvel.h"
#include "demos/kirvel_sounds.h"
#include "platform/program.h"

namespace {

using namespace kirvel;

constexpr char kIntro[] =
    "\r\nKIRVEL12.EXE - play 16bit mono unsigned data with 8bit DMA (that does only\r\nword on a "
    "SB16/SB16ASP)\r\nPause playing with key \"p\" and continue it then with any key.\r\nStop playing with "
    "<ESC>.\n$";
constexpr uint16_t kBufferParagraphs = 0x6AA;
constexpr uint16_t kStackBytes = 2048;

struct Data {
  uint8_t sound[kSoundBytes];
  Text<sizeof kIntro> intro;
  Text<sizeof kNoCardText> noCard;
  Text<sizeof kNoMemoryText> noMemory;
  Text<sizeof kPart0Overwrite> part0;
  Text<sizeof kPart1Overwrite> part1;
  uint8_t toggle;  // the half the next refill writes
  FarPtr oldVector;
  uint16_t dmaAddress;
  uint8_t dmaPage;
  uint16_t bufferSegment, bufferOffset;  // the DMA area
  uint16_t readPosition;                 // next sound byte to widen
  uint8_t dmaSelect;                     // mixer register 81h as found
};

constexpr Data MakeImage() {
  Data d{};
  CopyBytes(d.sound, kSound, kSoundBytes);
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
  // The same test and second place as a full copy of the sound, though the area is 8192 bytes.
  uint32_t area = CopyPlace(buffer);
  d.bufferSegment = buffer;
  d.bufferOffset = static_cast<uint16_t>(area - (static_cast<uint32_t>(buffer) << 4));
  d.dmaAddress = static_cast<uint16_t>(area);
  d.dmaPage = static_cast<uint8_t>(area >> 16);
  FillArea(d);

  d.dmaSelect = ReadMixer(kMixerDmaSelect);
  WriteMixer(kMixerDmaSelect, static_cast<uint8_t>(d.dmaSelect & ~kMixer16BitChannels));
  if (!DspReset()) {
    Print(d.noCard);
    WriteMixer(kMixerDmaSelect, d.dmaSelect);
    return 0;
  }
  Print(d.intro);
  DspWrite(kSpeakerOn);
  InstallHandler(d.oldVector, RefillHandler<Data>);
  ProgramDma(kDma1, kModeAutoInitRead, d.dmaAddress, d.dmaPage, kAreaBytes - 1);
  StartOutput16(kModeMonoUnsigned);

  PauseKeyLoop(kPause16, kContinue16);
  StopPlaying(d);
  WriteMixer(kMixerDmaSelect, d.dmaSelect);
  DropWaitingKey();
  return 0;
}

}  // namespace

extern const platform::ProgramInfo kKirvel12Program{"KIRVEL12", Main, &kImage, sizeof(Data), {4096, kStackBytes, 0}};
