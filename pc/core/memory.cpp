#include "pc/core/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc {

using platform::detail::kPageCount;
using platform::detail::kPageShift;

Memory::Memory() : plain_(kMemorySize, true) {
  for (uint32_t i = 0; i < kPageCount; ++i) view_.page[i] = plain_.data() + (i << kPageShift);
}

uint8_t Memory::Read8(uint32_t linear) const {
  if (linear >= kMemorySize) return 0xFF;
  return view_.page[linear >> kPageShift][linear & (kPageSize - 1)];
}

void Memory::Write8(uint32_t linear, uint8_t value) {
  if (linear >= kMemorySize) return;
  view_.page[linear >> kPageShift][linear & (kPageSize - 1)] = value;
}

uint16_t Memory::Read16(uint32_t linear) const {
  return static_cast<uint16_t>(Read8(linear) | (Read8(linear + 1) << 8));
}

void Memory::Write16(uint32_t linear, uint16_t value) {
  Write8(linear, static_cast<uint8_t>(value));
  Write8(linear + 1, static_cast<uint8_t>(value >> 8));
}

// Block operations go page by page, so that EMS frame pages mapped to other storage are honoured
// and nothing past the end of memory is touched.
void Memory::WriteBlock(uint32_t linear, const uint8_t* src, uint32_t count) {
  while (count > 0 && linear < kMemorySize) {
    uint32_t inPage = linear & (kPageSize - 1);
    uint32_t n = std::min(count, kPageSize - inPage);
    std::memcpy(view_.page[linear >> kPageShift] + inPage, src, n);
    src += n;
    linear += n;
    count -= n;
  }
}

namespace {

// Whether the bytes hold `value` already: the first 64 do, and the rest equal the bytes 64
// before them (one compare of the block with itself, which the C library does a vector at a
// time; a fresh machine's memory is most of what a start reads).
bool AllEqual(const uint8_t* p, uint32_t n, uint8_t value) {
  const uint32_t head = n < 64 ? n : 64;
  for (uint32_t i = 0; i < head; ++i) {
    if (p[i] != value) return false;
  }
  return n <= 64 || std::memcmp(p, p + 64, n - 64) == 0;
}

}  // namespace

void Memory::Fill(uint32_t linear, uint8_t value, uint32_t count) {
  // Memory that holds the value already is left unwritten: most of a fresh machine's memory is
  // zero pages that a write would make the system allocate (a program's whole block is cleared
  // at its start), where reading them costs next to nothing.
  constexpr uint32_t kPiece = 4096;
  while (count > 0 && linear < kMemorySize) {
    uint32_t inPage = linear & (kPageSize - 1);
    uint32_t n = std::min({count, kPageSize - inPage, kPiece - (linear & (kPiece - 1))});
    uint8_t* at = view_.page[linear >> kPageShift] + inPage;
    if (!AllEqual(at, n, value)) std::memset(at, value, n);
    linear += n;
    count -= n;
  }
}

void Memory::BadPage(uint32_t linear) {
  std::fprintf(stderr, "memory: bad page %06Xh\n", linear);
  std::abort();
}

}  // namespace pc
