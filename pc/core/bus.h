// The I/O bus: devices claim port ranges; an unclaimed port reads FFh and ignores writes.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pc/core/zeroed.h"

namespace pc {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t Read(uint16_t port) = 0;
  virtual void Write(uint16_t port, uint8_t value) = 0;
};

struct PortAccess {
  uint64_t timeNs;
  uint16_t port;
  uint8_t value;
  bool write;
  bool rom = false;  // made by a machine-provided routine (the BIOS timer tick, a default handler)
};

class IoBus;

// Releases its ports when destroyed, so a device that goes away leaves no dangling claim.
class PortClaim {
 public:
  PortClaim() = default;
  PortClaim(IoBus* bus, uint16_t first, uint32_t count) : bus_(bus), first_(first), count_(count) {}
  PortClaim(PortClaim&& other) noexcept { *this = std::move(other); }
  PortClaim& operator=(PortClaim&& other) noexcept;
  PortClaim(const PortClaim&) = delete;
  PortClaim& operator=(const PortClaim&) = delete;
  ~PortClaim() { Release(); }
  void Release();

 private:
  IoBus* bus_ = nullptr;
  uint16_t first_ = 0;
  uint32_t count_ = 0;
};

class IoBus {
 public:
  IoBus();

  // Claims [first, first + count). Claiming a port that another device holds is a wiring error.
  [[nodiscard]] PortClaim Claim(uint16_t first, uint32_t count, IoDevice* device);

  // One bus cycle each. `now` stamps the recorder; `rom` marks accesses of machine routines.
  uint8_t Read(uint16_t port, uint64_t now, bool rom = false) {
    IoDevice* d = owner_[port];
    uint8_t value = d != nullptr ? d->Read(port) : 0xFF;
    if (observer_) observer_(PortAccess{now, port, value, false, rom});
    return value;
  }
  void Write(uint16_t port, uint8_t value, uint64_t now, bool rom = false) {
    if (observer_) observer_(PortAccess{now, port, value, true, rom});
    if (IoDevice* d = owner_[port]) d->Write(port, value);
  }
  bool IsClaimed(uint16_t port) const { return owner_[port] != nullptr; }
  IoDevice* Owner(uint16_t port) const { return owner_[port]; }
  // For an access that the machine hands to its device itself: the observer sees it as the bus's.
  bool Observed() const { return static_cast<bool>(observer_); }
  void Observe(const PortAccess& access) const { observer_(access); }

  // Every access goes to the observer while one is set (tests, --trace-ports).
  void SetObserver(std::function<void(const PortAccess&)> observer) { observer_ = std::move(observer); }
  // Convenience recorder on top of the observer (it replaces any observer). It keeps the running
  // program's accesses, and those of machine routines too only when asked: the BIOS timer tick's
  // end-of-interrupt would otherwise land in the middle of every recorded sequence.
  void StartRecording(bool includeRom = false);
  std::vector<PortAccess> StopRecording();
  const std::vector<PortAccess>& Recorded() const { return *recording_; }

 private:
  friend class PortClaim;
  void Unclaim(uint16_t first, uint32_t count);
  ZeroedArray<IoDevice*> owner_;  // 65536 entries
  std::function<void(const PortAccess&)> observer_;
  std::shared_ptr<std::vector<PortAccess>> recording_;
};

}  // namespace pc
