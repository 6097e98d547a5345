#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "platform/far.h"
#include "platform/port.h"

namespace {

using platform::FarPtr;
using platform::Out8;

void Program8(int ch, uint32_t linear, uint16_t count, uint8_t mode) {
  static constexpr uint16_t kPage[4] = {0x87, 0x83, 0x81, 0x82};
  Out8(0x0A, static_cast<uint8_t>(4 | ch));
  Out8(0x0C, 0);
  Out8(0x0B, static_cast<uint8_t>(mode | ch));
  Out8(static_cast<uint16_t>(2 * ch), static_cast<uint8_t>(linear));
  Out8(static_cast<uint16_t>(2 * ch), static_cast<uint8_t>(linear >> 8));
  Out8(kPage[ch], static_cast<uint8_t>(linear >> 16));
  Out8(static_cast<uint16_t>(2 * ch + 1), static_cast<uint8_t>(count - 1));
  Out8(static_cast<uint16_t>(2 * ch + 1), static_cast<uint8_t>((count - 1) >> 8));
  Out8(0x0A, static_cast<uint8_t>(ch));
}

TEST(Dma, MemoryToMemoryCopiesEightyBytes) {
  pc::Machine m;
  const uint32_t src = 0x12345, dst = 0x23456;
  for (int i = 0; i < 80; ++i) m.memory().Write8(src + i, '#');
  m.memory().Fill(dst, 1, 80);
  // dmacopy's own sequence: mode 04h on channel 0, 09h on channel 1, command 01h, request 04h.
  Out8(0x0A, 4); Out8(0x0C, 4); Out8(0x0B, 0x04); Out8(0x87, src >> 16);
  Out8(0x00, src & 0xFF); Out8(0x00, (src >> 8) & 0xFF); Out8(0x01, 0x4F); Out8(0x01, 0); Out8(0x0A, 0);
  Out8(0x0A, 5); Out8(0x0C, 5); Out8(0x0B, 0x09); Out8(0x83, dst >> 16);
  Out8(0x02, dst & 0xFF); Out8(0x02, (dst >> 8) & 0xFF); Out8(0x03, 0x4F); Out8(0x03, 0); Out8(0x0A, 1);
  Out8(0x08, 0x01);
  Out8(0x09, 0x04);
  EXPECT_EQ(platform::In8(0x08) & 0x03, 0x03);
  EXPECT_EQ(platform::In8(0x08) & 0x03, 0x00);  // cleared by the read
  for (int i = 0; i < 80; ++i) ASSERT_EQ(m.memory().Read8(dst + i), '#') << i;
  EXPECT_EQ(m.memory().Read8(dst + 80), 0);
}

TEST(Dma, CopyFaultCopiesNothing) {
  pc::Machine m;
  m.dma().SetCopyFault(true);
  m.memory().Fill(0x1000, '#', 80);
  Program8(0, 0x1000, 80, 0x04);
  Program8(1, 0x2000, 80, 0x09);
  Out8(0x08, 0x01);
  Out8(0x09, 0x04);
  EXPECT_EQ(platform::In8(0x08) & 0x01, 0x01);
  EXPECT_EQ(m.memory().Read8(0x2000), 0);
}

TEST(Dma, AutoInitReloadsAtTerminalCount) {
  pc::Machine m;
  for (int i = 0; i < 100; ++i) m.memory().Write8(0x30000 + i, static_cast<uint8_t>(i));
  Program8(1, 0x30000, 100, 0x58);  // auto-init, single, read
  std::vector<uint8_t> got(250);
  bool tc = false;
  uint32_t n1 = m.dma().ReadMemory(1, got.data(), 250, &tc);
  EXPECT_EQ(n1, 100u);
  EXPECT_TRUE(tc);
  uint32_t n2 = m.dma().ReadMemory(1, got.data() + 100, 150, &tc);
  EXPECT_EQ(n2, 100u);
  EXPECT_TRUE(m.dma().Ready(1));
  for (int i = 0; i < 200; ++i) ASSERT_EQ(got[i], i % 100);
  EXPECT_EQ(m.dma().CurrentCount(1), 99);
}

TEST(Dma, SingleCycleMasksItselfAtTerminalCount) {
  pc::Machine m;
  Program8(3, 0x40000, 10, 0x48);
  std::vector<uint8_t> got(20);
  bool tc = false;
  EXPECT_EQ(m.dma().ReadMemory(3, got.data(), 20, &tc), 10u);
  EXPECT_TRUE(tc);
  EXPECT_FALSE(m.dma().Ready(3));
  EXPECT_EQ(m.dma().ReadMemory(3, got.data(), 20, &tc), 0u);
  EXPECT_EQ(m.dma().CurrentCount(3), 0xFFFF);
  EXPECT_EQ(platform::In8(0x08) & 0x08, 0x08);
}

TEST(Dma, SixteenBitChannelCountsWordsInItsPage) {
  pc::Machine m;
  const uint32_t at = 0x20000 + 0x1F000;  // word address (at >> 1) & FFFFh, page 2
  for (int i = 0; i < 8; ++i) m.memory().Write8(at + i, static_cast<uint8_t>(0x10 + i));
  Out8(0xD4, 5); Out8(0xD8, 0); Out8(0xD6, 0x59);
  Out8(0xC4, (at >> 1) & 0xFF); Out8(0xC4, (at >> 9) & 0xFF); Out8(0x8B, at >> 16);
  Out8(0xC6, 3); Out8(0xC6, 0); Out8(0xD4, 1);
  uint8_t got[8];
  bool tc = false;
  EXPECT_EQ(m.dma().ReadMemory(5, got, 4, &tc), 4u);
  EXPECT_TRUE(tc);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], 0x10 + i);
}

}  // namespace
