#include "platform/runtime/heap.h"

#include "platform/program.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/text.h"

namespace platform::runtime {
namespace {

// Free blocks form a list in address order, kept inside the free space itself: at the start of
// each, the offset of the next free block (kEnd for none) and the block's size, as two words.
constexpr uint16_t kEnd = 0xFFFF;
constexpr uint8_t kInvalidPointer = 204;

DOS_STATE uint8_t* heapBase = nullptr;
DOS_STATE uint16_t heapSize = 0;
DOS_STATE uint16_t freeHead = kEnd;

uint16_t Word(uint16_t at) { return static_cast<uint16_t>(heapBase[at] | (heapBase[at + 1] << 8)); }
void SetWord(uint16_t at, uint16_t v) {
  heapBase[at] = static_cast<uint8_t>(v);
  heapBase[at + 1] = static_cast<uint8_t>(v >> 8);
}
uint16_t Next(uint16_t block) { return Word(block); }
uint16_t Size(uint16_t block) { return Word(static_cast<uint16_t>(block + 2)); }
void SetBlock(uint16_t block, uint16_t next, uint16_t size) {
  SetWord(block, next);
  SetWord(static_cast<uint16_t>(block + 2), size);
}

// Rounds up to whole units; 0 for requests that cannot be met at all.
uint16_t Units(uint16_t bytes) {
  if (bytes == 0 || bytes > 0xFFFF - (kHeapUnit - 1)) return 0;
  return static_cast<uint16_t>((bytes + kHeapUnit - 1) & ~(kHeapUnit - 1));
}

}  // namespace

void InitHeap(void* start, uint16_t bytes) {
  heapBase = nullptr;
  heapSize = 0;
  freeHead = kEnd;
  if (start == nullptr) return;
  // Round the start up to a unit boundary of its address, the size down to whole units.
  uint8_t* p = static_cast<uint8_t*>(start);
  uint16_t skip = static_cast<uint16_t>((kHeapUnit - reinterpret_cast<uintptr_t>(p) % kHeapUnit) % kHeapUnit);
  if (bytes <= skip) return;
  uint16_t size = static_cast<uint16_t>((bytes - skip) & ~(kHeapUnit - 1));
  if (size < kHeapUnit) return;
  heapBase = p + skip;
  heapSize = size;
  freeHead = 0;
  SetBlock(0, kEnd, size);
}

void* GetMem(uint16_t bytes) {
  uint16_t need = Units(bytes);
  if (need == 0) return nullptr;
  uint16_t previous = kEnd;
  for (uint16_t block = freeHead; block != kEnd; previous = block, block = Next(block)) {
    uint16_t size = Size(block);
    if (size < need) continue;
    uint16_t next = Next(block);
    if (size > need) {  // keep the tail free
      uint16_t tail = static_cast<uint16_t>(block + need);
      SetBlock(tail, next, static_cast<uint16_t>(size - need));
      next = tail;
    }
    if (previous == kEnd) {
      freeHead = next;
    } else {
      SetWord(previous, next);
    }
    FillMemory(heapBase + block, 0, need);
    return heapBase + block;
  }
  return nullptr;
}

void FreeMem(void* pointer, uint16_t bytes) {
  uint8_t* p = static_cast<uint8_t*>(pointer);
  uint16_t size = Units(bytes);
  if (heapBase == nullptr || p < heapBase || p >= heapBase + heapSize || size == 0) RunError(kInvalidPointer);
  uint16_t block = static_cast<uint16_t>(p - heapBase);
  if (block % kHeapUnit != 0 || size > heapSize - block) RunError(kInvalidPointer);
  uint16_t end = static_cast<uint16_t>(block + size);
  // Find the free neighbours around the block; it must not overlap either.
  uint16_t previous = kEnd;
  uint16_t next = freeHead;
  while (next != kEnd && next < block) {
    previous = next;
    next = Next(next);
  }
  if (previous != kEnd && previous + Size(previous) > block) RunError(kInvalidPointer);
  if (next != kEnd && end > next) RunError(kInvalidPointer);
  // Link it in and merge with the neighbours that touch it.
  if (next != kEnd && end == next) {
    SetBlock(block, Next(next), static_cast<uint16_t>(size + Size(next)));
  } else {
    SetBlock(block, next, size);
  }
  if (previous == kEnd) {
    freeHead = block;
  } else if (previous + Size(previous) == block) {
    SetBlock(previous, Next(block), static_cast<uint16_t>(Size(previous) + Size(block)));
  } else {
    SetWord(previous, block);
  }
}

uint16_t MemAvail() {
  uint32_t total = 0;
  for (uint16_t block = freeHead; block != kEnd; block = Next(block)) total += Size(block);
  return static_cast<uint16_t>(total);
}

uint16_t MaxAvail() {
  uint16_t largest = 0;
  for (uint16_t block = freeHead; block != kEnd; block = Next(block)) {
    if (Size(block) > largest) largest = Size(block);
  }
  return largest;
}

}  // namespace platform::runtime
