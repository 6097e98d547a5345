// The VGA as the programs and the host glue see it: input status 1 at 3DAh with retrace timing,
// the attribute controller (palette, overscan colour), the DAC, and modes 3 and 13h whose screens
// live in emulated memory at B800h and A000h. The sequencer, graphics controller and CRTC
// registers are not modelled (their ports read FFh).
#pragma once
#include <array>
#include <cstdint>

#include "pc/core/bus.h"
#include "pc/core/clock.h"
#include "pc/core/memory.h"

namespace pc {

struct Rgb6 {
  uint8_t r = 0, g = 0, b = 0;  // 0..63 each, as the DAC holds them
  bool operator==(const Rgb6&) const = default;
};

// Frame timing of both modes: 31.469 kHz lines, 449 lines a frame (70.086 Hz).
constexpr uint64_t kVgaLineNs = 31778;
constexpr uint64_t kVgaLinesPerFrame = 449;
constexpr uint64_t kVgaFrameNs = kVgaLineNs * kVgaLinesPerFrame;  // 14.268 ms

class Vga final : public IoDevice {
 public:
  Vga(IoBus& bus, Clock& clock, Memory& memory);

  static constexpr uint16_t kAttributePort = 0x3C0, kInputStatusPort = 0x3DA;

  // BIOS mode set (int 10h AH=00h): 03h (80x25 text) or 13h (320x200x256); any other mode is
  // taken as 03h. Loads the mode's DAC and attribute registers; clears the screen memory unless
  // bit 7 of `mode` is set.
  void SetMode(uint8_t mode);
  uint8_t Mode() const { return mode_; }

  const std::array<Rgb6, 256>& Dac() const { return dac_; }
  uint8_t Overscan() const { return attr_[0x11]; }
  uint8_t Attribute(int index) const { return attr_[index & 0x1F]; }
  uint8_t PixelMask() const { return pixelMask_; }
  // Attribute index bit 5: clear, the screen shows only the border (overscan) colour.
  bool DisplayEnabled() const { return paletteSource_; }
  // Text mode: attribute bit 7 blinks the character (mode control bit 3), else it is a bright
  // background.
  bool BlinkEnabled() const { return (attr_[0x10] & 0x08) != 0; }

  // What the monitor shows, for the host glue: a text colour (attribute nibble 0-15) through the
  // attribute palette, colour select and pixel mask to the DAC; a mode 13h pixel through the
  // pixel mask; the border through the same path as a text colour.
  Rgb6 TextColour(uint8_t colour) const;
  Rgb6 PixelColour(uint8_t pixel) const { return dac_[pixel & pixelMask_]; }
  Rgb6 BorderColour() const { return dac_[DacIndex(attr_[0x11]) & pixelMask_]; }

  // Text cursor, kept here by the BIOS video service for the host glue to draw.
  void SetCursor(uint8_t row, uint8_t column) {
    cursorRow_ = row;
    cursorColumn_ = column;
  }
  uint8_t CursorRow() const { return cursorRow_; }
  uint8_t CursorColumn() const { return cursorColumn_; }
  void SetCursorVisible(bool visible) { cursorVisible_ = visible; }
  bool CursorVisible() const { return cursorVisible_; }

  // Retrace timing from virtual time: vertical retrace on lines 412 and 413 of each frame.
  bool InVerticalRetrace(uint64_t nowNs) const;
  uint64_t FrameNumber(uint64_t nowNs) const;  // frames begun since power-on, 70.086 per second
  // 3DAh without its side effect. Programs read it many times a line: the line last found is
  // kept (where it began, its bits), and only a time outside it is looked up in the frame.
  uint8_t InputStatus(uint64_t nowNs) const {
    if (nowNs < lineStartNs_ || nowNs - lineStartNs_ >= kVgaLineNs) [[unlikely]]
      return InputStatusNewLine(nowNs);
    return static_cast<uint8_t>(lineBits_ | (nowNs - lineStartNs_ >= kHorizontalActiveNs ? 0x01 : 0));
  }

  uint8_t Read(uint16_t port) override;
  void Write(uint16_t port, uint8_t value) override;
  // The two ports of a border colour change (3DAh read, 3C0h written), which the machine calls
  // in place of the bus's dispatch: the VGA holds them as long as the machine has it.
  uint8_t ReadInputStatus(uint64_t nowNs) {
    attrFlipFlopData_ = false;
    return InputStatus(nowNs);
  }
  void WriteAttributeController(uint8_t value) {
    if (!attrFlipFlopData_) {
      attrIndex_ = value & 0x1F;
      paletteSource_ = (value & 0x20) != 0;
    } else if (attrIndex_ < 0x15) {
      // Palette entries and the colour plane enable hold 6 bits, panning and colour select 4.
      static constexpr uint8_t kWidth[0x15] = {0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
                                               0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
                                               0x3F, 0x3F, 0xFF, 0xFF, 0x3F, 0x0F, 0x0F};
      attr_[attrIndex_] = value & kWidth[attrIndex_];
    }
    attrFlipFlopData_ = !attrFlipFlopData_;
  }

 private:
  uint8_t DacIndex(uint8_t paletteValue) const;  // a 6-bit palette value plus colour select bits
  // InputStatus at a time outside the line last found: finds its line (out of line, so that the
  // status of a time inside the line needs no frame).
  [[gnu::noinline]] uint8_t InputStatusNewLine(uint64_t nowNs) const;
  static constexpr uint64_t kHorizontalActiveNs = 25422;  // 640 of 800 dot clocks; the rest is blanking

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
  bool dacReading_ = false;  // 3C7h state: the last index written was a read index
  uint8_t cursorRow_ = 0, cursorColumn_ = 0;
  bool cursorVisible_ = true;
  // InputStatus: where the line it last looked at began, and its status bits but for the
  // horizontal blank (vertical blank, retrace).
  mutable uint64_t lineStartNs_ = kNever;
  mutable uint8_t lineBits_ = 0;
};

}  // namespace pc
