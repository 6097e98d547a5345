// The VGA through its ports: retrace timing, the attribute controller, the DAC and its defaults.
#include <gtest/gtest.h>

#include <vector>

#include "pc/core/machine.h"
#include "platform/port.h"

namespace kirvel::test {
namespace {

using platform::In8;
using platform::Out8;

TEST(Vga, InputStatusFollowsTheBeamAt70Hz) {
  struct Case {
    uint64_t line;
    uint64_t intoLineNs;
    uint8_t status;
  };
  const std::vector<Case> cases = {
      {0, 1000, 0x00},                        // drawing
      {100, 26000, 0x01},                     // horizontal blanking
      {399, 25000, 0x00},                     // last active line
      {400, 1000, 0x01},                      // vertical blanking, before the retrace
      {412, 100, 0x09},                       // retrace: lines 412 and 413
      {413, 31000, 0x09}, {414, 100, 0x01},   // retrace over, still blanking
      {448, 31000, 0x01}, {449, 1000, 0x00},  // the next frame
  };
  for (const Case& c : cases) {
    pc::Machine m;
    m.clock().SetNow(c.line * pc::kVgaLineNs + c.intoLineNs -
                     pc::kPortAccessNs);  // the read itself takes 1 us
    EXPECT_EQ(In8(0x3DA), c.status) << c.line << " " << c.intoLineNs;
  }
}

TEST(Vga, PollingLoopSeesSeventyRetracesASecond) {
  pc::Machine m;
  int retraces = 0;
  uint64_t first = 0, last = 0, longest = 0, began = 0;
  bool in = false;
  while (m.Now() < pc::kSecond) {
    bool now = (In8(0x3DA) & 0x08) != 0;
    if (now && !in) {
      if (retraces++ == 0) first = m.Now();
      last = began = m.Now();
    }
    if (!now && in) longest = std::max(longest, m.Now() - began);
    in = now;
  }
  EXPECT_EQ(retraces, 70);
  EXPECT_NEAR(static_cast<double>(last - first) / 69, 14268000.0, 1000.0);
  EXPECT_NEAR(static_cast<double>(longest), 63556.0, 1000.0);  // two lines
}

TEST(Vga, BorderColourThroughTheAttributeFlipFlop) {
  pc::Machine m;
  Out8(0x3C0, 0x31);  // leaves the flip-flop at "data"
  In8(0x3DA);         // back to "index"
  Out8(0x3C0, 0x31);
  Out8(0x3C0, 0x04);
  EXPECT_EQ(m.vga().Overscan(), 0x04);
  EXPECT_TRUE(m.vga().DisplayEnabled());
  EXPECT_EQ(m.vga().BorderColour(), (pc::Rgb6{0x2A, 0x00, 0x00}));
  Out8(0x3C0, 0x11);  // index 11h with bit 5 clear: only the border shows
  Out8(0x3C0, 0x09);
  EXPECT_EQ(m.vga().Overscan(), 0x09);
  EXPECT_EQ(In8(0x3C0), 0x11);
  EXPECT_FALSE(m.vga().DisplayEnabled());
  // A stale flip-flop: without the 3DAh read, "31h, 02h" after a lone index write puts 31h into
  // the overscan register and takes 02h as an index.
  Out8(0x3C0, 0x31);
  Out8(0x3C0, 0x31);
  Out8(0x3C0, 0x02);
  EXPECT_EQ(m.vga().Overscan(), 0x31);
  EXPECT_EQ(In8(0x3C0), 0x02);
  In8(0x3DA);
  Out8(0x3C0, 0x26);
  Out8(0x3C0, 0xFF);  // palette entries hold 6 bits
  EXPECT_EQ(m.vga().Attribute(6), 0x3F);
  EXPECT_EQ(In8(0x3C1), 0x3F);
}

TEST(Vga, DacWriteAndReadSequences) {
  pc::Machine m;
  Out8(0x3C8, 0xFE);
  EXPECT_EQ(In8(0x3C7), 0x00);  // write mode
  for (uint8_t v : std::initializer_list<uint8_t>{0x01, 0x02, 0x03, 0x41, 0x3F, 0xFF})
    Out8(0x3C9, v);             // entries FEh and FFh
  EXPECT_EQ(In8(0x3C8), 0x00);  // the index went on past FFh
  EXPECT_EQ(m.vga().Dac()[0xFE], (pc::Rgb6{1, 2, 3}));
  EXPECT_EQ(m.vga().Dac()[0xFF], (pc::Rgb6{0x01, 0x3F, 0x3F}));  // 6 bits each
  Out8(0x3C7, 0xFE);
  EXPECT_EQ(In8(0x3C7), 0x03);  // read mode
  std::vector<uint8_t> got;
  for (int i = 0; i < 9; ++i) got.push_back(In8(0x3C9));
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, 1, 0x3F, 0x3F, 0, 0, 0}));  // FEh, FFh, then 00h
  Out8(0x3C6, 0x0F);
  EXPECT_EQ(In8(0x3C6), 0x0F);
}

TEST(Vga, Mode13hDefaultPaletteIsTheBiosTable) {
  struct Entry {
    int index;
    pc::Rgb6 rgb;
  };
  const std::vector<Entry> table = {
      {0, {0x00, 0x00, 0x00}},   {1, {0x00, 0x00, 0x2A}},   {6, {0x2A, 0x15, 0x00}},
      {7, {0x2A, 0x2A, 0x2A}},   {8, {0x15, 0x15, 0x15}},   {9, {0x15, 0x15, 0x3F}},
      {14, {0x3F, 0x3F, 0x15}},  {15, {0x3F, 0x3F, 0x3F}},  {16, {0x00, 0x00, 0x00}},
      {17, {0x05, 0x05, 0x05}},  {23, {0x18, 0x18, 0x18}},  {28, {0x2D, 0x2D, 0x2D}},
      {31, {0x3F, 0x3F, 0x3F}},  {32, {0x00, 0x00, 0x3F}},  {33, {0x10, 0x00, 0x3F}},
      {35, {0x2F, 0x00, 0x3F}},  {36, {0x3F, 0x00, 0x3F}},  {40, {0x3F, 0x00, 0x00}},
      {41, {0x3F, 0x10, 0x00}},  {44, {0x3F, 0x3F, 0x00}},  {45, {0x2F, 0x3F, 0x00}},
      {48, {0x00, 0x3F, 0x00}},  {52, {0x00, 0x3F, 0x3F}},  {55, {0x00, 0x10, 0x3F}},
      {56, {0x1F, 0x1F, 0x3F}},  {57, {0x27, 0x1F, 0x3F}},  {79, {0x1F, 0x27, 0x3F}},
      {80, {0x2D, 0x2D, 0x3F}},  {81, {0x31, 0x2D, 0x3F}},  {83, {0x3A, 0x2D, 0x3F}},
      {103, {0x2D, 0x31, 0x3F}}, {104, {0x00, 0x00, 0x1C}}, {105, {0x07, 0x00, 0x1C}},
      {107, {0x15, 0x00, 0x1C}}, {129, {0x11, 0x0E, 0x1C}}, {130, {0x15, 0x0E, 0x1C}},
      {152, {0x14, 0x14, 0x1C}}, {155, {0x1A, 0x14, 0x1C}}, {176, {0x00, 0x00, 0x10}},
      {177, {0x04, 0x00, 0x10}}, {179, {0x0C, 0x00, 0x10}}, {201, {0x0A, 0x08, 0x10}},
      {203, {0x0E, 0x08, 0x10}}, {224, {0x0B, 0x0B, 0x10}}, {226, {0x0D, 0x0B, 0x10}},
      {227, {0x0F, 0x0B, 0x10}}, {247, {0x0B, 0x0C, 0x10}}, {248, {0x00, 0x00, 0x00}},
      {255, {0x00, 0x00, 0x00}},
  };
  pc::Machine m;
  m.vga().SetMode(0x13);
  for (const Entry& e : table) {
    Out8(0x3C7, static_cast<uint8_t>(e.index));
    pc::Rgb6 got{In8(0x3C9), In8(0x3C9), In8(0x3C9)};
    EXPECT_EQ(got, e.rgb) << e.index;
  }
  EXPECT_EQ(m.vga().PixelColour(33), (pc::Rgb6{0x10, 0x00, 0x3F}));
  EXPECT_EQ(In8(0x3CC), 0x63);
}

TEST(Vga, TextModeColoursGoThroughTheAttributePalette) {
  pc::Machine m;
  EXPECT_EQ(m.vga().Mode(), 0x03);
  EXPECT_EQ(m.vga().TextColour(6), (pc::Rgb6{0x2A, 0x15, 0x00}));  // brown, EGA colour 14h
  EXPECT_EQ(m.vga().TextColour(8), (pc::Rgb6{0x15, 0x15, 0x15}));
  EXPECT_EQ(m.vga().TextColour(12), (pc::Rgb6{0x3F, 0x15, 0x15}));
  EXPECT_TRUE(m.vga().BlinkEnabled());
  In8(0x3DA);
  Out8(0x3C0, 0x21);  // palette entry 1 -> EGA colour 3Fh
  Out8(0x3C0, 0x3F);
  EXPECT_EQ(m.vga().TextColour(1), (pc::Rgb6{0x3F, 0x3F, 0x3F}));
  Out8(0x3C0, 0x34);  // colour select 04h: DAC entries 40h-7Fh (black by default in text mode)
  Out8(0x3C0, 0x04);
  EXPECT_EQ(m.vga().TextColour(1), (pc::Rgb6{}));
  // A mode set restores the defaults and clears the screen, unless bit 7 asks to keep it.
  m.memory().Write16(0xB8000, 0x1F41);
  m.vga().SetMode(0x83);
  EXPECT_EQ(m.memory().Read16(0xB8000), 0x1F41);
  EXPECT_EQ(m.vga().TextColour(1), (pc::Rgb6{0x00, 0x00, 0x2A}));
  m.vga().SetMode(0x03);
  EXPECT_EQ(m.memory().Read16(0xB8000), 0x0720);
  EXPECT_EQ(In8(0x3CC), 0x67);
}

}  // namespace
}  // namespace kirvel::test
