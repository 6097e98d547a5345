// Parameters from the command tail and variables from the environment block, both found through
// the PSP, as DOS leaves them for the program.
#include "platform/dos.h"
#include "platform/far.h"
#include "platform/runtime/runtime.h"

namespace platform::runtime {
namespace {

constexpr uint16_t kTailLength = 0x80;  // length byte, then the text, ended by CR
constexpr uint16_t kTailText = 0x81;
constexpr uint8_t kTailMax = 127;
constexpr uint16_t kEnvironmentSegment = 0x2C;
constexpr uint16_t kEnvironmentMax = 0x8000;  // DOS's limit for an environment block

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t'; }

// The command tail's text: up to its length byte, its CR or 127 characters, whichever is first.
uint8_t TailLength(FarPtr psp) {
  uint8_t length = PeekByte(psp + kTailLength);
  if (length > kTailMax) length = kTailMax;
  for (uint8_t i = 0; i < length; ++i) {
    if (PeekByte(psp + static_cast<uint16_t>(kTailText + i)) == '\r') return i;
  }
  return length;
}

// Finds word `index` (1-based) of the tail: its offset in the PSP and its length; false past the last.
bool FindWord(uint8_t index, uint16_t& start, uint8_t& length) {
  FarPtr psp(dos::CurrentPsp(), 0);
  uint8_t n = TailLength(psp);
  uint8_t word = 0;
  uint8_t i = 0;
  while (i < n) {
    while (i < n && IsBlank(PeekByte(psp + static_cast<uint16_t>(kTailText + i)))) ++i;
    if (i == n) break;
    uint8_t first = i;
    while (i < n && !IsBlank(PeekByte(psp + static_cast<uint16_t>(kTailText + i)))) ++i;
    if (++word == index) {
      start = static_cast<uint16_t>(kTailText + first);
      length = static_cast<uint8_t>(i - first);
      return true;
    }
  }
  return false;
}

// Copies the NUL-terminated string at `from` (within the environment block) into `out`.
uint16_t CopyFar(FarPtr from, uint16_t limit, char* out, uint16_t size) {
  if (size == 0) return 0;
  uint16_t n = 0;
  for (; n < limit && n + 1 < size; ++n) {
    char c = static_cast<char>(PeekByte(from + n));
    if (c == '\0') break;
    out[n] = c;
  }
  out[n] = '\0';
  return n;
}

FarPtr Environment() { return FarPtr(PeekWord(FarPtr(dos::CurrentPsp(), kEnvironmentSegment)), 0); }

}  // namespace

uint8_t ParamCount() {
  uint8_t count = 0;
  uint16_t start;
  uint8_t length;
  while (FindWord(static_cast<uint8_t>(count + 1), start, length)) ++count;
  return count;
}

uint16_t ParamStr(uint8_t index, char* out, uint16_t size) {
  if (size == 0) return 0;
  out[0] = '\0';
  if (index == 0) {
    // The program's path follows the two zero bytes that end the variables, and a word count.
    FarPtr env = Environment();
    uint16_t at = 0;
    while (at < kEnvironmentMax - 4 &&
           (PeekByte(env + at) != 0 || PeekByte(env + static_cast<uint16_t>(at + 1)) != 0))
      ++at;
    if (at >= kEnvironmentMax - 4 || PeekWord(env + static_cast<uint16_t>(at + 2)) == 0) return 0;
    at = static_cast<uint16_t>(at + 4);
    return CopyFar(env + at, static_cast<uint16_t>(kEnvironmentMax - at), out, size);
  }
  uint16_t start;
  uint8_t length;
  if (!FindWord(index, start, length)) return 0;
  FarPtr psp(dos::CurrentPsp(), 0);
  uint16_t n = 0;
  for (; n < length && n + 1 < size; ++n)
    out[n] = static_cast<char>(PeekByte(psp + static_cast<uint16_t>(start + n)));
  out[n] = '\0';
  return n;
}

bool GetEnv(const char* name, char* out, uint16_t size) {
  if (size != 0) out[0] = '\0';
  FarPtr env = Environment();
  uint16_t at = 0;
  while (at < kEnvironmentMax && PeekByte(env + at) != 0) {
    // Each entry is NAME=VALUE with a NUL at its end.
    uint16_t i = 0;
    while (name[i] != '\0' &&
           UpperCase(static_cast<char>(PeekByte(env + static_cast<uint16_t>(at + i)))) == UpperCase(name[i]))
      ++i;
    uint16_t entry = at;
    while (at < kEnvironmentMax && PeekByte(env + at) != 0) ++at;
    ++at;
    if (name[i] == '\0' && i != 0 && PeekByte(env + static_cast<uint16_t>(entry + i)) == '=') {
      uint16_t value = static_cast<uint16_t>(entry + i + 1);
      CopyFar(env + value, static_cast<uint16_t>(kEnvironmentMax - value), out, size);
      return true;
    }
  }
  return false;
}

}  // namespace platform::runtime
