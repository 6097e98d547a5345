#include "pc/memory.h"

#include <cstdio>
#include <cstdlib>

namespace pc {

using platform::detail::kPageCount;
using platform::detail::kPageShift;

Memory::Memory() : plain_(kMemorySize, 0) {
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

void Memory::ReadBlock(uint32_t linear, uint8_t* dst, uint32_t count) const {
  for (uint32_t i = 0; i < count; ++i) dst[i] = Read8(linear + i);
}

void Memory::WriteBlock(uint32_t linear, const uint8_t* src, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) Write8(linear + i, src[i]);
}

void Memory::Fill(uint32_t linear, uint8_t value, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) Write8(linear + i, value);
}

void Memory::MapPage(uint32_t linear, uint8_t* storage) {
  if ((linear & (kPageSize - 1)) != 0 || linear >= kMemorySize) {
    std::fprintf(stderr, "memory: bad page %06Xh\n", linear);
    std::abort();
  }
  view_.page[linear >> kPageShift] = storage;
}

void Memory::UnmapPage(uint32_t linear) { MapPage(linear, plain_.data() + linear); }

}  // namespace pc
