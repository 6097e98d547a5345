#include "pc/host/screen.h"

#include <gtest/gtest.h>

#include "pc/core/machine.h"
#include "pc/host/font.h"

namespace kirvel::test {
namespace {

// Writes attribute controller register `index` through the ports, as a program does.
void SetAttribute(pc::Machine& m, uint8_t index, uint8_t value) {
  m.PortRead(0x3DA);                 // flip-flop to index
  m.PortWrite(0x3C0, index | 0x20);  // keep the palette source on
  m.PortWrite(0x3C0, value);
}

void SetDac(pc::Machine& m, uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
  m.PortWrite(0x3C8, index);
  m.PortWrite(0x3C9, r);
  m.PortWrite(0x3C9, g);
  m.PortWrite(0x3C9, b);
}

void PutCell(pc::Machine& m, int row, int column, uint8_t ch, uint8_t attr) {
  m.memory().Write8(0xB8000 + (row * 80 + column) * 2, ch);
  m.memory().Write8(0xB8000 + (row * 80 + column) * 2 + 1, attr);
}

constexpr uint32_t kEga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                               0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                               0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The cell's pixels as 16 rows of 8 bits: 1 where the pixel has colour `fg`.
std::array<uint8_t, 16> CellInk(const pc::Frame& f, int row, int column, uint32_t fg) {
  std::array<uint8_t, 16> ink{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (f.At(f.borderX + column * 8 + x, f.borderY + row * 16 + y) == fg)
        ink[y] = static_cast<uint8_t>(ink[y] | 0x80 >> x);
    }
  }
  return ink;
}

std::array<uint8_t, 16> Glyph(uint8_t ch) {
  std::array<uint8_t, 16> g;
  for (int y = 0; y < 16; ++y) g[y] = pc::kFont8x16[ch][y];
  return g;
}

TEST(Screen, TextModeCellsBorderAndSize) {
  pc::Machine m;
  m.vga().SetMode(0x03);
  m.vga().SetCursorVisible(false);
  PutCell(m, 0, 0, 'A', 0x1E);     // yellow on blue
  PutCell(m, 24, 79, 0xC9, 0x4F);  // white on red, bottom right
  SetAttribute(m, 0x11, 0x04);     // overscan: DAC entry 4 (red)
  pc::Frame f;
  pc::RenderScreen(m.vga(), m.memory(), 0, f);
  ASSERT_EQ(f.width, 672);
  ASSERT_EQ(f.height, 420);
  EXPECT_EQ(f.borderX, 16);
  EXPECT_EQ(f.borderY, 10);
  EXPECT_EQ(CellInk(f, 0, 0, kEga[14]), Glyph('A'));
  EXPECT_EQ(CellInk(f, 24, 79, kEga[15]), Glyph(0xC9));
  EXPECT_EQ(f.At(f.borderX + 7, f.borderY), kEga[1]) << "background of the first cell";
  EXPECT_EQ(f.At(f.borderX + 8, f.borderY + 3), kEga[0]) << "a blank cell (07h attribute)";
  for (auto [x, y] : {std::pair{0, 0}, {15, 200}, {671, 419}, {300, 9}, {300, 410}, {656, 30}}) {
    EXPECT_EQ(f.At(x, y), kEga[4]) << x << "," << y;
  }
}

TEST(Screen, TextPaletteRegistersAndDac) {
  pc::Machine m;
  m.vga().SetMode(0x03);
  m.vga().SetCursorVisible(false);
  PutCell(m, 1, 1, 0xDB, 0x01);  // full block in colour 1
  PutCell(m, 1, 2, 0xDB, 0x02);  // and colour 2
  SetAttribute(m, 0x01, 0x30);   // attribute 1 shows DAC entry 30h
  SetDac(m, 0x30, 0x3F, 0x20, 0x00);
  SetDac(m, 0x02, 0x01, 0x02, 0x03);  // attribute 2 still names DAC entry 2
  pc::Frame f;
  pc::RenderScreen(m.vga(), m.memory(), 0, f);
  EXPECT_EQ(f.At(f.borderX + 8, f.borderY + 16), 0xFF8200u);
  EXPECT_EQ(f.At(f.borderX + 16, f.borderY + 16), 0x04080Cu);
}

TEST(Screen, BlinkAttributeCursorAndIntensityBackground) {
  pc::Machine m;
  m.vga().SetMode(0x03);
  PutCell(m, 2, 3, 0xDB, 0x9E);  // blinking yellow full block on blue
  PutCell(m, 2, 4, ' ', 0xC0);   // background 0Ch: red while blinking is on, bright red when off
  m.vga().SetCursor(5, 6);       // over a blank cell: light grey on black
  m.vga().SetCursorVisible(true);
  pc::Frame f;
  auto pixel = [&](int row, int column, int x, int y) {
    return f.At(f.borderX + column * 8 + x, f.borderY + row * 16 + y);
  };

  struct Case {
    uint64_t frame;
    uint32_t blinkingCell, cursorLine, secondBackground;
  } cases[] = {
      {0, kEga[14], kEga[7], kEga[4]},  // both phases on
      {8, kEga[14], kEga[0], kEga[4]},  // cursor off, characters on
      {16, kEga[1], kEga[7], kEga[4]},  // characters off, cursor on
      {24, kEga[1], kEga[0], kEga[4]},
  };
  for (const Case& c : cases) {
    pc::RenderScreen(m.vga(), m.memory(), c.frame, f);
    EXPECT_EQ(pixel(2, 3, 4, 8), c.blinkingCell) << "frame " << c.frame;
    EXPECT_EQ(pixel(5, 6, 4, 13), c.cursorLine) << "frame " << c.frame;
    EXPECT_EQ(pixel(5, 6, 4, 14), c.cursorLine) << "frame " << c.frame;
    EXPECT_EQ(pixel(5, 6, 4, 12), kEga[0]) << "above the cursor, frame " << c.frame;
    EXPECT_EQ(pixel(2, 4, 0, 0), c.secondBackground) << "frame " << c.frame;
  }
  // Blinking off (mode control bit 3): bit 7 selects bright backgrounds and nothing blinks.
  SetAttribute(m, 0x10, 0x04);
  pc::RenderScreen(m.vga(), m.memory(), 16, f);
  EXPECT_EQ(pixel(2, 3, 4, 8), kEga[14]);
  EXPECT_EQ(pixel(2, 4, 0, 0), kEga[12]);
}

TEST(Screen, Mode13hThroughTheDacWithBorder) {
  pc::Machine m;
  m.vga().SetMode(0x13);
  SetDac(m, 0x80, 0x3F, 0x00, 0x15);
  SetDac(m, 0x81, 0x00, 0x3F, 0x00);
  m.memory().Write8(0xA0000, 0x80);                    // top left
  m.memory().Write8(0xA0000 + 199 * 320 + 319, 0x81);  // bottom right
  m.memory().Write8(0xA0000 + 100 * 320 + 160, 0x28);  // default palette entry 28h: pure red
  SetDac(m, 0x05, 0x00, 0x3F, 0x00);
  SetAttribute(m, 0x11, 0x05);
  m.PortWrite(0x3C6, 0x7F);  // pixel mask: entry 80h shows as 00h
  pc::Frame f;
  pc::RenderScreen(m.vga(), m.memory(), 0, f);
  EXPECT_EQ(f.At(8, 5), 0x000000u);
  m.PortWrite(0x3C6, 0xFF);
  pc::RenderScreen(m.vga(), m.memory(), 0, f);
  ASSERT_EQ(f.width, 336);
  ASSERT_EQ(f.height, 210);
  EXPECT_EQ(f.At(8, 5), 0xFF0055u);
  EXPECT_EQ(f.At(8 + 319, 5 + 199), 0x00FF00u);
  EXPECT_EQ(f.At(8 + 160, 5 + 100), 0xFF0000u);
  EXPECT_EQ(f.At(9, 5), 0x000000u);
  EXPECT_EQ(f.At(7, 5), 0x00FF00u) << "border";
  EXPECT_EQ(f.At(100, 4), 0x00FF00u) << "border";
  EXPECT_EQ(f.At(335, 209), 0x00FF00u) << "border";
}

TEST(Screen, PaletteSourceOffShowsOnlyTheBorder) {
  pc::Machine m;
  m.vga().SetMode(0x13);
  m.memory().Fill(0xA0000, 0x0F, 64000);
  SetAttribute(m, 0x11, 0x01);
  m.PortRead(0x3DA);
  m.PortWrite(0x3C0, 0x00);  // index 0 with the palette source bit clear
  pc::Frame f;
  pc::RenderScreen(m.vga(), m.memory(), 0, f);
  for (uint32_t p : f.pixels) ASSERT_EQ(p, kEga[1]);
}

}  // namespace
}  // namespace kirvel::test
