// Host side of far memory (the emulated PC's memory reached from program code). The DOS build
// replaces this header; program code never uses it directly.
#pragma once
#include <cstdint>

namespace platform::detail {

constexpr uint32_t kPageShift = 14;  // 16 KB pages, the EMS page size
constexpr uint32_t kPageMask = (1u << kPageShift) - 1;
constexpr uint32_t kWindowPages = 5;                     // pages a 64 KB window can touch
constexpr uint32_t kPageCount = 0x110000 >> kPageShift;  // 1 MB + 64 KB
constexpr uint32_t kVideoStart = 0xA0000, kVideoEnd = 0xC0000;
// One byte of VGA memory: a 16-bit ISA memory cycle at the AT's 8.33 MHz bus clock, two clocks
// plus the standard wait state (3 x 120 ns); a byte access takes a whole cycle.
constexpr uint64_t kVideoByteNs = 360;

struct HostMemory {
  uint8_t* page[kPageCount];  // host address of each 16 KB page (EMS remaps the frame's four)
  uint64_t videoChargeNs;     // bus time of video accesses not yet added to the clock
};
extern HostMemory* g_memory;

inline uint8_t* HostByte(uint32_t linear) {
  return g_memory->page[linear >> kPageShift] + (linear & ((1u << kPageShift) - 1));
}

// Checked builds verify that a FarSegment's cached window still is what the page table says, so
// that an accessor kept across an EMS remapping is caught on the host as it would misbehave on DOS.
[[noreturn]] void StaleAccessor();
inline void CheckAccessor(const uint8_t* base, uint32_t linear, uint16_t offset) {
#if defined(KIRVEL_CHECKED)
  if (HostByte(linear + offset) != base + offset) StaleAccessor();
#else
  (void)base, (void)linear, (void)offset;
#endif
}

}  // namespace platform::detail
