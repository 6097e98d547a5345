// The DOS memory arena: a chain of memory control blocks in emulated memory, as DOS keeps it.
// Each block is a 16-byte header (type 'M', or 'Z' for the last; owner PSP, 0 = free; size in
// paragraphs; name at 8..15) followed by its paragraphs. The chain lives in the machine's memory,
// so a program that overwrites a header is caught as DOS catches it (error 7).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pc/core/memory.h"

namespace pc {

// DOS error codes of the memory services.
constexpr uint16_t kDosArenaDestroyed = 7, kDosNoMemory = 8, kDosBadBlock = 9;
constexpr uint16_t kOwnerFree = 0, kOwnerDos = 8;

struct ArenaBlock {
  uint16_t segment;  // first paragraph after the header
  uint16_t owner;
  uint16_t size;     // paragraphs
  std::string name;  // up to 8 characters
  bool operator==(const ArenaBlock&) const = default;
};

class Arena {
 public:
  explicit Arena(Memory& memory) : memory_(memory) {}

  // One free block from the header at `firstMcb` up to the paragraph `end` (exclusive).
  void Init(uint16_t firstMcb, uint16_t end);

  // Each returns 0 or a DOS error code (7, 8, 9).
  // First fit; on 8, `largest` is the largest free block.
  uint16_t Allocate(uint16_t paragraphs, uint16_t owner, uint16_t& segment, uint16_t& largest);
  // A block whose data starts at `segment`, carved out of the free block that holds it.
  uint16_t AllocateAt(uint16_t segment, uint16_t paragraphs, uint16_t owner);
  // Marks the block free and merges it with free neighbours.
  uint16_t Free(uint16_t segment);
  // Grows into a following free block or shrinks; on 8, `largest` is the most it can have.
  uint16_t Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest);

  void FreeOwnedBy(uint16_t owner);
  void SetOwner(uint16_t segment, uint16_t owner);
  void SetName(uint16_t segment, const std::string& name);
  uint16_t Largest();

  // The chain as it stands; false when it is broken.
  bool Walk(std::vector<ArenaBlock>& blocks) const;
  uint16_t FirstMcb() const { return first_; }
  uint16_t End() const { return end_; }

 private:
  struct Header {
    uint16_t mcb;
    uint8_t type;
    uint16_t owner;
    uint16_t size;
  };
  Header Read(uint16_t mcb) const;
  void Write(uint16_t mcb, uint8_t type, uint16_t owner, uint16_t size);
  // The headers in chain order; false when a header is not 'M'/'Z' or the chain runs past the end.
  bool Chain(std::vector<Header>& chain) const;
  void MergeFree(std::vector<Header>& chain);

  Memory& memory_;
  uint16_t first_ = 0;
  uint16_t end_ = 0;
};

}  // namespace pc
