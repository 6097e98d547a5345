// The emulated PC's memory: the first megabyte plus 64 KB, so that every segment:offset address is
// in bounds. Reached in 16 KB pages; the EMS manager maps its logical pages into the page frame by
// pointing a frame page at its own storage, so that aliasing behaves as on an EMS board.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "pc/core/zeroed.h"
#include "platform/detail/memory.h"

namespace pc {

constexpr uint32_t kMemorySize = 0x110000;
constexpr uint32_t kPageSize = 1u << platform::detail::kPageShift;

class Memory {
 public:
  Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Physical addresses beyond the first 1 MB + 64 KB have no memory: they read FFh and ignore
  // writes (the DMA controller's page registers can name them).
  uint8_t Read8(uint32_t linear) const;
  void Write8(uint32_t linear, uint8_t value);
  uint16_t Read16(uint32_t linear) const;
  void Write16(uint32_t linear, uint16_t value);
  // Inline: the 8237 pulls a card's block through it every few milliseconds.
  void ReadBlock(uint32_t linear, uint8_t* dst, uint32_t count) const {
    while (count > 0) {
      if (linear >= kMemorySize) {
        std::memset(dst, 0xFF, count);
        return;
      }
      const uint32_t inPage = linear & (kPageSize - 1);
      const uint32_t n = count < kPageSize - inPage ? count : kPageSize - inPage;
      std::memcpy(dst, view_.page[linear >> platform::detail::kPageShift] + inPage, n);
      dst += n;
      linear += n;
      count -= n;
    }
  }
  void WriteBlock(uint32_t linear, const uint8_t* src, uint32_t count);
  void Fill(uint32_t linear, uint8_t value, uint32_t count);
  // The host memory at `linear`, for the first `*run` of `count` bytes (up to the end of its
  // 16 KB page, which EMS may map anywhere); null past the end of memory, where all `count` bytes
  // are lost.
  uint8_t* HostRun(uint32_t linear, uint32_t count, uint32_t* run) {
    if (linear >= kMemorySize) {
      *run = count;
      return nullptr;
    }
    const uint32_t inPage = linear & (kPageSize - 1);
    *run = count < kPageSize - inPage ? count : kPageSize - inPage;
    return view_.page[linear >> platform::detail::kPageShift] + inPage;
  }

  // Points the 16 KB page at `linear` (page aligned) at host storage, or back at plain memory.
  // (Inline: the EMS manager remaps pages several times per engine block.)
  void MapPage(uint32_t linear, uint8_t* storage) {
    if ((linear & (kPageSize - 1)) != 0 || linear >= kMemorySize) [[unlikely]]
      BadPage(linear);
    view_.page[linear >> platform::detail::kPageShift] = storage;
  }
  void UnmapPage(uint32_t linear) { MapPage(linear, plain_.data() + linear); }

  // The page table that program code's far accesses use while this machine is current.
  platform::detail::HostMemory& View() { return view_; }
  const platform::detail::HostMemory& View() const { return view_; }

 private:
  [[noreturn]] static void BadPage(uint32_t linear);
  ZeroedArray<uint8_t> plain_;
  platform::detail::HostMemory view_{};
};

}  // namespace pc
