#include "player/setup.h"

#include "blaster/config.h"
#include "blaster/detect.h"
#include "blaster/transfer.h"
#include "ems/ems.h"
#include "engine/buffers.h"
#include "engine/library.h"
#include "engine/playback.h"
#include "engine/state.h"
#include "module/memory.h"
#include "module/module.h"
#include "module/s3m_reader.h"
#include "platform/program.h"
#include "platform/runtime/runtime.h"

namespace player {

namespace rt = platform::runtime;

namespace {

constexpr uint16_t kModuleNameSize = 256;  // up to 255 characters
constexpr char kCredit[] = " - a module player of the KIRVEL package";
constexpr uint8_t kRuleLength = 66;

// Front-end variables.
struct FrontEndState {
  uint16_t requestedRate;
  bool stereoWish;
  bool sixteenWish;
  char moduleName[kModuleNameSize];
};
DOS_STATE FrontEndState frontEndState{};

void Banner(const FrontEnd& frontEnd) {
  rt::Write(frontEnd.programLine);
  rt::WriteLn(kCredit);
  rt::WriteChar(' ');
  for (uint8_t i = 0; i < kRuleLength; ++i) rt::WriteChar('~');
  rt::WriteLn();
  rt::Write(" Version : ");
  rt::WriteReal(1.7, 3, 2);
  rt::WriteLn();
}

}  // namespace

bool SetupCard(uint8_t method) {
  switch (method) {
    case kSetupNone:
      cardReady = true;
      break;
    case kSetupDetect:
      cardReady = blaster::DetectCard(true);
      break;
    case kSetupBlaster:
      cardReady = blaster::ReadBlasterEnv();
      break;
    case kSetupDialog:
      cardReady = blaster::AskCardSetup();
      break;
    default:
      break;
  }
  return cardReady;
}

int RunPlayer(const FrontEnd& frontEnd) {
  ems::EmsInit();
  blaster::SetCardDefaults();
  InitPlayerLibrary();

  FrontEndState& s = frontEndState;
  s.requestedRate = 45454;
  s.stereoWish = true;
  s.sixteenWish = false;
  rt::ParamStr(1, s.moduleName, sizeof s.moduleName);

  rt::TextBackground(0);
  rt::TextColor(7);
  rt::ClrScr();
  Banner(frontEnd);
  if (s.moduleName[0] == '\0') return 0;
  rt::WriteLn();

  if (!LoadModule(s.moduleName)) return 0;  // the reader has said what it had to say
  rt::Write(" '");
  rt::Write(module.songName);
  rt::Write("' loaded ... (was saved with ST");
  rt::WriteReal(module.trackerVersion / 100.0, 4, 2);
  rt::WriteLn(")");

  if (!AllocateBuffers()) return 0;  // PlayerStatus says why; the players do not show it
  if (!SetupCard(frontEnd.setupMethod)) {
    rt::WriteLn(frontEnd.noCardMessage);
    return 0;
  }
  SetupBlocks(s.requestedRate, s.stereoWish);
  FindLastOrder(true);  // the song ends before the first end marker of the order list
  engine.loopSong = true;
  if (!StartPlayback(s.stereoWish, s.sixteenWish, false)) return 0;

  frontEnd.mode(s.stereoWish);  // stereo as StartPlayback left it

  blaster::StopCard();
  FreeModule();
  FreeBuffers();
  return 0;
}

}  // namespace player
