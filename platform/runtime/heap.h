// The program's small heap: near memory inside its own DOS block (its footprint's heap bytes), for
// small records such as list nodes. Large memory comes from DOS by paragraphs, not from here.
#pragma once
#include <cstdint>
#include <type_traits>

namespace platform::runtime {

// Blocks are handed out in units of this many bytes; a request is rounded up to it.
constexpr uint16_t kHeapUnit = 4;

// Gives the heap `bytes` bytes at `start` (near data; the run time's start-up does this).
void InitHeap(void* start, uint16_t bytes);

// A zeroed block of at least `bytes` bytes, or null when no free block is large enough (GetMem(n)
// succeeds exactly when MaxAvail() >= n). A request of 0 bytes gives null.
void* GetMem(uint16_t bytes);
// Gives back a block from GetMem with the same byte count. A pointer that is not such a block
// (outside the heap, misaligned, overlapping free space) ends the program with run-time error 204.
void FreeMem(void* pointer, uint16_t bytes);
// Free bytes in total, and the largest block that GetMem can give now.
uint16_t MemAvail();
uint16_t MaxAvail();

// A zeroed record on the heap, or null; records here are plain data.
template <class T>
T* New() {
  static_assert(std::is_trivial_v<T>, "heap records are plain data");
  return static_cast<T*>(GetMem(sizeof(T)));
}
template <class T>
void Dispose(T* record) {
  FreeMem(record, sizeof(T));
}

}  // namespace platform::runtime
