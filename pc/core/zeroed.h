// A large zero-filled array taken straight from the system's zero pages: only the pages a run
// writes cost anything, where a vector would write all of them at every machine's start.
#pragma once
#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace pc {

template <typename T>
class ZeroedArray {
 public:
  explicit ZeroedArray(size_t count) : count_(count) {
    void* p = ::mmap(nullptr, Bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
  }
  ~ZeroedArray() { ::munmap(data_, Bytes()); }
  ZeroedArray(const ZeroedArray&) = delete;
  ZeroedArray& operator=(const ZeroedArray&) = delete;

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return count_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  size_t Bytes() const { return count_ * sizeof(T); }
  T* data_ = nullptr;
  size_t count_;
};

}  // namespace pc
