// Counter 0 of the 8253 driven through its ports, against virtual time.
#include <gtest/gtest.h>

#include <vector>

#include "pc/core/machine.h"
#include "platform/cpu.h"
#include "platform/port.h"

namespace kirvel::test {
namespace {

using platform::In8;
using platform::Out8;

uint16_t LatchedCount() {
  Out8(0x43, 0x00);
  uint16_t low = In8(0x40);
  return static_cast<uint16_t>(low | (In8(0x40) << 8));
}

// Nanoseconds after which `clocks` input clocks have passed.
uint64_t AfterClocks(uint64_t clocks) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(clocks) * pc::kSecond + pc::kPitHz - 1) /
                               pc::kPitHz);
}

TEST(Pit, BootModeThreeCountsDownByTwoTwicePerPeriod) {
  struct Case {
    uint64_t clocks;
    uint16_t count;
  };
  // After the BIOS: mode 3, reload 65536 loaded at time 0.
  const std::vector<Case> cases = {
      {1, 65532},
      {100, 65334},
      {32767, 0},
      {32768, 65534},
      {65535, 0},
      {65536, 65534},
      {65536 * 50 + 1000, 63534},
      {5ull * 3600 * pc::kPitHz, 36158},  // five hours on: time x rate no longer fits 64 bits
  };
  for (const Case& c : cases) {
    pc::Machine m;
    m.clock().SetNow(AfterClocks(c.clocks));
    EXPECT_EQ(m.pit().Count(), c.count) << c.clocks;
  }
  // Read through the ports (each access costs 1 us = 1.19 clocks, so allow a little).
  pc::Machine m;
  m.AdvanceTo(AfterClocks(10000));
  uint16_t got = LatchedCount();
  EXPECT_LE(got, 65536 - 2 * 10000);
  EXPECT_GE(got, 65536 - 2 * 10004);
}

TEST(Pit, LatchHoldsTheCountUntilBothBytesAreRead) {
  pc::Machine m;
  m.AdvanceTo(AfterClocks(1000));
  Out8(0x43, 0x00);
  uint16_t atLatch = m.pit().Count();
  m.AdvanceTo(m.Now() + AfterClocks(5000));
  Out8(0x43, 0x00);  // a second latch before the reads is ignored
  uint8_t low = In8(0x40);
  m.AdvanceTo(m.Now() + AfterClocks(5000));
  uint8_t high = In8(0x40);
  EXPECT_EQ(low | (high << 8), atLatch);
  // Unlatched, reads alternate low and high byte of the running count.
  uint8_t l = In8(0x40);
  uint16_t live = m.pit().Count();
  uint8_t h = In8(0x40);
  EXPECT_EQ(l, static_cast<uint8_t>(live));
  EXPECT_EQ(h, static_cast<uint8_t>(m.pit().Count() >> 8));
}

TEST(Pit, ModesAccessModesAndTheirInterrupts) {
  struct Case {
    const char* name;
    uint8_t control;
    std::vector<uint8_t> count;  // bytes written to 40h
    uint64_t clocks;             // since the count was written
    uint16_t value;              // Count() then
    uint64_t edges;              // output rising edges by then
  };
  const std::vector<Case> cases = {
      {"mode 2, 1000", 0x34, {0xE8, 0x03}, 2500, 500, 2},
      {"mode 3, 1000", 0x36, {0xE8, 0x03}, 2700, 598, 2},
      {"mode 0, one-shot", 0x30, {0x10, 0x00}, 20, 0xFFFC, 1},
      {"mode 0 before its end", 0x30, {0x10, 0x00}, 15, 1, 0},
      {"mode 4 strobe", 0x38, {0x10, 0x00}, 100, 0xFFAC, 1},
      {"mode 1 waits for a gate that never rises", 0x32, {0x10, 0x00}, 100, 0x10, 0},
      {"low byte only", 0x14, {0x64}, 150, 50, 1},
      {"high byte only", 0x24, {0x02}, 100, 412, 0},
      {"reload 0 is 65536", 0x34, {0x00, 0x00}, 65537, 65535, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::Machine m;
    Out8(0x21, 0xFF);  // no timer interrupts: their handler's time would move the reading
    Out8(0x43, c.control);
    for (uint8_t b : c.count) Out8(0x40, b);
    const uint64_t loaded = m.Now();
    m.AdvanceTo(loaded + AfterClocks(c.clocks));
    EXPECT_EQ(m.pit().Count(), c.value);
    EXPECT_EQ(m.pit().EdgesSinceLoad(), c.edges);
  }
}

TEST(Pit, ModeZeroRaisesIrq0OnceAtTerminalCount) {
  pc::Machine m;
  Out8(0x21, 0xFE);  // only the timer
  m.bus().StartRecording(true);
  Out8(0x43, 0x30);
  Out8(0x40, 0xA9);  // 1193 clocks: 1 ms
  Out8(0x40, 0x04);
  platform::DelayMs(10);
  int eois = 0;
  for (const auto& a : m.bus().StopRecording()) eois += a.rom && a.port == 0x20;
  EXPECT_EQ(eois, 1);
}

}  // namespace
}  // namespace kirvel::test
