// The S3M file reader: fills the Module from a file, placing each pattern and sample in DOS
// memory or EMS through module memory, reading the file front to back in one sweep wherever its
// layout allows.
#pragma once
#include <cstdint>

namespace player {

// LoadStatus codes besides module.h's kLoadNoDosMemory (-1).
constexpr int16_t kLoadOk = 0;
constexpr int16_t kLoadBadFormat = -2;
constexpr int16_t kLoadReadError = -3;
constexpr int16_t kLoadCannotOpen = -4;
constexpr int16_t kLoadPackedSample = -5;
constexpr int16_t kLoadNoPatterns = -10;
constexpr int16_t kLoadEscape = -11;
constexpr int16_t kLoadSampleTooLong = -12;

// Reads the module `name` (the extension may be left out: ".S3M" is tried when the name as given
// does not open). True: the Module is filled, moduleLoaded is true, LoadStatus 0. False:
// LoadStatus says why, and nothing this call placed is kept.
bool LoadModule(const char* name);

// The file name LoadModule opens for `name`: the name itself when that file exists, otherwise its
// directory and base name with ".S3M" as extension. `out` holds at least 256 bytes.
void ModuleFileName(const char* name, char* out);

}  // namespace player
