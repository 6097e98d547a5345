// Far memory accessor of the DOS build: each access loads the segment into FS and goes through
// it, so the accessor stays valid whatever other code does with FS meanwhile (handlers save it).
// Included by platform/far.h in place of the emulated PC's accessor.
#pragma once
#include <cstdint>

namespace platform {

class FarSegment {
 public:
  FarSegment() = default;
  explicit FarSegment(uint16_t segment) : segment_(segment) {}
  // Every offset of the window is plain memory: the part a loop uses needs no notice.
  FarSegment(uint16_t segment, uint16_t, uint16_t) : segment_(segment) {}
  uint16_t Segment() const { return segment_; }
  // Every access is a plain memory access. (Members, as in the emulated PC's accessor.)
  bool Direct() const { return true; }  // NOLINT(readability-convert-member-functions-to-static)
  bool Paged() const { return false; }  // NOLINT(readability-convert-member-functions-to-static)
  uint8_t Byte(uint16_t offset) const {
    uint8_t v;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(v)
                 : "r"(segment_), "r"(static_cast<uint32_t>(offset))
                 : "memory");
    return v;
  }
  void SetByte(uint16_t offset, uint8_t value) const {
    asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)" ::"r"(segment_), "r"(static_cast<uint32_t>(offset)),
                 "q"(value)
                 : "memory");
  }
  // A word at FFFFh wraps to offset 0 as on the emulated PC; a real 386 would fault on it.
  uint16_t Word(uint16_t offset) const {
    if (offset == 0xFFFF) return static_cast<uint16_t>(Byte(offset) | (Byte(0) << 8));
    uint16_t v;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
                 : "=r"(v)
                 : "r"(segment_), "r"(static_cast<uint32_t>(offset))
                 : "memory");
    return v;
  }
  void SetWord(uint16_t offset, uint16_t value) const {
    if (offset == 0xFFFF) {
      SetByte(offset, static_cast<uint8_t>(value));
      SetByte(0, static_cast<uint8_t>(value >> 8));
      return;
    }
    asm volatile("movw %w0, %%fs\n\tmovw %w2, %%fs:(%1)" ::"r"(segment_), "r"(static_cast<uint32_t>(offset)),
                 "r"(value)
                 : "memory");
  }

 private:
  uint16_t segment_ = 0;
};

}  // namespace platform
