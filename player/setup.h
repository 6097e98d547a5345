// The players' card set-up and their common flow from start to exit.
#pragma once
#include <cstdint>

namespace player {

// How SetupCard finds the card.
constexpr uint8_t kSetupNone = 0;     // no card is looked for
constexpr uint8_t kSetupDetect = 1;   // DetectCard, verbose
constexpr uint8_t kSetupBlaster = 2;  // the BLASTER variable
constexpr uint8_t kSetupDialog = 3;   // the set-up dialog

// Sets cardReady by `method` and returns it; another method leaves cardReady as it is.
bool SetupCard(uint8_t method);

// After a failed LoadModule: one line naming the file LoadModule tried and why it did not load
// (from LoadStatus), started on a line of its own when the reader's message left the cursor
// behind it.
void ReportLoadFailure(const char* moduleName);

// What sets the two players apart.
struct FrontEnd {
  const char* programLine;  // " VELDRA for SoundBlasters"
  uint8_t setupMethod;
  const char* noCardMessage;
  void (*mode)(bool stereo);  // the front-end mode while the music plays
};

// Start-up in its fixed order (EMS, console, driver, library), then the main flow. Returns the
// exit code of a normal end.
int RunPlayer(const FrontEnd& frontEnd);

}  // namespace player
