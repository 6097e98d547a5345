#include "pc/core/bus.h"

#include <cstdio>
#include <cstdlib>

namespace pc {

PortClaim& PortClaim::operator=(PortClaim&& other) noexcept {
  if (this != &other) {
    Release();
    bus_ = other.bus_;
    first_ = other.first_;
    count_ = other.count_;
    other.bus_ = nullptr;
  }
  return *this;
}

void PortClaim::Release() {
  if (bus_ != nullptr) bus_->Unclaim(first_, count_);
  bus_ = nullptr;
}

IoBus::IoBus() : owner_(0x10000), recording_(std::make_shared<std::vector<PortAccess>>()) {}

PortClaim IoBus::Claim(uint16_t first, uint32_t count, IoDevice* device) {
  for (uint32_t p = first; p < first + count; ++p) {
    if (p > 0xFFFF || owner_[p] != nullptr) {
      std::fprintf(stderr, "io bus: port %04Xh claimed twice\n", p);
      std::abort();
    }
  }
  for (uint32_t p = first; p < first + count; ++p) owner_[p] = device;
  return PortClaim(this, first, count);
}

void IoBus::Unclaim(uint16_t first, uint32_t count) {
  for (uint32_t p = first; p < first + count && p <= 0xFFFF; ++p) owner_[p] = nullptr;
}

void IoBus::StartRecording(bool includeRom) {
  recording_->clear();
  auto rec = recording_;
  observer_ = [rec, includeRom](const PortAccess& a) {
    if (includeRom || !a.rom) rec->push_back(a);
  };
}

std::vector<PortAccess> IoBus::StopRecording() {
  observer_ = nullptr;
  std::vector<PortAccess> out;
  out.swap(*recording_);
  return out;
}

}  // namespace pc
