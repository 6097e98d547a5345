// A large zero-filled array taken straight from the system's zero pages: only the pages a run
// writes cost anything, where a vector would write all of them at every machine's start.
#pragma once
#include <cstddef>

namespace pc {

namespace zeroed {
// `bytes` of zero-filled memory. A dense array (one that a run writes most of: the machine's
// memory, EMS storage) comes from the process's pool while it lasts: one 2 MB region that the
// system may back with a single huge page, so that the first touch costs one fault and one
// clear in place of one fault per 4 KB page (about 2.5 us each, the largest part of a start).
// Pool memory is never handed out twice, and never returned before the process ends.
void* Take(size_t bytes, bool dense);
void Give(void* p, size_t bytes);
}  // namespace zeroed

template <typename T>
class ZeroedArray {
 public:
  explicit ZeroedArray(size_t count, bool dense = false)
      : data_(static_cast<T*>(zeroed::Take(count * sizeof(T), dense))), count_(count) {}
  ~ZeroedArray() { zeroed::Give(data_, count_ * sizeof(T)); }
  ZeroedArray(const ZeroedArray&) = delete;
  ZeroedArray& operator=(const ZeroedArray&) = delete;

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return count_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  size_t count_;
};

}  // namespace pc
