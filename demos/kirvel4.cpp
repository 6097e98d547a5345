// KIRVEL4: as KIRVEL3, and p pauses the DMA until any key.
#include "demos/kirvel.h"
#include "demos/kirvel_sounds.h"
#include "platform/program.h"

namespace {

using namespace kirvel;

constexpr char kIntro[] =
    "\r\nKIRVEL4.EXE - repeat sound again and again\r\nPause playing with key \"p\" and continue it then "
    "with any key.\r\nStop playing with <ESC>.$";

struct Data {
  uint8_t sound[2][kSoundBytes];  // twice back to back, for the 64K rule
  Text<sizeof kIntro> intro;
  Text<sizeof kNoCardText> noCard;
  Text<sizeof kPart0Text> part0;
  Text<sizeof kPart1Text> part1;
  uint8_t toggle;
  FarPtr oldVector;
};

constexpr Data MakeImage() {
  Data d{};
  CopyBytes(d.sound[0], kSound, kSoundBytes);
  CopyBytes(d.sound[1], kSound, kSoundBytes);
  d.intro = MakeText(kIntro);
  d.noCard = MakeText(kNoCardText);
  d.part0 = MakeText(kPart0Text);
  d.part1 = MakeText(kPart1Text);
  d.toggle = 1;
  return d;
}
constexpr Data kImage = MakeImage();

int Main() {
  Data& d = platform::ProgramData<Data>();
  if (!DspReset()) {
    Print(d.noCard);
    return 0;
  }
  Print(d.intro);
  DspWrite(kSpeakerOn);
  InstallHandler(d.oldVector, PartMessageHandler<Data>);
  ProgramSoundDma(PlayedCopy(d.sound[0]), kModeAutoInitRead);
  StartOutput8(kHalfSoundLast, kAutoInit8);

  PauseKeyLoop(kPause8, kContinue8);
  StopPlaying(d);
  return 0;
}

}  // namespace

extern const platform::ProgramInfo kKirvel4Program{"KIRVEL4", Main, &kImage, sizeof(Data), {4096, 2048, 0}};
