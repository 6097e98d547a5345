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
#include "platform/dos.h"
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

// Why a module did not load, by LoadStatus code, said after the file's name.
struct LoadFailureText {
  int16_t code;
  const char* text;
};
constexpr LoadFailureText kLoadFailures[] = {
    {kLoadNoDosMemory, " does not fit in memory sorry ... "},
    {kLoadBadFormat, " is not an S3M module sorry ... "},
    {kLoadReadError, " is damaged (a read failed or the file ends early) sorry ... "},
    {kLoadPackedSample, " has packed samples, which cannot be played sorry ... "},
    {kLoadNoPatterns, " has no pattern in its order list sorry ... "},
    {kLoadEscape, " was not loaded: stopped with <ESC> "},
    {kLoadSampleTooLong, " has a sample longer than 64511 bytes sorry ... "},
};
constexpr uint16_t kDosFileNotFound = 2, kDosPathNotFound = 3;

}  // namespace

void ReportLoadFailure(const char* moduleName) {
  const int16_t status = LoadStatus;
  const uint16_t openError = dos::lastError;  // ModuleFileName's own trial open changes it
  char fileName[kModuleNameSize];
  ModuleFileName(moduleName, fileName);
  // DOS names have no case: a name typed with its extension is shown as typed.
  if (rt::EqualTextNoCase(fileName, moduleName)) rt::CopyText(fileName, moduleName, sizeof fileName);
  // The reader's " Geeee ... (position)" leaves the cursor behind it.
  if (!rt::AtLineStart()) rt::WriteLn();
  rt::Write(" Module ");
  rt::Write(fileName);
  if (status == kLoadCannotOpen) {
    rt::WriteLn(openError == kDosFileNotFound || openError == kDosPathNotFound
                    ? " not found sorry ... "
                    : " cannot be opened sorry ... ");
    return;
  }
  for (const LoadFailureText& f : kLoadFailures) {
    if (f.code == status) {
      rt::WriteLn(f.text);
      return;
    }
  }
  rt::Write(" was not loaded (");
  rt::WriteInt(status);
  rt::WriteLn(") sorry ... ");
}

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

  if (!LoadModule(s.moduleName)) {
    // Exit code 0 as on every path, but never in silence: the file and the reason.
    ReportLoadFailure(s.moduleName);
    return 0;
  }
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
