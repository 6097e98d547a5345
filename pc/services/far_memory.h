// Service-side access to emulated memory by segment:offset, with offsets wrapping inside their
// segment as the processor's do, so that a pointer at FFFF:FFFF or a length that runs past the
// end of a segment reads and writes where a real service would, never outside memory.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/core/memory.h"
#include "platform/far.h"

namespace pc {

inline uint8_t FarRead8(const Memory& m, platform::FarPtr p) { return m.Read8(platform::Linear(p)); }
inline void FarWrite8(Memory& m, platform::FarPtr p, uint8_t v) { m.Write8(platform::Linear(p), v); }
inline uint16_t FarRead16(const Memory& m, platform::FarPtr p) {
  return static_cast<uint16_t>(FarRead8(m, p) | (FarRead8(m, p + 1) << 8));
}
inline void FarWrite16(Memory& m, platform::FarPtr p, uint16_t v) {
  FarWrite8(m, p, static_cast<uint8_t>(v));
  FarWrite8(m, p + 1, static_cast<uint8_t>(v >> 8));
}
// Blocks go in runs up to where the offset wraps, each run a block copy of the memory.
inline void FarReadBlock(const Memory& m, platform::FarPtr p, uint8_t* dst, size_t count) {
  while (count > 0) {
    const size_t run = std::min<size_t>(count, 0x10000u - p.offset);
    m.ReadBlock(platform::Linear(p), dst, static_cast<uint32_t>(run));
    p = p + static_cast<uint16_t>(run);
    dst += run;
    count -= run;
  }
}
inline void FarWriteBlock(Memory& m, platform::FarPtr p, const uint8_t* src, size_t count) {
  while (count > 0) {
    const size_t run = std::min<size_t>(count, 0x10000u - p.offset);
    m.WriteBlock(platform::Linear(p), src, static_cast<uint32_t>(run));
    p = p + static_cast<uint16_t>(run);
    src += run;
    count -= run;
  }
}
// A NUL-terminated string of at most `limit` bytes; `complete` is false when no NUL came.
inline std::string ReadAsciiz(const Memory& m, platform::FarPtr p, size_t limit, bool& complete) {
  std::string s;
  for (size_t i = 0; i < limit; ++i) {
    uint8_t c = FarRead8(m, p + static_cast<uint16_t>(i));
    if (c == 0) {
      complete = true;
      return s;
    }
    s += static_cast<char>(c);
  }
  complete = false;
  return s;
}

}  // namespace pc
