// 8253 counter 0 (port 40h, control 43h), counting at 1193182 Hz from virtual time. Its output
// drives IRQ 0. Boot state as the BIOS leaves it: mode 3, low then high byte, reload 0 (65536),
// so IRQ 0 comes at 18.2065 Hz. Counters 1 and 2 (refresh, speaker) are not modelled.
#pragma once
#include <cstdint>
#include <functional>

#include "pc/core/bus.h"
#include "pc/core/clock.h"

namespace pc {

constexpr uint64_t kPitHz = 1193182;  // 14.31818 MHz / 12

class Pit8253 final : public IoDevice {
 public:
  Pit8253(IoBus& bus, Clock& clock);
  ~Pit8253() override;
  Pit8253(const Pit8253&) = delete;
  Pit8253& operator=(const Pit8253&) = delete;

  // Counter 0's OUT line (IRQ 0), driven with its current level at once. The line's rising edges
  // are what the edge-triggered PIC counts; in the periodic modes each period is one event that
  // drops and raises the line (the low half of mode 3's square wave is not modelled separately).
  void SetOutput(std::function<void(bool level)> output);

  // The value counter 0 holds now, as a read would see it without a latch.
  uint16_t Count() const;
  uint8_t CounterMode() const { return mode_; }
  uint32_t Reload() const { return reload_; }  // 1..65536
  uint64_t EdgesSinceLoad() const { return edges_; }

  uint8_t Read(uint16_t port) override;
  void Write(uint16_t port, uint8_t value) override;

 private:
  uint64_t ClocksSinceLoad() const;
  uint64_t EdgeTime(uint64_t clocks) const;  // virtual time when `clocks` input clocks have passed
  void Load(uint32_t reload);
  void ScheduleEdge();
  void Edge();
  void Drive(bool level);

  Clock& clock_;
  PortClaim ports_;
  std::function<void(bool)> output_;
  bool level_ = true;
  uint8_t mode_ = 3;    // 0-5 (6 and 7 are taken as 2 and 3)
  uint8_t access_ = 3;  // 1 low only, 2 high only, 3 low then high
  uint32_t reload_ = 65536;
  bool counting_ = true;  // a control word stops the counter until its count is written
  uint64_t loadedAt_ = 0;
  uint64_t edges_ = 0;  // output edges since the count was loaded
  Clock::EventId edgeEvent_ = 0;
  bool latched_ = false;
  uint16_t latch_ = 0;
  bool readHigh_ = false;   // next read of 40h gives the high byte
  bool writeHigh_ = false;  // next write of 40h sets the high byte
  uint8_t writeLow_ = 0;
};

}  // namespace pc
