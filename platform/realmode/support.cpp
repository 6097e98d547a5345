// What gcc may call on its own in freestanding 16-bit code: block moves and fills for copies of
// records, and 64-bit division (libgcc's 32-bit routines cannot run in a 16-bit code segment).
#include <cstddef>
#include <cstdint>

extern "C" {

void* memcpy(void* dst, const void* src, size_t n) {
  uint32_t di = reinterpret_cast<uintptr_t>(dst), si = reinterpret_cast<uintptr_t>(src), cx = n;
  asm volatile("rep movsb" : "+D"(di), "+S"(si), "+c"(cx)::"memory");
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  uint32_t di = reinterpret_cast<uintptr_t>(dst), si = reinterpret_cast<uintptr_t>(src), cx = n;
  if (di <= si || di >= si + n) {
    asm volatile("rep movsb" : "+D"(di), "+S"(si), "+c"(cx)::"memory");
  } else {
    di += n - 1;
    si += n - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(di), "+S"(si), "+c"(cx)::"memory");
  }
  return dst;
}

void* memset(void* dst, int value, size_t n) {
  uint32_t di = reinterpret_cast<uintptr_t>(dst), cx = n;
  asm volatile("rep stosb" : "+D"(di), "+c"(cx) : "a"(value) : "memory");
  return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
  const volatile uint8_t* p = static_cast<const uint8_t*>(a);
  const volatile uint8_t* q = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
  }
  return 0;
}

// Shift-and-subtract division of 64-bit values, under the names that g++'s code calls.
// NOLINTBEGIN(bugprone-reserved-identifier)
uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t* rem) {
  uint64_t q = 0, r = 0;
  for (int i = 63; i >= 0; --i) {
    r = (r << 1) | ((n >> i) & 1);
    if (r >= d) {
      r -= d;
      q |= static_cast<uint64_t>(1) << i;
    }
  }
  if (rem != nullptr) *rem = r;
  return q;
}
uint64_t __udivdi3(uint64_t n, uint64_t d) { return __udivmoddi4(n, d, nullptr); }
uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t r;
  __udivmoddi4(n, d, &r);
  return r;
}
int64_t __divdi3(int64_t n, int64_t d) {
  bool negative = (n < 0) != (d < 0);
  uint64_t q = __udivdi3(n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n),
                         d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d));
  return negative ? static_cast<int64_t>(0 - q) : static_cast<int64_t>(q);
}
int64_t __moddi3(int64_t n, int64_t d) {
  uint64_t r = __umoddi3(n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n),
                         d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d));
  return n < 0 ? static_cast<int64_t>(0 - r) : static_cast<int64_t>(r);
}
// NOLINTEND(bugprone-reserved-identifier)

}  // extern "C"
