// Small helpers the service routines share: result flags in the register block, ASCII case.
#pragma once
#include <cstdint>
#include <string>

#include "platform/interrupt.h"

namespace pc {

inline void SetFlag(platform::Registers& r, uint16_t flag, bool on) {
  r.flags = static_cast<uint16_t>(on ? (r.flags | flag) : (r.flags & ~flag));
}

// DOS's error convention: carry set, the code in AX.
inline void Fail(platform::Registers& r, uint16_t code) {
  r.ax = code;
  SetFlag(r, platform::kCarryFlag, true);
}

inline std::string UpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace pc
