#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pc/core/machine.h"
#include "platform/far.h"
#include "platform/port.h"

namespace kirvel::test {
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
  Out8(0x0A, 4);
  Out8(0x0C, 4);
  Out8(0x0B, 0x04);
  Out8(0x87, src >> 16);
  Out8(0x00, src & 0xFF);
  Out8(0x00, (src >> 8) & 0xFF);
  Out8(0x01, 0x4F);
  Out8(0x01, 0);
  Out8(0x0A, 0);
  Out8(0x0A, 5);
  Out8(0x0C, 5);
  Out8(0x0B, 0x09);
  Out8(0x83, dst >> 16);
  Out8(0x02, dst & 0xFF);
  Out8(0x02, (dst >> 8) & 0xFF);
  Out8(0x03, 0x4F);
  Out8(0x03, 0);
  Out8(0x0A, 1);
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
  Out8(0xD4, 5);
  Out8(0xD8, 0);
  Out8(0xD6, 0x59);
  Out8(0xC4, (at >> 1) & 0xFF);
  Out8(0xC4, (at >> 9) & 0xFF);
  Out8(0x8B, at >> 16);
  Out8(0xC6, 3);
  Out8(0xC6, 0);
  Out8(0xD4, 1);
  uint8_t got[8];
  bool tc = false;
  EXPECT_EQ(m.dma().ReadMemory(5, got, 4, &tc), 4u);
  EXPECT_TRUE(tc);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], 0x10 + i);
}

}  // namespace

namespace {

using platform::In8;

uint16_t ReadWordPort(uint16_t port) {
  uint16_t low = In8(port);
  return static_cast<uint16_t>(low | (In8(port) << 8));
}

// The register layout of each controller: address, count, status, flip-flop clear and mask ports.
struct Ports {
  int firstChannel;
  uint16_t address0, stride, status, request, singleMask, mode, clearFlipFlop, masterClear, clearMasks,
      writeMasks;
};
constexpr Ports kDma1{0, 0x00, 2, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
constexpr Ports kDma2{4, 0xC0, 4, 0xD0, 0xD2, 0xD4, 0xD6, 0xD8, 0xDA, 0xDC, 0xDE};

TEST(Dma, FlipFlopIsSharedByEveryRegisterAndResetByClearAndMasterClear) {
  for (const Ports& p : {kDma1, kDma2}) {
    SCOPED_TRACE(p.address0);
    pc::Machine m;
    const uint16_t addr2 = static_cast<uint16_t>(p.address0 + p.stride);             // channel 1's address
    const uint16_t count3 = static_cast<uint16_t>(p.address0 + 7 * (p.stride / 2));  // channel 3's count
    Out8(p.clearFlipFlop, 0);
    Out8(addr2, 0x34);
    Out8(count3, 0x12);  // the flip-flop moved on: this is count 3's high byte
    EXPECT_EQ(m.dma().CurrentAddress(p.firstChannel + 1), 0x0034);
    EXPECT_EQ(m.dma().CurrentCount(p.firstChannel + 3), 0x1200);
    EXPECT_EQ(m.dma().BaseCount(p.firstChannel + 3), 0x1200);
    Out8(addr2, 0x56);            // low byte again
    EXPECT_EQ(In8(addr2), 0x00);  // a read toggles too: the high byte
    Out8(p.clearFlipFlop, 0);
    EXPECT_EQ(ReadWordPort(addr2), 0x0056);
    Out8(addr2, 0x78);  // low byte; then master clear resets the flip-flop
    Out8(p.masterClear, 0);
    EXPECT_EQ(ReadWordPort(addr2), 0x0078);
  }
}

TEST(Dma, PageRegistersOfEveryChannelAndTheSpareOnes) {
  pc::Machine m;
  const std::pair<int, uint16_t> pages[] = {{0, 0x87}, {1, 0x83}, {2, 0x81}, {3, 0x82},
                                            {5, 0x8B}, {6, 0x89}, {7, 0x8A}};
  for (auto [ch, port] : pages) {
    Out8(port, static_cast<uint8_t>(0x10 + ch));
    EXPECT_EQ(m.dma().Page(ch), 0x10 + ch) << ch;
    EXPECT_EQ(In8(port), 0x10 + ch) << ch;
  }
  for (uint16_t spare :
       std::initializer_list<uint16_t>{0x80, 0x84, 0x85, 0x86, 0x88, 0x8C, 0x8D, 0x8E, 0x8F}) {
    Out8(spare, static_cast<uint8_t>(spare ^ 0x5A));
    EXPECT_EQ(In8(spare), spare ^ 0x5A) << spare;
  }
  // The physical address of each kind of channel.
  Program8(2, 0x5ABCD, 1, 0x48);
  EXPECT_EQ(m.dma().PhysicalAddress(2), 0x5ABCDu);
  Out8(0xC8, 0x34);
  Out8(0xC8, 0x92);
  Out8(0x89, 0x07);                                                   // channel 6, word address 9234h, page 7
  EXPECT_EQ(m.dma().PhysicalAddress(6), 0x06u << 16 | 0x9234u << 1);  // page bit 0 is not used
}

TEST(Dma, ModeAndMaskRegisters) {
  for (const Ports& p : {kDma1, kDma2}) {
    SCOPED_TRACE(p.address0);
    pc::Machine m;
    const int first = p.firstChannel;
    for (int i = 0; i < 4; ++i) Out8(p.mode, static_cast<uint8_t>(0x44 + 4 * i + i));  // different bits each
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.dma().Mode(first + i), 0x44 + 5 * i);
    Out8(p.clearMasks, 0);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(m.dma().Masked(first + i));
    Out8(p.singleMask, 0x06);  // set mask 2
    EXPECT_TRUE(m.dma().Masked(first + 2));
    EXPECT_FALSE(m.dma().Masked(first + 1));
    EXPECT_EQ(In8(p.writeMasks), 0xF4);
    Out8(p.singleMask, 0x02);  // clear mask 2
    EXPECT_FALSE(m.dma().Masked(first + 2));
    Out8(p.writeMasks, 0x09);  // masks 0 and 3
    EXPECT_EQ(In8(p.writeMasks), 0xF9);
    Out8(p.masterClear, 0);
    EXPECT_EQ(In8(p.writeMasks), 0xFF);
    EXPECT_EQ(m.dma().Mode(first + 3), 0x44 + 15);  // master clear leaves the modes
  }
}

TEST(Dma, StatusShowsTerminalCountsUntilReadAndLiveRequests) {
  for (const Ports& p : {kDma1, kDma2}) {
    SCOPED_TRACE(p.address0);
    pc::Machine m;
    const int ch = p.firstChannel + 3;
    m.dma().SetRequest(ch, true);
    Out8(p.request, 0x05);  // software request on channel 1
    EXPECT_EQ(In8(p.status), 0xA0);
    EXPECT_EQ(In8(p.status), 0xA0);  // requests are live, not cleared by the read
    Out8(p.request, 0x01);
    m.dma().SetRequest(ch, false);
    EXPECT_EQ(In8(p.status), 0x00);
    // Terminal count on channel 3: a 2-unit single-cycle read transfer pulled to its end.
    Out8(p.singleMask, 0x07);
    Out8(p.mode, 0x4B);
    Out8(p.clearFlipFlop, 0);
    const uint16_t count = static_cast<uint16_t>(p.address0 + 7 * (p.stride / 2));
    Out8(count, 1);
    Out8(count, 0);
    Out8(p.singleMask, 0x03);
    uint8_t got[4];
    bool tc = false;
    EXPECT_EQ(m.dma().ReadMemory(ch, got, 10, &tc), 2u);
    EXPECT_TRUE(tc);
    m.dma().SetRequest(ch, true);
    EXPECT_EQ(In8(p.status), 0x88);
    EXPECT_EQ(In8(p.status), 0x80);  // the terminal count bit went with the first read
  }
}

TEST(Dma, CountRunsDownWhileTheDevicePulls) {
  pc::Machine m;
  for (int i = 0; i < 100; ++i) m.memory().Write8(0x34500 + i, static_cast<uint8_t>(i));
  Program8(1, 0x34500, 100, 0x48);
  uint8_t got[100];
  bool tc = true;
  for (int done = 0; done < 90; done += 30) {
    Out8(0x0C, 0);
    EXPECT_EQ(ReadWordPort(0x03), 99 - done);
    EXPECT_EQ(ReadWordPort(0x02), 0x4500 + done);
    EXPECT_EQ(m.dma().ReadMemory(1, got + done, 30, &tc), 30u);
    EXPECT_FALSE(tc);
  }
  EXPECT_EQ(m.dma().ReadMemory(1, got + 90, 30, &tc), 10u);
  EXPECT_TRUE(tc);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(got[i], i);
  Out8(0x0C, 0);
  EXPECT_EQ(ReadWordPort(0x03), 0xFFFF);  // single-cycle: count FFFFh, address one past the end
  EXPECT_EQ(ReadWordPort(0x02), 0x4564);
  EXPECT_TRUE(m.dma().Masked(1));
  EXPECT_EQ(m.dma().BaseCount(1), 99);
}

TEST(Dma, WriteTransferFillsMemoryAndReadTypeMismatchMovesNothing) {
  pc::Machine m;
  Program8(1, 0x20000, 4, 0x44);  // single, write (device to memory)
  const uint8_t bytes[4] = {1, 2, 3, 4};
  uint8_t got[4] = {};
  bool tc = false;
  EXPECT_EQ(m.dma().ReadMemory(1, got, 4, &tc), 0u);  // programmed for the other direction
  EXPECT_EQ(m.dma().WriteMemory(1, bytes, 4, &tc), 4u);
  EXPECT_TRUE(tc);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.memory().Read8(0x20000 + i), i + 1);
  Program8(1, 0x20100, 4, 0x40);  // verify: no memory cycles, nothing for a device
  EXPECT_FALSE(m.dma().Ready(1));
}

TEST(Dma, AddressesWrapInsideTheirPage) {
  struct Case {
    int ch;
    uint32_t start;  // physical
    uint8_t mode;
    std::vector<uint32_t> addresses;  // of the bytes moved, in order
  };
  const std::vector<Case> cases = {
      {1, 0x1FFFE, 0x48, {0x1FFFE, 0x1FFFF, 0x10000, 0x10001}},  // 8-bit: 64 KB page, page not incremented
      {1, 0x10001, 0x68, {0x10001, 0x10000, 0x1FFFF, 0x1FFFE}},  // address decrement
      {5,
       0x2FFFC,
       0x49,
       {0x2FFFC, 0x2FFFD, 0x2FFFE, 0x2FFFF, 0x30000, 0x30001, 0x30002, 0x30003}},  // 16-bit crosses 64 KB
      {5,
       0x3FFFC,
       0x49,
       {0x3FFFC, 0x3FFFD, 0x3FFFE, 0x3FFFF, 0x20000, 0x20001, 0x20002, 0x20003}},  // wraps at 128 KB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    pc::Machine m;
    for (size_t i = 0; i < c.addresses.size(); ++i)
      m.memory().Write8(c.addresses[i], static_cast<uint8_t>(0xA0 + i));
    const uint32_t units = static_cast<uint32_t>(c.ch < 4 ? c.addresses.size() : c.addresses.size() / 2);
    if (c.ch < 4) {
      Program8(c.ch, c.start, static_cast<uint16_t>(units), c.mode);
    } else {
      const uint32_t word = c.start >> 1;
      Out8(0xD4, 0x05);
      Out8(0xD8, 0);
      Out8(0xD6, c.mode);
      Out8(0xC4, word & 0xFF);
      Out8(0xC4, (word >> 8) & 0xFF);
      Out8(0x8B, static_cast<uint8_t>(c.start >> 16));
      Out8(0xC6, static_cast<uint8_t>(units - 1));
      Out8(0xC6, 0);
      Out8(0xD4, 0x01);
    }
    std::vector<uint8_t> got(c.addresses.size());
    bool tc = false;
    EXPECT_EQ(m.dma().ReadMemory(c.ch, got.data(), units, &tc), units);
    EXPECT_TRUE(tc);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], 0xA0 + i) << i;
  }
}

TEST(Dma, EightBitChannelsNeedTheCascadeAndAnEnabledController) {
  pc::Machine m;
  Program8(1, 0x20000, 16, 0x48);
  EXPECT_TRUE(m.dma().Ready(1));
  Out8(0x08, 0x04);  // DMA1 disabled
  EXPECT_FALSE(m.dma().Ready(1));
  Out8(0x08, 0x00);
  Out8(0xDA, 0);  // master clear of DMA2 masks channel 4, the cascade
  EXPECT_FALSE(m.dma().Ready(1));
  uint8_t got[16];
  bool tc = false;
  EXPECT_EQ(m.dma().ReadMemory(1, got, 16, &tc), 0u);
  Out8(0xD4, 0x00);  // unmask channel 4 (still in cascade mode)
  EXPECT_TRUE(m.dma().Ready(1));
  Out8(0xD6, 0x40);  // channel 4 taken out of cascade mode
  EXPECT_FALSE(m.dma().Ready(1));
  EXPECT_FALSE(m.dma().Ready(4));
}

TEST(Dma, SecondControllerDecodesEvenPortsOnly) {
  pc::Machine m;
  Out8(0xD8, 0);
  Out8(0xC4, 0x11);
  Out8(0xC5, 0x22);  // odd: not a register, the flip-flop does not move
  Out8(0xC4, 0x33);
  EXPECT_EQ(m.dma().CurrentAddress(5), 0x3311);
  EXPECT_EQ(In8(0xC5), 0xFF);
  EXPECT_EQ(In8(0xD1), 0xFF);
}

TEST(Dma, MemoryToMemoryFormsAndItsTerminalCounts) {
  struct Case {
    const char* name;
    uint8_t command;
    bool requestFirst;  // software request before the command enables the copy
    uint8_t mode0, mode1;
    std::string expect;  // the start of the destination after the copy of "ABCDEFGH"
  };
  const Case cases[] = {
      {"plain", 0x01, false, 0x88, 0x85, "ABCDEFGH"},
      {"modes as dmacopy", 0x01, false, 0x04, 0x09, "ABCDEFGH"},
      {"request first", 0x01, true, 0x88, 0x85, "ABCDEFGH"},
      {"hold address: fill", 0x03, false, 0x88, 0x85, "AAAAAAAA"},
      {"source backwards", 0x01, false, 0xA8, 0x85, "A@"},  // from A down into what lies below
      {"disabled", 0x05, false, 0x88, 0x85, "........"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::Machine m;
    const char* text = "ABCDEFGH";
    for (int i = 0; i < 8; ++i) m.memory().Write8(0x41000 + i, static_cast<uint8_t>(text[i]));
    m.memory().Write8(0x40FFF, '@');
    m.memory().Fill(0x52000, '.', 8);
    Program8(0, 0x41000, 8, c.mode0);
    Program8(1, 0x52000, 8, c.mode1);
    if (c.requestFirst) {
      Out8(0x09, 0x04);
      Out8(0x08, c.command);
    } else {
      Out8(0x08, c.command);
      Out8(0x09, 0x04);
    }
    std::string got(8, ' ');
    for (int i = 0; i < 8; ++i) got[i] = static_cast<char>(m.memory().Read8(0x52000 + i));
    const bool copied = (c.command & 0x04) == 0;
    EXPECT_EQ(got.substr(0, c.expect.size()), c.expect);
    EXPECT_EQ(In8(0x08) & 0x03, copied ? 0x03 : 0x00);
    if (copied) {
      EXPECT_EQ(In8(0x0D), static_cast<uint8_t>(got[7]));  // the temporary register: the last byte
      EXPECT_EQ(m.dma().CurrentCount(1), 0xFFFF);
    }
  }
}

}  // namespace
}  // namespace kirvel::test
