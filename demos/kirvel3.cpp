// KIRVEL3: the built-in sound again and again through 8-bit auto-initialised DMA at normal speed,
// a part message at each half; Esc ends.
#include "demos/kirvel.h"
#include "demos/kirvel_sounds.h"
#include "platform/program.h"

namespace {

using namespace kirvel;

constexpr char kIntro[] =
    "\r\nKIRVEL3.EXE - repeat a 8bit mono sound again and again\r\nusing autoinit mode (not highspeed) - "
    "hope you're not to bored ;)\r\nstop playing with <ESC> ...$";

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

  while (WaitKey() != kEsc) {
  }
  StopPlaying(d);
  DropWaitingKey();
  return 0;
}

}  // namespace

extern const platform::ProgramInfo kKirvel3Program{"KIRVEL3", Main, &kImage, sizeof(Data), {4096, 2048, 0}};
