// KIRVEL5: one high-speed pass of the sound. The DSP runs the auto-initialised high-speed command
// while the DMA channel is single-cycle, so the card interrupts once at the end of the sound and
// then starves. r plays it again from the start, p pauses (not after the end), any other key ends.
#include "demos/steps.h"

namespace {

using namespace kirvel;

constexpr char kIntro[] =
    "\r\nKIRVEL5.EXE - play/pause/restart a sound now in highspeed\r\nmode (up to 44kHz samplerate)\r\n"
    " Keys :\r\n \"R\" ........... restart sample\r\n \"P\" ........... pause playing and continue then "
    "with any key (SB16+)\r\n any other ..... quit program$";

struct Data {
  uint8_t sound[2][kSoundBytes];  // twice back to back, for the 64K rule
  Text<sizeof kIntro> intro;
  Text<sizeof kNoCardText> noCard;
  uint8_t finished;  // set by the interrupt at the end of the pass
  FarPtr oldVector;
};

constexpr Data MakeImage() {
  Data d{};
  for (uint16_t i = 0; i < kSoundBytes; ++i) d.sound[0][i] = d.sound[1][i] = kSound[i];
  d.intro = MakeText(kIntro);
  d.noCard = MakeText(kNoCardText);
  return d;
}
constexpr Data kImage = MakeImage();

void Handler() {
  Data& d = platform::ProgramData<Data>();
  In8(kReadStatusPort);
  d.finished = 1;
  EndOfInterrupt();
}

void StartPass(const Data& d) {
  ProgramSoundDma(PlayedCopy(d.sound[0]), kModeSingleCycleRead);
  StartOutput8(kSoundLast, sb::kCmdHighSpeedAutoInit);
}

int Main() {
  Data& d = platform::ProgramData<Data>();
  if (!StartCard(d, Handler)) return 0;
  StartPass(d);

  for (;;) {
    uint8_t key = WaitKey();  // lower-case letters only: R and P end the program too
    if (key == 'r') {
      DspWrite(sb::kCmdPause8);
      DspWrite(sb::kCmdExitAutoInit8);
      DspWrite(sb::kCmdPause8);
      if (!DspReset()) {
        Print(d.noCard);
        RemoveHandler(d.oldVector);
        return 0;
      }
      DspWrite(sb::kCmdSpeakerOn);
      d.finished = 0;
      StartPass(d);
    } else if (key == 'p') {
      if (d.finished != 1) {
        DspWrite(sb::kCmdPause8);
        WaitKey();
        DspWrite(sb::kCmdContinue8);
      }
    } else {
      break;
    }
  }
  StopPlaying(d);
  return 0;
}

}  // namespace

extern const platform::ProgramInfo kKirvel5Program{
    "KIRVEL5", Main, &kImage, sizeof(Data), {kCodeBytes, kStackBytes, 0}};
