// Test data in emulated memory.
#pragma once
#include <cstdint>
#include <vector>

#include "tests/sb/sb_driver.h"

namespace sbtest {

constexpr uint32_t kBuffer = 0x20000;

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 7) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * seed + (i >> 8));
  return v;
}

inline void Store(Card& c, uint32_t at, const std::vector<uint8_t>& data) {
  for (size_t i = 0; i < data.size(); ++i) c.machine.memory().Write8(static_cast<uint32_t>(at + i), data[i]);
}

inline std::vector<uint8_t> Repeat(const std::vector<uint8_t>& v, size_t n) {
  std::vector<uint8_t> out;
  while (out.size() < n) out.insert(out.end(), v.begin(), v.end());
  out.resize(n);
  return out;
}

}  // namespace sbtest
