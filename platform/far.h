// Far memory: segment:offset pointers into the first megabyte (plus 64 KB, so FFFF:FFFF is valid).
// Far data is never dereferenced as a C++ object: every access goes through these operations, so
// that a DOS build can do each one with a segment register and a line of assembly.
#pragma once
#include <cstddef>
#include <cstdint>

#if !defined(PLATFORM_DOS)
#include "platform/detail/memory.h"
#endif

namespace platform {

// Layout as in memory and in the vector table: offset word, then segment word.
struct FarPtr {
  uint16_t offset = 0;
  uint16_t segment = 0;

  constexpr FarPtr() = default;
  constexpr FarPtr(uint16_t seg, uint16_t off) : offset(off), segment(seg) {}

  // Offset arithmetic wraps within the segment, as a real-mode far pointer's does.
  constexpr FarPtr operator+(uint16_t n) const { return FarPtr(segment, static_cast<uint16_t>(offset + n)); }
  constexpr bool operator==(const FarPtr&) const = default;
  constexpr bool IsNull() const { return offset == 0 && segment == 0; }
};

constexpr uint32_t Linear(FarPtr p) { return (static_cast<uint32_t>(p.segment) << 4) + p.offset; }
// The pointer with the smallest offset (0..15) for a linear address below 1 MB + 64 KB.
constexpr FarPtr FromLinear(uint32_t linear) {
  return FarPtr(static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 15));
}
constexpr FarPtr Normalize(FarPtr p) { return FromLinear(Linear(p)); }

uint8_t PeekByte(FarPtr p);
void PokeByte(FarPtr p, uint8_t value);
uint16_t PeekWord(FarPtr p);  // little-endian; the high byte is at offset + 1 (wrapping)
void PokeWord(FarPtr p, uint16_t value);
uint32_t PeekDword(FarPtr p);
void PokeDword(FarPtr p, uint32_t value);

// Block operations, as REP STOSB / REP MOVSB: offsets wrap within their segments.
void FarFill(FarPtr dst, uint8_t value, uint16_t count);
void FarCopy(FarPtr dst, FarPtr src, uint16_t count);  // forward byte order, like REP MOVSB
void CopyToFar(FarPtr dst, const void* src, uint16_t count);
void CopyFromFar(void* dst, FarPtr src, uint16_t count);

// The far address of near data: a pointer into the program's data record or heap (its data
// segment). Anything else has no far address.
FarPtr FarFromNear(const void* p);
bool HasFarAddress(const void* p);  // always true on DOS; on the host only for emulated memory
uint16_t DataSegment();

// A scratch area in the data segment through which service wrappers pass near data that has no
// far address (host-side statics on the emulated PC). At least 1024 bytes.
FarPtr TransferArea();
uint16_t TransferAreaSize();

// An accessor for hot loops: the segment is fixed once (a segment register on DOS), then bytes and
// words are read and written by 16-bit offset. Create it after any EMS page mapping it depends on;
// a later remapping needs a new accessor.
#if defined(PLATFORM_DOS)
}  // namespace platform
#include "platform/realmode/far_dos.h"
namespace platform {
#else
class FarSegment {
 public:
  // An accessor of segment 0 that is never direct: a place holder for arrays filled later.
  FarSegment() = default;
  explicit FarSegment(uint16_t segment);
  // An accessor used for the offsets first..last only (a hot loop over part of a window, such as
  // the frame pages that hold one EMS sample): direct when that part is plain, contiguous memory,
  // even where the rest of the window is not. Other offsets must not be used while it is direct.
  // (Inline: the mixer makes a few for every group of channels it renders.)
  FarSegment(uint16_t segment, uint16_t first, uint16_t last)
      : segment_(segment), base_(nullptr), linear_(static_cast<uint32_t>(segment) << 4) {
    const uint32_t from = linear_ + first, to = linear_ + last;
    bool plain = last >= first && (from >= detail::kVideoEnd || to < detail::kVideoStart);
    uint8_t* const start = detail::HostByte(from);
    for (uint32_t page = (from >> detail::kPageShift) + 1; plain && page <= to >> detail::kPageShift;
         ++page) {
      plain = detail::g_memory->page[page] == start + ((page << detail::kPageShift) - from);
    }
    if (!plain) {
      *this = FarSegment(segment);  // the whole window's way of access
      return;
    }
    // The host address offset 0 would have if the whole window were laid out like its used part.
    base_ = start - first;
  }
  uint16_t Segment() const { return segment_; }
  // Every access is a plain memory access: always on DOS; on the emulated PC when the window is
  // contiguous host memory. A hot loop may test it once, ahead of the loop, so that the accesses
  // inside need no test of their own.
  bool Direct() const { return base_ != nullptr; }
  // The host address of offset 0 of a direct accessor (the host's vector code reads through it;
  // only offsets of the accessor's range may be used).
  uint8_t* HostBase() const { return base_; }
  // The emulated PC only: the window is plain memory whose 16 KB pages do not follow each other
  // (an EMS frame); each access goes through its page's host address.
  bool Paged() const { return paged_; }
  uint8_t Byte(uint16_t offset) const {
    if (base_ != nullptr) {
      detail::CheckAccessor(base_, linear_, offset);
      return base_[offset];
    }
    if (paged_) return *PageByte(offset);
    return PeekByte(FarPtr(segment_, offset));
  }
  void SetByte(uint16_t offset, uint8_t value) const {
    if (base_ != nullptr) {
      detail::CheckAccessor(base_, linear_, offset);
      base_[offset] = value;
      return;
    }
    if (paged_) {
      *PageByte(offset) = value;
      return;
    }
    PokeByte(FarPtr(segment_, offset), value);
  }
  // One 16-bit access where the window is plain host memory and the word does not wrap (the
  // host is little-endian, as the PC is); byte by byte otherwise.
  uint16_t Word(uint16_t offset) const {
    if (base_ != nullptr && offset != 0xFFFF) {
      detail::CheckAccessor(base_, linear_, offset);
      uint16_t value;
      __builtin_memcpy(&value, base_ + offset, 2);
      return value;
    }
    return static_cast<uint16_t>(Byte(offset) | (Byte(static_cast<uint16_t>(offset + 1)) << 8));
  }
  void SetWord(uint16_t offset, uint16_t value) const {
    if (base_ != nullptr && offset != 0xFFFF) {
      detail::CheckAccessor(base_, linear_, offset);
      __builtin_memcpy(base_ + offset, &value, 2);
      return;
    }
    SetByte(offset, static_cast<uint8_t>(value));
    SetByte(static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
  }

 private:
  uint8_t* PageByte(uint16_t offset) const {
    uint32_t at = (linear_ & detail::kPageMask) + offset;
    uint8_t* p = pages_[at >> detail::kPageShift] + (at & detail::kPageMask);
    detail::CheckAccessor(p - offset, linear_, offset);
    return p;
  }

  uint16_t segment_ = 0;
  bool paged_ = false;
  uint8_t* base_ = nullptr;  // host view of the window (or of its used part) when plain memory, else null
  uint32_t linear_ = 0;      // segment x 16
  uint8_t* pages_[detail::kWindowPages] = {};  // host address of each page the window touches
};
#endif

}  // namespace platform
