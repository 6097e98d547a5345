#include "pc/host/screen.h"

#include <algorithm>
#include <array>

#include "pc/host/font.h"

namespace pc {
namespace {

constexpr uint32_t kTextBase = 0xB8000, kGraphicsBase = 0xA0000;
constexpr int kColumns = 80, kRows = 25;
constexpr int kCursorFirstLine = 13, kCursorLastLine = 14;  // the BIOS shape for mode 3 on a VGA

void Size(Frame& out, int width, int height) {
  out.borderX = width / 40;
  out.borderY = height / 40;
  out.width = width + 2 * out.borderX;
  out.height = height + 2 * out.borderY;
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
}

void RenderText(const Vga& vga, const Memory& memory, uint64_t frameNumber, Frame& out) {
  std::array<uint32_t, 16> colour;
  for (int i = 0; i < 16; ++i) colour[i] = DacToRgb(vga.TextColour(static_cast<uint8_t>(i)));
  bool blinkEnabled = (vga.Attribute(0x10) & 0x08) != 0;
  bool blinkOn = (frameNumber & 16) == 0;
  bool cursorOn = vga.CursorVisible() && (frameNumber & 8) == 0;

  std::array<uint8_t, kColumns * kRows * 2> cells;
  memory.ReadBlock(kTextBase, cells.data(), static_cast<uint32_t>(cells.size()));
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      uint8_t ch = cells[(row * kColumns + column) * 2];
      uint8_t attr = cells[(row * kColumns + column) * 2 + 1];
      uint32_t fg = colour[attr & 0x0F];
      uint32_t bg = colour[blinkEnabled ? (attr >> 4) & 7 : attr >> 4];
      if (blinkEnabled && (attr & 0x80) != 0 && !blinkOn) fg = bg;
      bool cursorHere = cursorOn && row == vga.CursorRow() && column == vga.CursorColumn();
      const uint8_t* glyph = kFont8x16[ch];
      for (int line = 0; line < kGlyphHeight; ++line) {
        unsigned bits = glyph[line];
        if (cursorHere && line >= kCursorFirstLine && line <= kCursorLastLine) bits = 0xFF;
        uint32_t* dst = &out.pixels[static_cast<size_t>(out.borderY + row * kGlyphHeight + line) * out.width +
                                    out.borderX + column * kGlyphWidth];
        for (int x = 0; x < kGlyphWidth; ++x) dst[x] = (bits & (0x80u >> x)) != 0 ? fg : bg;
      }
    }
  }
}

void RenderGraphics(const Vga& vga, const Memory& memory, Frame& out) {
  std::array<uint32_t, 256> colour;
  for (int i = 0; i < 256; ++i) colour[i] = DacToRgb(vga.PixelColour(static_cast<uint8_t>(i)));
  std::array<uint8_t, 320> line;
  for (int y = 0; y < 200; ++y) {
    memory.ReadBlock(kGraphicsBase + static_cast<uint32_t>(y) * 320, line.data(), 320);
    uint32_t* dst = &out.pixels[static_cast<size_t>(out.borderY + y) * out.width + out.borderX];
    for (int x = 0; x < 320; ++x) dst[x] = colour[line[x]];
  }
}

}  // namespace

void RenderScreen(const Vga& vga, const Memory& memory, uint64_t frameNumber, Frame& out) {
  bool text = vga.Mode() != 0x13;
  Size(out, text ? 640 : 320, text ? 400 : 200);
  uint32_t border = DacToRgb(vga.BorderColour());
  // With the attribute controller's palette source bit clear the whole screen shows the border.
  if (!vga.DisplayEnabled()) {
    std::fill(out.pixels.begin(), out.pixels.end(), border);
    return;
  }
  int innerW = out.width - 2 * out.borderX, innerH = out.height - 2 * out.borderY;
  for (int y = 0; y < out.height; ++y) {
    uint32_t* row = &out.pixels[static_cast<size_t>(y) * out.width];
    if (y < out.borderY || y >= out.borderY + innerH) {
      std::fill(row, row + out.width, border);
    } else {
      std::fill(row, row + out.borderX, border);
      std::fill(row + out.borderX + innerW, row + out.width, border);
    }
  }
  if (text) {
    RenderText(vga, memory, frameNumber, out);
  } else {
    RenderGraphics(vga, memory, out);
  }
}

void ScreenState(const Vga& vga, const Memory& memory, uint64_t frameNumber, std::vector<uint8_t>& s) {
  bool text = vga.Mode() != 0x13;
  s.clear();
  s.push_back(vga.Mode());
  s.push_back(vga.DisplayEnabled());
  s.push_back(vga.PixelMask());
  for (int i = 0; i <= 0x14; ++i) s.push_back(vga.Attribute(i));
  for (const Rgb6& c : vga.Dac()) {
    s.push_back(c.r);
    s.push_back(c.g);
    s.push_back(c.b);
  }
  if (text) {
    s.push_back(vga.CursorRow());
    s.push_back(vga.CursorColumn());
    s.push_back(vga.CursorVisible());
    s.push_back(static_cast<uint8_t>(frameNumber >> 3 & 3));  // cursor and character blink phases
  }
  size_t at = s.size();
  uint32_t bytes = text ? 80 * 25 * 2 : 320 * 200;
  s.resize(at + bytes);
  memory.ReadBlock(text ? 0xB8000 : 0xA0000, s.data() + at, bytes);
}

}  // namespace pc
