// A frame for the window tests: `border` around a picture whose left half is `left` and whose
// right half is `right`, sized as the screen renderer sizes mode 13h (320 x 200) or text mode.
#pragma once
#include <cstdint>

#include "pc/host/screen.h"

namespace kirvel::test {

inline pc::Frame TwoColourFrame(int innerW, int innerH, uint32_t border, uint32_t left, uint32_t right) {
  pc::Frame f;
  f.borderX = innerW / 40;
  f.borderY = innerH / 40;
  f.width = innerW + 2 * f.borderX;
  f.height = innerH + 2 * f.borderY;
  f.pixels.assign(static_cast<size_t>(f.width) * f.height, border);
  for (int y = f.borderY; y < f.borderY + innerH; ++y) {
    for (int x = f.borderX; x < f.borderX + innerW; ++x) {
      f.pixels[static_cast<size_t>(y) * f.width + x] = x < f.width / 2 ? left : right;
    }
  }
  return f;
}

}  // namespace kirvel::test
