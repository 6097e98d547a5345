// A LIM EMS 4.0 expanded memory manager behind interrupt 67h: 16 KB logical pages in host
// storage, mapped into the four physical pages of the frame at E000h by pointing the machine's
// page table at them, so that every alias behaves as on an EMS board.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/core/machine.h"
#include "pc/core/zeroed.h"

namespace pc {

constexpr uint16_t kEmsFrameSegment = 0xE000;
constexpr int kEmsPhysicalPages = 4;
constexpr uint16_t kEmsHandles = 255;  // handle 0 belongs to the operating system
constexpr uint16_t kEmsNoPage = 0xFFFF;

// Status codes in AH.
constexpr uint8_t kEmsOk = 0x00, kEmsInternal = 0x80, kEmsBadHandle = 0x83, kEmsBadFunction = 0x84,
                  kEmsNoHandle = 0x85, kEmsSavedContext = 0x86, kEmsMoreThanTotal = 0x87,
                  kEmsMoreThanFree = 0x88, kEmsZeroPages = 0x89, kEmsBadLogical = 0x8A,
                  kEmsBadPhysical = 0x8B, kEmsSaveFull = 0x8C, kEmsAlreadySaved = 0x8D,
                  kEmsNothingSaved = 0x8E, kEmsBadSubfunction = 0x8F, kEmsBadAttributeType = 0x90,
                  kEmsBadAttribute = 0x91, kEmsNameNotFound = 0xA0, kEmsDuplicateName = 0xA1,
                  kEmsBadMapData = 0xA3;

class Ems {
 public:
  // `pages` of 16 KB; 0 = no manager.
  Ems(Machine& machine, uint32_t pages);
  ~Ems();
  Ems(const Ems&) = delete;
  Ems& operator=(const Ems&) = delete;

  // Puts the device header and the entry into the block at `segment` (from the arena) and points
  // vector 67h there. Without a manager nothing is installed.
  void Install(uint16_t segment);
  static constexpr uint16_t kDriverParagraphs = 0x20;
  static constexpr uint16_t kEntryOffset = 0x0040;

  bool Present() const { return totalPages_ > 0; }
  void Service(platform::Registers& r);  // 67h

  // For tests and the DOS device: what the manager holds.
  uint16_t TotalPages() const { return static_cast<uint16_t>(totalPages_); }
  uint16_t FreePages() const;
  uint16_t OpenHandles() const;

 private:
  struct Mapping {
    uint16_t handle = kEmsNoPage;
    uint16_t logical = kEmsNoPage;
    bool operator==(const Mapping&) const = default;
  };
  using Context = std::array<Mapping, kEmsPhysicalPages>;
  struct Handle {
    bool open = false;
    // Host address of each logical page. The pages of the allocation lie one after the other in
    // `block` (as a program's consecutive pages mapped side by side form one piece of host memory);
    // pages that a reallocation adds beyond it have storage of their own in `added`.
    std::vector<uint8_t*> pages;
    std::unique_ptr<ZeroedArray<uint8_t>> block;
    uint16_t blockPages = 0;
    std::vector<std::unique_ptr<uint8_t[]>> added;
    std::array<uint8_t, 8> name{};
    std::optional<Context> saved;
  };

  bool Valid(uint16_t handle) const { return handle < handles_.size() && handles_[handle].open; }
  uint8_t Allocate(uint16_t pages, bool zeroAllowed, uint16_t& handle);
  uint8_t Reallocate(uint16_t handle, uint16_t pages);
  uint8_t Map(int physical, uint16_t handle, uint16_t logical);
  void Remap(int physical, Mapping m);
  uint8_t SavePageMap(uint16_t handle);     // 47h
  uint8_t RestorePageMap(uint16_t handle);  // 48h
  __attribute__((noinline)) void OtherService(platform::Registers& r);
  void UnmapHandle(uint16_t handle, uint16_t fromLogical);
  uint8_t Release(uint16_t handle);
  uint8_t PageMap(platform::Registers& r);
  uint8_t MapMultiple(platform::Registers& r);
  uint8_t HandleName(platform::Registers& r);
  uint8_t HandleDirectory(platform::Registers& r);
  bool ReadContext(platform::FarPtr from, Context& context) const;
  void WriteContext(platform::FarPtr to) const;

  Machine& machine_;
  uint32_t totalPages_;
  std::vector<Handle> handles_;  // entries past the last are closed
  Context current_{};
  bool installed_ = false;
};

}  // namespace pc
