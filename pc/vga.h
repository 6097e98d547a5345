// The VGA as the programs and the host glue see it: input status 1 at 3DAh with retrace timing,
// the attribute controller (overscan colour), the DAC, and modes 3 and 13h whose screens live in
// emulated memory at B800h and A000h.
#pragma once
#include <array>
#include <cstdint>

#include "pc/bus.h"
#include "pc/clock.h"
#include "pc/memory.h"

namespace pc {

struct Rgb6 {
  uint8_t r = 0, g = 0, b = 0;  // 0..63 each, as the DAC holds them
  bool operator==(const Rgb6&) const = default;
};

class Vga : public IoDevice {
 public:
  Vga(IoBus& bus, Clock& clock, Memory& memory);

  // BIOS mode set (int 10h AH=00h): 03h (80x25 text) or 13h (320x200x256). Loads the mode's
  // palette and attribute registers; clears the screen memory unless bit 7 of `mode` is set.
  void SetMode(uint8_t mode);
  uint8_t Mode() const { return mode_; }

  const std::array<Rgb6, 256>& Dac() const { return dac_; }
  uint8_t Overscan() const { return attr_[0x11]; }
  uint8_t Attribute(int index) const { return attr_[index & 0x1F]; }
  bool DisplayEnabled() const { return paletteSource_; }  // attribute index bit 5

  // Text cursor, kept here by the BIOS video service for the host glue to draw.
  void SetCursor(uint8_t row, uint8_t column) { cursorRow_ = row; cursorColumn_ = column; }
  uint8_t CursorRow() const { return cursorRow_; }
  uint8_t CursorColumn() const { return cursorColumn_; }
  void SetCursorVisible(bool visible) { cursorVisible_ = visible; }
  bool CursorVisible() const { return cursorVisible_; }

  // Retrace timing from virtual time: 449 lines of 31.78 us, vertical retrace on lines 412-414.
  bool InVerticalRetrace(uint64_t nowNs) const;
  uint64_t FrameNumber(uint64_t nowNs) const;  // frames begun since power-on, 70.086 per second

  uint8_t Read(uint16_t port) override;
  void Write(uint16_t port, uint8_t value) override;

 private:
  Clock& clock_;
  Memory& memory_;
  PortClaim ports_;
  uint8_t mode_ = 3;
  std::array<Rgb6, 256> dac_{};
  std::array<uint8_t, 0x20> attr_{};
  bool attrFlipFlopData_ = false;
  uint8_t attrIndex_ = 0;
  bool paletteSource_ = true;
  uint8_t dacWriteIndex_ = 0, dacReadIndex_ = 0, dacComponent_ = 0, pixelMask_ = 0xFF;
  uint8_t cursorRow_ = 0, cursorColumn_ = 0;
  bool cursorVisible_ = true;
};

}  // namespace pc
