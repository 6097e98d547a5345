// The I/O bus: devices claim port ranges; an unclaimed port reads FFh and ignores writes.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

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
  PortClaim(IoBus* bus, uint16_t first, uint32_t count, uint8_t route)
      : bus_(bus), first_(first), count_(count), route_(route) {}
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
  uint8_t route_ = 0;
};

class IoBus {
 public:
  // A claim's way to its device: functions that get the device and the port.
  using ReadFn = uint8_t (*)(IoDevice* device, uint16_t port);
  using WriteFn = void (*)(IoDevice* device, uint16_t port, uint8_t value);

  IoBus();
  IoBus(const IoBus&) = delete;
  IoBus& operator=(const IoBus&) = delete;

  // Claims [first, first + count). Claiming a port that another device holds is a wiring error.
  // A device of a final class is called as that class (no virtual call), any other through
  // IoDevice.
  template <typename Device>
  [[nodiscard]] PortClaim Claim(uint16_t first, uint32_t count, Device* device) {
    static_assert(std::is_base_of_v<IoDevice, Device>);
    return AddRoute(first, count, Route{&ReadAs<Device>, &WriteAs<Device>, static_cast<IoDevice*>(device)});
  }
  // A claim whose ports go to functions of their own: a device's hot port, straight to what the
  // device does there.
  [[nodiscard]] PortClaim ClaimRoute(uint16_t first, uint32_t count, ReadFn read, WriteFn write,
                                     IoDevice* device) {
    return AddRoute(first, count, Route{read, write, device});
  }
  // The functions of a plain claim of `Device` (for a ClaimRoute that replaces only one).
  template <typename Device>
  static uint8_t ReadAs(IoDevice* device, uint16_t port) {
    if constexpr (std::is_final_v<Device>) {
      return static_cast<Device*>(device)->Device::Read(port);
    } else {
      return device->Read(port);
    }
  }
  template <typename Device>
  static void WriteAs(IoDevice* device, uint16_t port, uint8_t value) {
    if constexpr (std::is_final_v<Device>) {
      static_cast<Device*>(device)->Device::Write(port, value);
    } else {
      device->Write(port, value);
    }
  }

  // One bus cycle each. `now` stamps the recorder; `rom` marks accesses of machine routines.
  uint8_t Read(uint16_t port, uint64_t now, bool rom = false) {
    const uint8_t value = ReadUnobserved(port);
    if (observer_) observer_(PortAccess{now, port, value, false, rom});
    return value;
  }
  void Write(uint16_t port, uint8_t value, uint64_t now, bool rom = false) {
    if (observer_) observer_(PortAccess{now, port, value, true, rom});
    WriteUnobserved(port, value);
  }
  // The same while no observer is set, for the machine's own path.
  bool Observed() const { return static_cast<bool>(observer_); }
  uint8_t ReadUnobserved(uint16_t port) {
    const Route& r = RouteOf(port);
    return r.read(r.device, port);
  }
  void WriteUnobserved(uint16_t port, uint8_t value) {
    const Route& r = RouteOf(port);
    r.write(r.device, port, value);
  }
  bool IsClaimed(uint16_t port) const { return RouteIndex(port) != 0; }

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
  struct Route {
    ReadFn read = nullptr;  // null: a free route
    WriteFn write = nullptr;
    IoDevice* device = nullptr;
  };
  static uint8_t ReadUnclaimed(IoDevice*, uint16_t) { return 0xFF; }
  static void WriteUnclaimed(IoDevice*, uint16_t, uint8_t) {}

  // The port table in two levels: 256 blocks of 256 ports, each port holding the index of its
  // claim's route (0: unclaimed). Blocks without a claimed port share one block of zeros, so the
  // table is 2 KB and a block for each 256 ports that hold a claim (the PC's own ports lie in
  // four).
  static constexpr uint32_t kBlockPorts = 256;
  static constexpr uint32_t kMaxRoutes = 64;  // claims held at once, route 0 included
  using Block = std::array<uint8_t, kBlockPorts>;
  uint8_t RouteIndex(uint16_t port) const { return (*blocks_[port >> 8])[port & 0xFF]; }
  const Route& RouteOf(uint16_t port) const { return routes_[RouteIndex(port)]; }
  PortClaim AddRoute(uint16_t first, uint32_t count, const Route& route);
  void Unclaim(uint16_t first, uint32_t count, uint8_t route);

  static Block noClaims_;  // the shared block: never written
  std::array<Block*, 0x10000 / kBlockPorts> blocks_;
  std::array<Route, kMaxRoutes> routes_;
  std::vector<std::unique_ptr<Block>> ownBlocks_;
  std::function<void(const PortAccess&)> observer_;
  std::shared_ptr<std::vector<PortAccess>> recording_;
};

}  // namespace pc
