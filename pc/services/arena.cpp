#include "pc/services/arena.h"

#include <algorithm>
#include <cstddef>

namespace pc {
namespace {
constexpr uint8_t kMid = 'M', kLast = 'Z';
inline uint32_t At(uint16_t paragraph) { return static_cast<uint32_t>(paragraph) << 4; }
}  // namespace

Arena::Header Arena::Read(uint16_t mcb) const {
  return Header{mcb, memory_.Read8(At(mcb)), memory_.Read16(At(mcb) + 1), memory_.Read16(At(mcb) + 3)};
}

void Arena::Write(uint16_t mcb, uint8_t type, uint16_t owner, uint16_t size) {
  memory_.Write8(At(mcb), type);
  memory_.Write16(At(mcb) + 1, owner);
  memory_.Write16(At(mcb) + 3, size);
}

void Arena::Init(uint16_t firstMcb, uint16_t end) {
  first_ = firstMcb;
  end_ = end;
  memory_.Fill(At(firstMcb), 0, 16);
  Write(firstMcb, kLast, kOwnerFree, static_cast<uint16_t>(end - firstMcb - 1));
}

bool Arena::Chain(std::vector<Header>& chain) const {
  chain.clear();
  uint32_t mcb = first_;
  for (;;) {
    if (mcb >= end_) return false;
    Header h = Read(static_cast<uint16_t>(mcb));
    if (h.type != kMid && h.type != kLast) return false;
    uint32_t next = mcb + 1 + h.size;
    if (next > end_) return false;
    chain.push_back(h);
    if (h.type == kLast) return true;
    mcb = next;
  }
}

void Arena::MergeFree(std::vector<Header>& chain) {
  for (size_t i = 0; i + 1 < chain.size();) {
    Header& a = chain[i];
    const Header& b = chain[i + 1];
    if (a.owner == kOwnerFree && b.owner == kOwnerFree) {
      a.size = static_cast<uint16_t>(a.size + 1 + b.size);
      a.type = b.type;
      Write(a.mcb, a.type, a.owner, a.size);
      chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    } else {
      ++i;
    }
  }
}

uint16_t Arena::Allocate(uint16_t paragraphs, uint16_t owner, uint16_t& segment, uint16_t& largest) {
  std::vector<Header> chain;
  if (!Chain(chain)) return kDosArenaDestroyed;
  MergeFree(chain);
  largest = 0;
  for (const Header& h : chain) {
    if (h.owner != kOwnerFree) continue;
    if (h.size < paragraphs) {
      largest = std::max(largest, h.size);
      continue;
    }
    if (h.size > paragraphs) {
      Write(static_cast<uint16_t>(h.mcb + 1 + paragraphs), h.type, kOwnerFree,
            static_cast<uint16_t>(h.size - paragraphs - 1));
      Write(h.mcb, kMid, owner, paragraphs);
    } else {
      Write(h.mcb, h.type, owner, paragraphs);
    }
    segment = static_cast<uint16_t>(h.mcb + 1);
    return 0;
  }
  return kDosNoMemory;
}

uint16_t Arena::AllocateAt(uint16_t segment, uint16_t paragraphs, uint16_t owner) {
  std::vector<Header> chain;
  if (!Chain(chain)) return kDosArenaDestroyed;
  MergeFree(chain);
  uint32_t mcb = static_cast<uint32_t>(segment) - 1;
  for (const Header& h : chain) {
    uint32_t end = h.mcb + 1u + h.size;  // first paragraph after the block
    if (h.owner != kOwnerFree || mcb < h.mcb || mcb + 1 + paragraphs > end) continue;
    if (mcb > h.mcb) {
      // The free paragraphs in front keep a header of their own.
      Write(h.mcb, kMid, kOwnerFree, static_cast<uint16_t>(mcb - h.mcb - 1));
    }
    uint32_t after = mcb + 1 + paragraphs;
    if (after < end) {
      Write(static_cast<uint16_t>(after), h.type, kOwnerFree, static_cast<uint16_t>(end - after - 1));
      Write(static_cast<uint16_t>(mcb), kMid, owner, paragraphs);
    } else {
      Write(static_cast<uint16_t>(mcb), h.type, owner, paragraphs);
    }
    return 0;
  }
  return kDosNoMemory;
}

uint16_t Arena::Free(uint16_t segment) {
  std::vector<Header> chain;
  if (!Chain(chain)) return kDosArenaDestroyed;
  auto it = std::find_if(chain.begin(), chain.end(), [&](const Header& h) { return h.mcb + 1u == segment; });
  if (it == chain.end()) return kDosBadBlock;
  it->owner = kOwnerFree;
  Write(it->mcb, it->type, kOwnerFree, it->size);
  MergeFree(chain);
  return 0;
}

uint16_t Arena::Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
  std::vector<Header> chain;
  if (!Chain(chain)) return kDosArenaDestroyed;
  auto it = std::find_if(chain.begin(), chain.end(), [&](const Header& h) { return h.mcb + 1u == segment; });
  if (it == chain.end()) return kDosBadBlock;
  Header h = *it;
  uint32_t room = h.size;  // what the block can reach: itself and a free block right after it
  uint8_t lastType = h.type;
  auto next = it + 1;
  if (next != chain.end() && next->owner == kOwnerFree) {
    room += 1u + next->size;
    lastType = next->type;
  }
  if (paragraphs > room) {
    largest = static_cast<uint16_t>(std::min<uint32_t>(room, 0xFFFF));
    return kDosNoMemory;
  }
  if (paragraphs < room) {
    uint32_t after = h.mcb + 1u + paragraphs;
    Write(static_cast<uint16_t>(after), lastType, kOwnerFree, static_cast<uint16_t>(room - paragraphs - 1));
    Write(h.mcb, kMid, h.owner, paragraphs);
  } else {
    Write(h.mcb, lastType, h.owner, paragraphs);
  }
  if (Chain(chain)) MergeFree(chain);
  return 0;
}

void Arena::FreeOwnedBy(uint16_t owner) {
  std::vector<Header> chain;
  if (!Chain(chain)) return;
  for (Header& h : chain) {
    if (h.owner == owner) {
      h.owner = kOwnerFree;
      Write(h.mcb, h.type, kOwnerFree, h.size);
    }
  }
  MergeFree(chain);
}

void Arena::SetOwner(uint16_t segment, uint16_t owner) { memory_.Write16(At(segment - 1) + 1, owner); }

void Arena::SetName(uint16_t segment, const std::string& name) {
  for (uint32_t i = 0; i < 8; ++i) {
    memory_.Write8(At(segment - 1) + 8 + i, i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
  }
}

uint16_t Arena::Largest() {
  std::vector<Header> chain;
  if (!Chain(chain)) return 0;
  MergeFree(chain);
  uint16_t largest = 0;
  for (const Header& h : chain) {
    if (h.owner == kOwnerFree) largest = std::max(largest, h.size);
  }
  return largest;
}

bool Arena::Walk(std::vector<ArenaBlock>& blocks) const {
  std::vector<Header> chain;
  bool ok = Chain(chain);
  blocks.clear();
  for (const Header& h : chain) {
    std::string name;
    for (uint32_t i = 0; i < 8; ++i) {
      uint8_t c = memory_.Read8(At(h.mcb) + 8 + i);
      if (c == 0) break;
      name += static_cast<char>(c);
    }
    blocks.push_back(ArenaBlock{static_cast<uint16_t>(h.mcb + 1), h.owner, h.size, name});
  }
  return ok;
}

}  // namespace pc
