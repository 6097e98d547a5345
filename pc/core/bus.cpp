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
    route_ = other.route_;
    other.bus_ = nullptr;
  }
  return *this;
}

void PortClaim::Release() {
  if (bus_ != nullptr) bus_->Unclaim(first_, count_, route_);
  bus_ = nullptr;
}

IoBus::Block IoBus::noClaims_{};

IoBus::IoBus() : recording_(std::make_shared<std::vector<PortAccess>>()) {
  blocks_.fill(&noClaims_);
  routes_.fill(Route{});
  routes_[0] = Route{&ReadUnclaimed, &WriteUnclaimed, nullptr};
}

PortClaim IoBus::AddRoute(uint16_t first, uint32_t count, const Route& route) {
  for (uint32_t p = first; p < first + count; ++p) {
    if (p > 0xFFFF || RouteIndex(static_cast<uint16_t>(p)) != 0) {
      std::fprintf(stderr, "io bus: port %04Xh claimed twice\n", p);
      std::abort();
    }
  }
  uint32_t index = 1;
  while (index < kMaxRoutes && routes_[index].read != nullptr) ++index;
  if (index == kMaxRoutes) {
    std::fprintf(stderr, "io bus: more than %u claims\n", kMaxRoutes - 1);
    std::abort();
  }
  routes_[index] = route;
  for (uint32_t p = first; p < first + count; ++p) {
    Block*& block = blocks_[p >> 8];
    if (block == &noClaims_) {
      ownBlocks_.push_back(std::make_unique<Block>());
      block = ownBlocks_.back().get();
      block->fill(0);
    }
    (*block)[p & 0xFF] = static_cast<uint8_t>(index);
  }
  return PortClaim(this, first, count, static_cast<uint8_t>(index));
}

void IoBus::Unclaim(uint16_t first, uint32_t count, uint8_t route) {
  // A block left without claims stays: claims come and go at the same few places.
  for (uint32_t p = first; p < first + count && p <= 0xFFFF; ++p) (*blocks_[p >> 8])[p & 0xFF] = 0;
  routes_[route] = Route{};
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
