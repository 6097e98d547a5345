// 8253/8254 counter 0 (port 40h, control 43h), counting at 1193182 Hz from virtual time in the
// state the BIOS leaves it: mode 3, low then high byte, reload 0 (65536).
#pragma once
#include <cstdint>

#include "pc/bus.h"
#include "pc/clock.h"

namespace pc {

constexpr uint64_t kPitHz = 1193182;

class Pit8253 : public IoDevice {
 public:
  Pit8253(IoBus& bus, Clock& clock);
  // The value counter 0 holds now (mode 3 counts down by 2 per input clock, twice per period).
  uint16_t Count() const;

  uint8_t Read(uint16_t port) override;
  void Write(uint16_t port, uint8_t value) override;

 private:
  Clock& clock_;
  PortClaim ports_;
  uint32_t reload_ = 65536;
  uint64_t loadedAt_ = 0;
  bool latched_ = false;
  uint16_t latch_ = 0;
  bool readHigh_ = false;   // next read of 40h gives the high byte
  bool writeHigh_ = false;  // next write of 40h sets the high byte
  uint8_t writeLow_ = 0;
  uint8_t access_ = 3;      // 1 low only, 2 high only, 3 low then high
};

}  // namespace pc
