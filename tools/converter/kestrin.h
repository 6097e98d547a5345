// KESTRIN: turns an 8-bit mono VOC file into bare sample data, a RAW file or an assembler INC
// file, optionally signed, 16 bit wide and stereo (right channel reversed). The first 32 bytes of
// the input are skipped unread; everything after them, up to 64 KB, is taken as samples.
#pragma once
#include <cstdint>

#include "platform/program.h"

namespace kestrin {

constexpr uint16_t kNameLength = 255;         // longest file name kept, as a Pascal string
constexpr uint16_t kHeaderLength = 32;        // bytes dropped from the start of the input
constexpr uint32_t kMaxData = 65536;          // sample bytes converted at most
constexpr uint16_t kBufferParagraphs = 4096;  // the 64 KB sample buffer from DOS
constexpr uint16_t kOutBytes = 4096;          // output is gathered and written in pieces this size

struct Settings {
  bool help;
  bool stereo;
  bool isSigned;  // `signed` is a keyword
  bool wide;
  bool include;
  bool noQuestion;
  uint8_t nameCount;  // names seen on the command line
};

// Near data that DOS services reach: the file names and the output buffer.
struct KestrinData {
  char vocName[kNameLength + 1];  // ASCIIZ, upper case
  char rawName[kNameLength + 1];
  uint8_t out[kOutBytes];
};

KestrinData& Data();

// ---- Command line (names.cpp) ----
// Upper-cases `param` (a to z only) in place, then sets a switch or takes it as the next name.
void TakeParameter(Settings& settings, char* param);
// Adds ".VOC" to an input name without extension and, if no output name was given, names the
// output beside the input with ".INC" or ".RAW".
void CompleteNames(const Settings& settings);

// ---- Output (writers.cpp) ----
// Both writers create (or truncate) `Data().rawName` and convert `count` sample bytes from the
// buffer at `samples`:0. They return false when the file cannot be created or DOS writes less
// than asked; `WriteFailure()` then says which.
enum class OutputError : uint8_t { kNone, kCreate, kWrite };
bool WriteRaw(const Settings& settings, uint16_t samples, uint32_t count);
bool WriteInc(const Settings& settings, uint16_t samples, uint32_t count);
OutputError WriteFailure();

// The value written for sample byte v, as an unsigned number of its width (8 or 16 bits).
constexpr uint16_t ConvertedValue(uint8_t v, bool isSigned, bool wide) {
  uint16_t value = isSigned ? static_cast<uint8_t>(v ^ 0x80) : v;  // v - 128 in two's complement
  return wide ? static_cast<uint16_t>(value << 8) : value;
}

}  // namespace kestrin

extern const platform::ProgramInfo kKestrinProgram;
