#include "pc/services/ems.h"

#include <algorithm>
#include <cstring>

#include "pc/services/far_memory.h"

namespace pc {
namespace {

using platform::FarPtr;
using platform::Registers;

constexpr uint32_t kFrameLinear = static_cast<uint32_t>(kEmsFrameSegment) << 4;
constexpr uint16_t kPhysicalSegment[kEmsPhysicalPages] = {0xE000, 0xE400, 0xE800, 0xEC00};
constexpr uint8_t kVersion40 = 0x40;
// Saved page map for 4Eh: four (handle, logical page) words and a check word.
constexpr uint16_t kContextBytes = kEmsPhysicalPages * 4 + 2;
constexpr uint16_t kContextCheck = 0x4D45;

}  // namespace

Ems::Ems(Machine& machine, uint32_t pages)
    : machine_(machine), totalPages_(std::min<uint32_t>(pages, 0x7FFF)) {
  // The table grows as handles are first opened (most programs open one or two), so a start
  // writes a few entries, not all of them.
  handles_.resize(1);
  handles_[0].open = true;  // the operating system's handle, with no pages
}

Ems::~Ems() {
  if (installed_) machine_.SetDirectService(0x67, FarPtr(), nullptr, nullptr);
  for (int k = 0; k < kEmsPhysicalPages; ++k) {
    if (current_[k].handle != kEmsNoPage) machine_.memory().UnmapPage(kFrameLinear + k * kPageSize);
  }
}

void Ems::Install(uint16_t segment) {
  if (!Present()) return;
  Memory& mem = machine_.memory();
  uint32_t at = static_cast<uint32_t>(segment) << 4;
  // Character device header as a driver from CONFIG.SYS has it; the name is what programs test.
  mem.Write16(at + 0, 0xFFFF);
  mem.Write16(at + 2, 0xFFFF);
  mem.Write16(at + 4, 0xC000);  // character device, IOCTL supported
  mem.Write16(at + 6, 0x0030);
  mem.Write16(at + 8, 0x0038);
  const char* name = "EMMXXXX0";
  for (uint32_t i = 0; i < 8; ++i) mem.Write8(at + 10 + i, static_cast<uint8_t>(name[i]));
  // Unmapped frame pages read as an empty bus.
  mem.Fill(kFrameLinear, 0xFF, kEmsPhysicalPages * kPageSize);
  const FarPtr entry(segment, kEntryOffset);
  machine_.AddRoutine(entry, [this](Registers& r) { Service(r); });
  machine_.SetVector(0x67, entry);
  // The manager only reads and writes registers and memory: while no program hooks the vector,
  // INT 67h comes here directly (the engine's refill makes several calls per block).
  machine_.SetDirectService(
      0x67, entry, [](void* ems, Registers& r) { static_cast<Ems*>(ems)->Service(r); }, this);
  installed_ = true;
}

uint16_t Ems::FreePages() const {
  uint32_t used = 0;
  for (const Handle& h : handles_) used += h.open ? static_cast<uint32_t>(h.pages.size()) : 0;
  return static_cast<uint16_t>(totalPages_ - used);
}

uint16_t Ems::OpenHandles() const {
  return static_cast<uint16_t>(
      std::count_if(handles_.begin(), handles_.end(), [](const Handle& h) { return h.open; }));
}

inline void Ems::Remap(int physical, Mapping m) {
  if (current_[physical] == m) return;  // the frame page holds it already
  uint32_t linear = kFrameLinear + static_cast<uint32_t>(physical) * kPageSize;
  if (m.handle == kEmsNoPage) {
    machine_.memory().UnmapPage(linear);
  } else {
    machine_.memory().MapPage(linear, handles_[m.handle].pages[m.logical]);
  }
  current_[physical] = m;
}

void Ems::UnmapHandle(uint16_t handle, uint16_t fromLogical) {
  for (int k = 0; k < kEmsPhysicalPages; ++k) {
    if (current_[k].handle == handle && current_[k].logical >= fromLogical) Remap(k, Mapping{});
  }
}

uint8_t Ems::Allocate(uint16_t pages, bool zeroAllowed, uint16_t& handle) {
  if (pages == 0 && !zeroAllowed) return kEmsZeroPages;
  if (pages > totalPages_) return kEmsMoreThanTotal;
  if (pages > FreePages()) return kEmsMoreThanFree;
  for (uint16_t h = 1; h < kEmsHandles; ++h) {
    if (h == handles_.size()) handles_.emplace_back();
    if (handles_[h].open) continue;
    Handle& entry = handles_[h];
    entry = Handle{};
    entry.open = true;
    // Zero pages from the system: only what the program writes costs anything.
    if (pages > 0)
      entry.block = std::make_unique<ZeroedArray<uint8_t>>(static_cast<size_t>(pages) * kPageSize, true);
    entry.blockPages = pages;
    for (uint16_t i = 0; i < pages; ++i)
      entry.pages.push_back(entry.block->data() + static_cast<size_t>(i) * kPageSize);
    handle = h;
    return kEmsOk;
  }
  return kEmsNoHandle;
}

uint8_t Ems::Reallocate(uint16_t handle, uint16_t pages) {
  if (!Valid(handle)) return kEmsBadHandle;
  Handle& h = handles_[handle];
  if (pages > totalPages_) return kEmsMoreThanTotal;
  if (pages > h.pages.size() && pages - h.pages.size() > FreePages()) return kEmsMoreThanFree;
  if (pages < h.pages.size()) {
    UnmapHandle(handle, pages);
    h.pages.resize(pages);
    h.added.resize(pages > h.blockPages ? pages - h.blockPages : 0);
  }
  // Pages come back zeroed, in the allocation's block while it has room.
  while (h.pages.size() < pages) {
    const size_t i = h.pages.size();
    if (i < h.blockPages) {
      uint8_t* page = h.block->data() + i * kPageSize;
      std::memset(page, 0, kPageSize);
      h.pages.push_back(page);
    } else {
      h.added.push_back(std::make_unique<uint8_t[]>(kPageSize));
      h.pages.push_back(h.added.back().get());
    }
  }
  return kEmsOk;
}

inline uint8_t Ems::Map(int physical, uint16_t handle, uint16_t logical) {
  if (!Valid(handle)) return kEmsBadHandle;
  if (physical < 0 || physical >= kEmsPhysicalPages) return kEmsBadPhysical;
  if (logical == kEmsNoPage) {
    Remap(physical, Mapping{});
    return kEmsOk;
  }
  if (logical >= handles_[handle].pages.size()) return kEmsBadLogical;
  Remap(physical, Mapping{handle, logical});
  return kEmsOk;
}

uint8_t Ems::Release(uint16_t handle) {
  if (!Valid(handle)) return kEmsBadHandle;
  Handle& h = handles_[handle];
  if (h.saved) return kEmsSavedContext;
  UnmapHandle(handle, 0);
  h = Handle{};
  h.open = handle == 0;  // the system handle stays, with no pages
  return kEmsOk;
}

bool Ems::ReadContext(FarPtr from, Context& context) const {
  const Memory& mem = machine_.memory();
  uint16_t sum = kContextCheck;
  for (int k = 0; k < kEmsPhysicalPages; ++k) {
    Mapping m{FarRead16(mem, from + static_cast<uint16_t>(4 * k)),
              FarRead16(mem, from + static_cast<uint16_t>(4 * k + 2))};
    sum = static_cast<uint16_t>(sum + m.handle + m.logical);
    if (m.handle == kEmsNoPage) {
      if (m.logical != kEmsNoPage) return false;
    } else if (!Valid(m.handle) || m.logical >= handles_[m.handle].pages.size()) {
      return false;
    }
    context[k] = m;
  }
  return FarRead16(mem, from + static_cast<uint16_t>(4 * kEmsPhysicalPages)) == sum;
}

void Ems::WriteContext(FarPtr to) const {
  Memory& mem = machine_.memory();
  uint16_t sum = kContextCheck;
  for (int k = 0; k < kEmsPhysicalPages; ++k) {
    FarWrite16(mem, to + static_cast<uint16_t>(4 * k), current_[k].handle);
    FarWrite16(mem, to + static_cast<uint16_t>(4 * k + 2), current_[k].logical);
    sum = static_cast<uint16_t>(sum + current_[k].handle + current_[k].logical);
  }
  FarWrite16(mem, to + static_cast<uint16_t>(4 * kEmsPhysicalPages), sum);
}

uint8_t Ems::PageMap(Registers& r) {
  uint8_t sub = r.al();
  if (sub == 0x03) {
    r.SetAl(static_cast<uint8_t>(kContextBytes));
    return kEmsOk;
  }
  if (sub > 0x03) return kEmsBadSubfunction;
  Context next;
  if (sub != 0x00 && !ReadContext(FarPtr(r.ds, r.si), next)) return kEmsBadMapData;
  if (sub != 0x01) WriteContext(FarPtr(r.es, r.di));
  if (sub != 0x00) {
    for (int k = 0; k < kEmsPhysicalPages; ++k) Remap(k, next[k]);
  }
  return kEmsOk;
}

uint8_t Ems::MapMultiple(Registers& r) {
  if (r.al() > 0x01) return kEmsBadSubfunction;
  if (!Valid(r.dx)) return kEmsBadHandle;
  const Memory& mem = machine_.memory();
  FarPtr entry(r.ds, r.si);
  for (uint16_t i = 0; i < r.cx; ++i, entry = entry + 4) {
    uint16_t logical = FarRead16(mem, entry);
    uint16_t where = FarRead16(mem, entry + 2);
    int physical = -1;
    if (r.al() == 0x00) {
      physical = where < kEmsPhysicalPages ? where : -1;
    } else {
      for (int k = 0; k < kEmsPhysicalPages; ++k) {
        if (kPhysicalSegment[k] == where) physical = k;
      }
    }
    uint8_t status = Map(physical, r.dx, logical);
    if (status != kEmsOk) return status;
  }
  return kEmsOk;
}

uint8_t Ems::HandleName(Registers& r) {
  if (r.al() > 0x01) return kEmsBadSubfunction;
  if (!Valid(r.dx)) return kEmsBadHandle;
  Memory& mem = machine_.memory();
  Handle& h = handles_[r.dx];
  if (r.al() == 0x00) {
    FarWriteBlock(mem, FarPtr(r.es, r.di), h.name.data(), h.name.size());
    return kEmsOk;
  }
  std::array<uint8_t, 8> name;
  FarReadBlock(mem, FarPtr(r.ds, r.si), name.data(), name.size());
  bool null = std::all_of(name.begin(), name.end(), [](uint8_t c) { return c == 0; });
  for (size_t other = 0; other < handles_.size() && !null; ++other) {
    if (other != r.dx && handles_[other].open && handles_[other].name == name) return kEmsDuplicateName;
  }
  h.name = name;
  return kEmsOk;
}

uint8_t Ems::HandleDirectory(Registers& r) {
  Memory& mem = machine_.memory();
  switch (r.al()) {
    case 0x00: {
      FarPtr to(r.es, r.di);
      uint8_t count = 0;
      for (size_t h = 0; h < handles_.size(); ++h) {
        if (!handles_[h].open) continue;
        FarWrite16(mem, to, static_cast<uint16_t>(h));
        FarWriteBlock(mem, to + 2, handles_[h].name.data(), 8);
        to = to + 10;
        ++count;
      }
      r.SetAl(count);
      return kEmsOk;
    }
    case 0x01: {
      std::array<uint8_t, 8> name;
      FarReadBlock(mem, FarPtr(r.ds, r.si), name.data(), name.size());
      if (std::all_of(name.begin(), name.end(), [](uint8_t c) { return c == 0; })) return kEmsDuplicateName;
      for (size_t h = 0; h < handles_.size(); ++h) {
        if (handles_[h].open && handles_[h].name == name) {
          r.dx = static_cast<uint16_t>(h);
          return kEmsOk;
        }
      }
      return kEmsNameNotFound;
    }
    case 0x02:
      r.bx = kEmsHandles;
      return kEmsOk;
    default:
      return kEmsBadSubfunction;
  }
}

uint8_t Ems::SavePageMap(uint16_t handle) {
  if (!Valid(handle)) return kEmsBadHandle;
  if (handles_[handle].saved) return kEmsAlreadySaved;
  handles_[handle].saved = current_;
  return kEmsOk;
}

uint8_t Ems::RestorePageMap(uint16_t handle) {
  if (!Valid(handle)) return kEmsBadHandle;
  if (!handles_[handle].saved) return kEmsNothingSaved;
  const Context saved = *handles_[handle].saved;
  handles_[handle].saved.reset();
  for (int k = 0; k < kEmsPhysicalPages; ++k) {
    Mapping m = saved[k];
    // A page released since the save comes back unmapped.
    if (m.handle != kEmsNoPage && (!Valid(m.handle) || m.logical >= handles_[m.handle].pages.size()))
      m = Mapping{};
    Remap(k, m);
  }
  return kEmsOk;
}

void Ems::Service(Registers& r) {
  // A player's every block makes several page maps and a save and restore of the page map
  // around them: those first, without the rest's frame.
  switch (r.ah()) {
    case 0x44:
      r.SetAh(Map(r.al(), r.dx, r.bx));
      return;
    case 0x47:
      r.SetAh(SavePageMap(r.dx));
      return;
    case 0x48:
      r.SetAh(RestorePageMap(r.dx));
      return;
    default:
      OtherService(r);
  }
}

void Ems::OtherService(Registers& r) {
  uint8_t status = kEmsOk;
  Memory& mem = machine_.memory();
  switch (r.ah()) {
    case 0x40:
      break;
    case 0x41:
      r.bx = kEmsFrameSegment;
      break;
    case 0x42:
      r.bx = FreePages();
      r.dx = TotalPages();
      break;
    case 0x43:
      status = Allocate(r.bx, false, r.dx);
      break;
    case 0x45:
      status = Release(r.dx);
      break;
    case 0x46:
      r.SetAl(kVersion40);
      break;
    case 0x4B:
      r.bx = OpenHandles();
      break;
    case 0x4C:
      if (Valid(r.dx)) {
        r.bx = static_cast<uint16_t>(handles_[r.dx].pages.size());
      } else {
        status = kEmsBadHandle;
      }
      break;
    case 0x4D: {
      FarPtr to(r.es, r.di);
      uint16_t count = 0;
      for (size_t h = 0; h < handles_.size(); ++h) {
        if (!handles_[h].open) continue;
        FarWrite16(mem, to, static_cast<uint16_t>(h));
        FarWrite16(mem, to + 2, static_cast<uint16_t>(handles_[h].pages.size()));
        to = to + 4;
        ++count;
      }
      r.bx = count;
      break;
    }
    case 0x4E:
      status = PageMap(r);
      break;
    case 0x50:
      status = MapMultiple(r);
      break;
    case 0x51:
      status = Reallocate(r.dx, r.bx);
      if (Valid(r.dx)) r.bx = static_cast<uint16_t>(handles_[r.dx].pages.size());
      break;
    case 0x52:
      if (r.al() == 0x02) {
        r.SetAl(0);  // only volatile handles
      } else if (r.al() > 0x02) {
        status = kEmsBadSubfunction;
      } else if (!Valid(r.dx)) {
        status = kEmsBadHandle;
      } else if (r.al() == 0x00) {
        r.SetAl(0);
      } else if (r.bl() > 1) {
        status = kEmsBadAttributeType;
      } else if (r.bl() == 1) {
        status = kEmsBadAttribute;
      }
      break;
    case 0x53:
      status = HandleName(r);
      break;
    case 0x54:
      status = HandleDirectory(r);
      break;
    case 0x58:
      if (r.al() == 0x00) {
        FarPtr to(r.es, r.di);
        for (int k = 0; k < kEmsPhysicalPages; ++k, to = to + 4) {
          FarWrite16(mem, to, kPhysicalSegment[k]);
          FarWrite16(mem, to + 2, static_cast<uint16_t>(k));
        }
        r.cx = kEmsPhysicalPages;
      } else if (r.al() == 0x01) {
        r.cx = kEmsPhysicalPages;
      } else {
        status = kEmsBadSubfunction;
      }
      break;
    case 0x5A:
      if (r.al() > 0x01) {
        status = kEmsBadSubfunction;
      } else {
        status = Allocate(r.bx, true, r.dx);
      }
      break;
    default:
      status = kEmsBadFunction;
      break;
  }
  r.SetAh(status);
}

}  // namespace pc
