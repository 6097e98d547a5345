// The VGA picture as the monitor shows it: the screen of the current mode (text mode 3 with the
// character generator, or mode 13h through the DAC) inside a border in the overscan colour.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/core/memory.h"
#include "pc/devices/vga.h"

namespace pc {

// Text mode is 640 x 400 (80 x 25 cells of 8 x 16), mode 13h 320 x 200. The border adds 1/40 of
// the width on each side and 1/40 of the height top and bottom, so that the whole picture keeps
// the 4:3 shape that both modes fill on a monitor.
struct Frame {
  int width = 0, height = 0;
  int borderX = 0, borderY = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, row by row
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// 6-bit DAC levels to 8-bit: 3Fh becomes FFh.
inline uint32_t DacToRgb(const Rgb6& c) {
  auto widen = [](uint8_t v) { return static_cast<uint32_t>((v << 2) | (v >> 4)); };
  return widen(c.r) << 16 | widen(c.g) << 8 | widen(c.b);
}

// Draws the screen as it looks during display frame `frameNumber` (Vga::FrameNumber), which sets
// the phase of the blinking cursor (16 frames a cycle) and of blinking characters (32 frames).
void RenderScreen(const Vga& vga, const Memory& memory, uint64_t frameNumber, Frame& out);

// VGA display frames in 1000 seconds (70.086 Hz), for blinking by the wall clock.
constexpr uint64_t kVgaFramesPerKiloSecond = 70086;

// Everything the picture of `frameNumber` is made from (mode, palette, cursor, blink phase, the
// screen's memory), into `state`: equal states draw the same picture, so that an unchanged screen
// is not drawn again.
void ScreenState(const Vga& vga, const Memory& memory, uint64_t frameNumber, std::vector<uint8_t>& state);

}  // namespace pc
