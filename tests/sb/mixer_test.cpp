#include <gtest/gtest.h>

#include "tests/sb/sb_driver.h"

namespace kirvel::test {
namespace {

using pc::CardSpec;

struct Reg {
  uint8_t index;
  uint8_t afterReset;     // as read right after a mixer reset
  uint8_t readsAllOnes;   // read after writing FFh
  uint8_t readsAllZeros;  // read after writing 00h
};

template <size_t N>
void CheckRegisters(Card& c, const Reg (&regs)[N]) {
  for (const Reg& r : regs) {
    c.MixerWrite(0x00, 0x00);
    EXPECT_EQ(c.MixerRead(r.index), r.afterReset) << std::hex << int(r.index);
    c.MixerWrite(r.index, 0xFF);
    EXPECT_EQ(c.MixerRead(r.index), r.readsAllOnes) << std::hex << int(r.index);
    c.MixerWrite(r.index, 0x00);
    EXPECT_EQ(c.MixerRead(r.index), r.readsAllZeros) << std::hex << int(r.index);
  }
}

// CT1345: writable bits with bits 4 and 0 reading 1, index mirrors, nothing at 40h and above.
TEST(Mixer, ProRegistersResetValuesAndReadBack) {
  Card c(CardSpec::kSbPro);
  const Reg regs[] = {
      {0x04, 0x99, 0xFF, 0x11}, {0x0A, 0x11, 0x17, 0x11}, {0x0C, 0x11, 0x3F, 0x11}, {0x0E, 0x11, 0x33, 0x11},
      {0x22, 0x99, 0xFF, 0x11}, {0x26, 0x99, 0xFF, 0x11}, {0x28, 0x11, 0xFF, 0x11}, {0x2E, 0x11, 0xFF, 0x11},
      {0x02, 0xFF, 0xFF, 0xFF}, {0x40, 0xFF, 0xFF, 0xFF}, {0x80, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF},
  };
  CheckRegisters(c, regs);
  // Mirrors: 0Eh answers at 0Fh, 1Eh, 1Fh; 00h-1Fh repeat 00h-0Fh; 20h-3Fh repeat 20h-2Fh.
  c.MixerWrite(0x00, 0x00);
  c.MixerWrite(0x1F, 0x02);
  for (uint8_t i : std::initializer_list<uint8_t>{0x0E, 0x0F, 0x1E, 0x00, 0x01, 0x10, 0x11})
    EXPECT_EQ(c.MixerRead(i), 0x13) << std::hex << int(i);
  c.MixerWrite(0x32, 0x60);
  EXPECT_EQ(c.MixerRead(0x22), 0x71);
  c.MixerWrite(0x14, 0xE0);
  EXPECT_EQ(c.MixerRead(0x04), 0xF1);
  // The reset register's mirror at 10h resets too.
  c.MixerWrite(0x10, 0x00);
  EXPECT_EQ(c.MixerRead(0x04), 0x99);
  EXPECT_EQ(c.MixerRead(0x0E), 0x11);
}

// CT1745: the new registers with their widths and defaults, the Pro registers as views of them,
// the board's IRQ and DMA setting in 80h/81h (kept through a reset), interrupt status in 82h.
TEST(Mixer, Sb16RegistersResetValuesAndReadBack) {
  Card c(CardSpec::kSb16);
  const Reg regs[] = {
      {0x04, 0xCC, 0xFF, 0x00}, {0x22, 0xCC, 0xFF, 0x00}, {0x26, 0xCC, 0xFF, 0x00}, {0x28, 0x00, 0xFF, 0x00},
      {0x2E, 0x00, 0xFF, 0x00}, {0x0A, 0x00, 0x07, 0x00}, {0x30, 0xC0, 0xF8, 0x00}, {0x35, 0xC0, 0xF8, 0x00},
      {0x36, 0x00, 0xF8, 0x00}, {0x3A, 0x00, 0xF8, 0x00}, {0x3B, 0x00, 0xC0, 0x00}, {0x3C, 0x1F, 0x1F, 0x00},
      {0x3D, 0x15, 0x7F, 0x00}, {0x3E, 0x0B, 0x7F, 0x00}, {0x3F, 0x00, 0xC0, 0x00}, {0x42, 0x00, 0xC0, 0x00},
      {0x43, 0x00, 0x01, 0x00}, {0x44, 0x80, 0xF0, 0x00}, {0x47, 0x80, 0xF0, 0x00}, {0x0C, 0xFF, 0xFF, 0xFF},
      {0x0E, 0xFF, 0xFF, 0xFF}, {0x48, 0xFF, 0xFF, 0xFF}, {0x83, 0xFF, 0xFF, 0xFF},
  };
  CheckRegisters(c, regs);
  // 04h is the top four bits of 32h (left) and 33h (right); 0Ah the top three of 3Ah.
  c.MixerWrite(0x04, 0xA5);
  EXPECT_EQ(c.MixerRead(0x32), 0xA0);
  EXPECT_EQ(c.MixerRead(0x33), 0x50);
  c.MixerWrite(0x33, 0xF8);
  EXPECT_EQ(c.MixerRead(0x04), 0xAF);
  c.MixerWrite(0x0A, 0x05);
  EXPECT_EQ(c.MixerRead(0x3A), 0xA0);
  // 80h/81h: the board setting, writable, not touched by a reset; 82h read-only.
  EXPECT_EQ(c.MixerRead(0x80), 0x04);
  EXPECT_EQ(c.MixerRead(0x81), 0x22);
  c.MixerWrite(0x81, 0xFF);
  EXPECT_EQ(c.MixerRead(0x81), 0xEB);
  c.MixerWrite(0x00, 0x00);
  EXPECT_EQ(c.MixerRead(0x81), 0xEB);
  c.MixerWrite(0x82, 0xFF);
  EXPECT_EQ(c.MixerRead(0x82), 0x20);
  // 01h: the index before it, bit 7 set when that named no register.
  c.MixerWrite(0x30, 0x00);
  EXPECT_EQ(c.MixerRead(0x01), 0x30);
  c.MixerWrite(0x50, 0x00);
  EXPECT_EQ(c.MixerRead(0x01), 0xD0);
}

TEST(Mixer, BoardSettingsOfEachSpecAndTheirFaults) {
  CardSpec cardSpec;
  cardSpec.irq = 10;
  cardSpec.dma8 = 3;
  cardSpec.dma16 = 7;
  Card c(CardSpec::kSb16, cardSpec);
  EXPECT_EQ(c.MixerRead(0x80), 0x08);
  EXPECT_EQ(c.MixerRead(0x81), 0x88);
  pc::CardFaults faults;
  faults.noIrqSetupBits = true;
  faults.noDmaSetupBits = true;
  c.card->SetFaults(faults);
  EXPECT_EQ(c.MixerRead(0x80), 0x00);
  EXPECT_EQ(c.MixerRead(0x81), 0x00);
}

TEST(Mixer, CardsWithoutAMixerLeaveItsPortsFloating) {
  for (CardSpec::Type type : {CardSpec::kSb1, CardSpec::kSb2}) {
    Card c(type);
    c.MixerWrite(0x22, 0x00);
    EXPECT_EQ(c.MixerRead(0x22), 0xFF);
  }
}

// The IRQ line: the ISA line 2 arrives as IRQ 9; the SB16 moves its line when 80h changes.
TEST(Mixer, InterruptLineFollowsTheSetting) {
  CardSpec cardSpec;
  cardSpec.irq = 2;
  Card c(CardSpec::kSb16, cardSpec);
  ASSERT_TRUE(c.Start());
  c.Write(0xF2);
  c.Advance(10 * pc::kMicrosecond);
  EXPECT_EQ(c.irqs.times.size(), 1u);
  // Masked at the controllers, the request shows in the IRR of the line 80h names.
  Out8(0x21, 0xFF);
  Out8(0xA1, 0xFF);
  c.MixerWrite(0x80, 0x02);
  c.Write(0xF2);
  EXPECT_EQ(c.machine.pic().master().irr() & 0x20, 0x20);
  EXPECT_EQ(c.machine.pic().slave().irr() & 0x02, 0x00);
  In8(c.P(0x0E));
  EXPECT_EQ(c.machine.pic().master().irr() & 0x20, 0x00);
}

}  // namespace
}  // namespace kirvel::test
