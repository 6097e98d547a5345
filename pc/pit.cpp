#include "pc/pit.h"

namespace pc {

Pit8253::Pit8253(IoBus& bus, Clock& clock) : clock_(clock) { ports_ = bus.Claim(0x40, 4, this); }

uint16_t Pit8253::Count() const {
  // Mode 3 with an even reload: the count runs from the reload down by 2 per input clock and
  // reloads twice per output period, so it falls from reload - 2 to 0 every reload/2 clocks.
  uint64_t clocks = (clock_.Now() - loadedAt_) * kPitHz / 1000000000ull;
  uint32_t half = reload_ / 2;
  uint32_t phase = static_cast<uint32_t>(clocks % half);
  return static_cast<uint16_t>((reload_ - 2 * (phase + 1)) & 0xFFFF);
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
    if ((value >> 6) != 0) return;  // only counter 0
    uint8_t access = (value >> 4) & 3;
    if (access == 0) {
      if (!latched_) {
        latch_ = Count();
        latched_ = true;
        readHigh_ = false;
      }
      return;
    }
    access_ = access;
    readHigh_ = false;
    writeHigh_ = false;
    latched_ = false;
    return;
  }
  if (port != 0x40) return;
  if (access_ == 3 && !writeHigh_) {
    writeLow_ = value;
    writeHigh_ = true;
    return;
  }
  uint32_t reload = access_ == 1 ? value : access_ == 2 ? static_cast<uint32_t>(value) << 8 : writeLow_ | (static_cast<uint32_t>(value) << 8);
  writeHigh_ = false;
  if (reload == 0) reload = 65536;
  if (reload < 2) reload = 2;
  reload_ = reload & ~1u;  // mode 3 counts an odd reload as the even one below it, near enough
  loadedAt_ = clock_.Now();
}

}  // namespace pc
