#include "pc/core/zeroed.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>

namespace pc::zeroed {
namespace {

constexpr size_t kPoolBytes = size_t{2} << 20;  // one huge page on x86-64
constexpr size_t kAlign = 4096;

struct Pool {
  uint8_t* base = nullptr;
  size_t used = 0;
  bool tried = false;
};
Pool pool;
std::mutex poolLock;  // machines may be made on any thread

// A 2 MB-aligned 2 MB region advised for huge pages (the system ignores the advice where it has
// none; the region then fills 4 KB at a time as separate arrays would). It lies inside a mapping
// of twice its size that is advised whole: trimming the rest would cost two more calls and split
// the mapping, and address space that is never touched costs nothing.
uint8_t* OpenPool() {
#if defined(__EMSCRIPTEN__)
  return nullptr;  // the browser's memory is one growing heap: nothing to gain
#endif
  void* raw = ::mmap(nullptr, 2 * kPoolBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE)
  ::madvise(raw, 2 * kPoolBytes, MADV_HUGEPAGE);
#endif
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  return reinterpret_cast<uint8_t*>((start + kPoolBytes - 1) & ~(kPoolBytes - 1));
}

bool InPool(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return pool.base != nullptr && b >= pool.base && b < pool.base + kPoolBytes;
}

}  // namespace

void* Take(size_t bytes, bool dense) {
  const size_t rounded = (bytes + kAlign - 1) & ~(kAlign - 1);
  if (dense && rounded > 0) {
    const std::lock_guard<std::mutex> hold(poolLock);
    if (!pool.tried) {
      pool.tried = true;
      pool.base = OpenPool();
    }
    if (pool.base != nullptr && rounded <= kPoolBytes - pool.used) {
      void* p = pool.base + pool.used;
      pool.used += rounded;
      return p;
    }
  }
  void* p =
      ::mmap(nullptr, bytes == 0 ? 1 : bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void Give(void* p, size_t bytes) {
  if (p == nullptr) return;
  {
    const std::lock_guard<std::mutex> hold(poolLock);
    if (InPool(p)) return;
  }
  ::munmap(p, bytes == 0 ? 1 : bytes);
}

}  // namespace pc::zeroed
