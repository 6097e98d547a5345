#include "pc/devices/pit.h"

namespace pc {

Pit8253::Pit8253(IoBus& bus, Clock& clock) : clock_(clock) {
  ports_ = bus.Claim(0x40, 4, this);
  Load(65536);
}

Pit8253::~Pit8253() { clock_.Cancel(edgeEvent_); }

void Pit8253::SetOutput(std::function<void(bool)> output) {
  output_ = std::move(output);
  if (output_) output_(level_);
}

void Pit8253::Drive(bool level) {
  level_ = level;
  if (output_) output_(level);
}

uint64_t Pit8253::ClocksSinceLoad() const {
  unsigned __int128 ns = clock_.Now() - loadedAt_;
  return static_cast<uint64_t>(ns * kPitHz / kSecond);
}

uint64_t Pit8253::EdgeTime(uint64_t clocks) const {
  // The first nanosecond at which ClocksSinceLoad() reaches `clocks`.
  unsigned __int128 ns = (static_cast<unsigned __int128>(clocks) * kSecond + kPitHz - 1) / kPitHz;
  return loadedAt_ + static_cast<uint64_t>(ns);
}

uint16_t Pit8253::Count() const {
  if (!counting_) return static_cast<uint16_t>(reload_);
  uint64_t clocks = ClocksSinceLoad();
  switch (mode_) {
    case 0:
    case 4:  // counts down once through the count, then on through FFFFh
      return static_cast<uint16_t>(reload_ - clocks);
    case 2:  // reload, reload - 1, ..., 1, reload again
      return static_cast<uint16_t>(reload_ - clocks % reload_);
    case 3: {
      // The count drops by 2 per clock and runs through the reload twice per output period, so
      // it falls from reload - 2 to 0 every reload/2 clocks. An odd reload counts as the even
      // one below it, near enough.
      uint32_t even = reload_ & ~1u;
      uint32_t half = even / 2;
      if (half == 0) return 0;
      return static_cast<uint16_t>(even - 2 * (clocks % half + 1));
    }
    default:  // modes 1 and 5 wait for a gate trigger, and counter 0's gate never rises
      return static_cast<uint16_t>(reload_);
  }
}

void Pit8253::Load(uint32_t reload) {
  reload_ = reload;
  loadedAt_ = clock_.Now();
  edges_ = 0;
  counting_ = true;
  // A new count restarts the counter at once (the chip would finish the current period first in
  // modes 2 and 3; no program here depends on that).
  if (mode_ == 0) Drive(false);
  ScheduleEdge();
}

void Pit8253::ScheduleEdge() {
  clock_.Cancel(edgeEvent_);
  edgeEvent_ = 0;
  if (!counting_) return;
  uint64_t clocks;
  switch (mode_) {
    case 0:  // OUT rises at terminal count and stays high
      if (edges_ > 0) return;
      clocks = reload_;
      break;
    case 4:  // a one-clock low strobe after terminal count; its end is the rising edge
      if (edges_ > 0) return;
      clocks = static_cast<uint64_t>(reload_) + 1;
      break;
    case 2:
    case 3:
      clocks = (edges_ + 1) * reload_;
      break;
    default:
      return;
  }
  edgeEvent_ = clock_.ScheduleCall(
      EdgeTime(clocks), [](void* pit) { static_cast<Pit8253*>(pit)->Edge(); }, this, true);
}

void Pit8253::Edge() {
  edgeEvent_ = 0;
  ++edges_;
  if (mode_ != 0) Drive(false);
  Drive(true);
  ScheduleEdge();
}

uint8_t Pit8253::Read(uint16_t port) {
  if (port != 0x40) return 0xFF;  // counters 1 and 2 are not modelled; 43h is write-only
  uint16_t value = latched_ ? latch_ : Count();
  uint8_t out;
  if (access_ == 1) {
    out = static_cast<uint8_t>(value);
    latched_ = false;
  } else if (access_ == 2) {
    out = static_cast<uint8_t>(value >> 8);
    latched_ = false;
  } else {
    out = readHigh_ ? static_cast<uint8_t>(value >> 8) : static_cast<uint8_t>(value);
    if (readHigh_) latched_ = false;  // a latch holds until both bytes are read
    readHigh_ = !readHigh_;
  }
  return out;
}

void Pit8253::Write(uint16_t port, uint8_t value) {
  if (port == 0x43) {
    if ((value >> 6) != 0) return;  // only counter 0; BCD counting (bit 0) is taken as binary
    uint8_t access = (value >> 4) & 3;
    if (access == 0) {  // counter latch; a second latch before the reads is ignored
      if (!latched_) {
        latch_ = Count();
        latched_ = true;
        readHigh_ = false;
      }
      return;
    }
    access_ = access;
    mode_ = (value >> 1) & 7;
    if (mode_ > 5) mode_ -= 4;
    readHigh_ = false;
    writeHigh_ = false;
    latched_ = false;
    // The counter stops until its count is written; OUT goes low in mode 0, high in the others.
    counting_ = false;
    ScheduleEdge();
    Drive(mode_ != 0);
    return;
  }
  if (port != 0x40) return;
  if (access_ == 3 && !writeHigh_) {
    writeLow_ = value;
    writeHigh_ = true;
    return;
  }
  uint32_t reload = access_ == 1   ? value
                    : access_ == 2 ? static_cast<uint32_t>(value) << 8
                                   : writeLow_ | (static_cast<uint32_t>(value) << 8);
  writeHigh_ = false;
  if (reload == 0) reload = 65536;
  // Count 1 is illegal in the periodic modes; the chip then behaves much as with 2.
  if (reload == 1 && (mode_ == 2 || mode_ == 3)) reload = 2;
  Load(reload);
}

}  // namespace pc
