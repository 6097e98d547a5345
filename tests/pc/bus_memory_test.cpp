// The I/O bus with its recorder, and memory's bounds and page mapping.
#include <gtest/gtest.h>

#include <vector>

#include "pc/core/machine.h"
#include "platform/cpu.h"
#include "platform/far.h"
#include "platform/port.h"

namespace kirvel::test {
namespace {

using platform::In8;
using platform::Out8;

class Latch : public pc::IoDevice {
 public:
  uint8_t Read(uint16_t port) override { return static_cast<uint8_t>(value + (port & 1)); }
  void Write(uint16_t, uint8_t v) override { value = v; }
  uint8_t value = 0;
};

TEST(Bus, UnclaimedPortsReadFFhAndClaimsEndWithTheirOwner) {
  pc::Machine m;
  EXPECT_FALSE(m.bus().IsClaimed(0x300));
  Out8(0x300, 0x12);
  EXPECT_EQ(In8(0x300), 0xFF);
  Latch latch;
  {
    pc::PortClaim claim = m.bus().Claim(0x300, 2, &latch);
    Out8(0x300, 0x12);
    EXPECT_EQ(latch.value, 0x12);
    EXPECT_EQ(In8(0x301), 0x13);
    pc::PortClaim moved = std::move(claim);
    EXPECT_TRUE(m.bus().IsClaimed(0x301));
  }
  EXPECT_FALSE(m.bus().IsClaimed(0x300));
  EXPECT_EQ(In8(0x300), 0xFF);
  pc::PortClaim last = m.bus().Claim(0xFFFF, 1, &latch);  // the top port is claimable
  EXPECT_EQ(In8(0xFFFF), 0x13);
}

TEST(Bus, RecorderKeepsTheProgramsAccessesInOrderWithTheirTimes) {
  pc::Machine m;
  Latch latch;
  pc::PortClaim claim = m.bus().Claim(0x300, 1, &latch);
  m.AdvanceTo(54 * pc::kMillisecond);
  m.bus().StartRecording();
  Out8(0x300, 0x42);
  platform::DelayMs(2);  // the timer tick and its EOI fall in here
  EXPECT_EQ(In8(0x300), 0x42);
  EXPECT_EQ(In8(0x301), 0xFF);
  auto trace = m.bus().StopRecording();
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_TRUE(trace[0].write);
  EXPECT_EQ(trace[0].port, 0x300);
  EXPECT_EQ(trace[0].value, 0x42);
  EXPECT_EQ(trace[1].port, 0x300);
  EXPECT_FALSE(trace[1].write);
  EXPECT_EQ(trace[2].value, 0xFF);
  EXPECT_GE(trace[1].timeNs - trace[0].timeNs, 2 * pc::kMillisecond);
  EXPECT_EQ(trace[2].timeNs - trace[1].timeNs, pc::kPortAccessNs);
  // With the machine's own routines: the tick's EOI shows, marked.
  m.bus().StartRecording(true);
  platform::DelayMs(55);
  trace = m.bus().StopRecording();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_TRUE(trace[0].rom);
  EXPECT_EQ(trace[0].port, 0x20);
  // After stopping nothing more is kept.
  Out8(0x300, 1);
  EXPECT_TRUE(m.bus().StopRecording().empty());
}

TEST(Memory, BoundsAndBlocksAcrossMappedPages) {
  pc::Memory mem;
  EXPECT_EQ(mem.Read8(pc::kMemorySize), 0xFF);  // past the end: open bus
  mem.Write8(pc::kMemorySize, 1);
  mem.Write16(pc::kMemorySize - 1, 0xBEEF);  // the low byte lands, the high byte has no memory
  EXPECT_EQ(mem.Read16(pc::kMemorySize - 1), 0xFFEF);
  std::vector<uint8_t> frame(pc::kPageSize, 0x11);
  mem.MapPage(0xE4000, frame.data());
  std::vector<uint8_t> data(0x8000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  mem.WriteBlock(0xE2000, data.data(), static_cast<uint32_t>(data.size()));  // across the mapped page
  EXPECT_EQ(frame[0], data[0x2000]);
  EXPECT_EQ(frame[pc::kPageSize - 1], data[0x2000 + pc::kPageSize - 1]);
  std::vector<uint8_t> back(data.size());
  mem.ReadBlock(0xE2000, back.data(), static_cast<uint32_t>(back.size()));
  EXPECT_EQ(back, data);
  mem.UnmapPage(0xE4000);
  EXPECT_EQ(mem.Read8(0xE4000), 0);  // plain memory under the frame was never written
  std::vector<uint8_t> tail(16);
  mem.ReadBlock(pc::kMemorySize - 8, tail.data(), 16);
  EXPECT_EQ(tail[8], 0xFF);
  mem.Fill(pc::kMemorySize - 4, 0xAA, 1000);  // stops at the end
  EXPECT_EQ(mem.Read8(pc::kMemorySize - 1), 0xAA);
}

// Machines one after another (and side by side) each get memory of their own that reads zero,
// though the first ones share the process's huge-page region, which is never handed out twice.
TEST(Memory, EveryMachineStartsFromZeroAndOwnsItsMemory) {
  const uint32_t spots[] = {0, 0x4FFF, 0x9FFFF, 0xE0000, pc::kMemorySize - 1};
  for (int round = 0; round < 3; ++round) {
    pc::Memory a, b;
    for (uint32_t at : spots) {
      EXPECT_EQ(a.Read8(at), 0) << round << " " << at;
      EXPECT_EQ(b.Read8(at), 0) << round << " " << at;
      a.Write8(at, 0x5A);
    }
    for (uint32_t at : spots) EXPECT_EQ(b.Read8(at), 0) << at;
    pc::ZeroedArray<uint8_t> ems(8 * pc::kPageSize, true);
    EXPECT_EQ(ems[0], 0);
    EXPECT_EQ(ems[8 * pc::kPageSize - 1], 0);
    ems[0] = 1;
  }
}

// A clear writes where a byte differs anywhere in a 4 KB piece, not only near its start.
TEST(Memory, FillFindsOneDifferingByteAnywhere) {
  pc::Memory mem;
  for (uint32_t at : {0x10000u, 0x10040u, 0x10FFFu, 0x11000u + 63, 0x11000u + 64}) {
    mem.Write8(at, 7);
    mem.Fill(0x10000, 0, 0x2000);
    EXPECT_EQ(mem.Read8(at), 0) << std::hex << at;
  }
  mem.Fill(0x10000, 0xFF, 0x2000);
  mem.Write8(0x10FFF, 0);
  mem.Fill(0x10000, 0xFF, 0x2000);
  EXPECT_EQ(mem.Read8(0x10FFF), 0xFF);
}

}  // namespace
}  // namespace kirvel::test
