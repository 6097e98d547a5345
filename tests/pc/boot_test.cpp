// The machine as boot leaves it: default vectors, the BIOS's hardware interrupt routines and the
// timer tick.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "pc/core/machine.h"
#include "platform/cpu.h"
#include "platform/far.h"
#include "platform/interrupt.h"
#include "platform/port.h"

namespace kirvel::test {
namespace {

using platform::FarPtr;
using platform::In8;
using platform::Out8;

uint32_t TickCount(pc::Machine& m) {
  return m.memory().Read16(0x46C) | (static_cast<uint32_t>(m.memory().Read16(0x46E)) << 16);
}

std::vector<std::pair<uint16_t, uint8_t>> Writes(const std::vector<pc::PortAccess>& trace) {
  std::vector<std::pair<uint16_t, uint8_t>> out;
  for (const auto& a : trace) {
    if (a.write) out.emplace_back(a.port, a.value);
  }
  return out;
}

TEST(Boot, UnclaimedHardwareInterruptsAreEndedByTheBios) {
  struct Case {
    int irq;
    std::vector<std::pair<uint16_t, uint8_t>> eoi;
  };
  const std::vector<Case> cases = {
      {1, {{0x20, 0x61}}},
      {3, {{0x20, 0x63}}},
      {5, {{0x20, 0x65}}},
      {7, {{0x20, 0x67}}},
      {8, {{0xA0, 0x60}, {0x20, 0x62}}},
      {9, {{0xA0, 0x61}, {0x20, 0x62}}},  // through int 71h and its redirect to int 0Ah
      {10, {{0xA0, 0x62}, {0x20, 0x62}}},
      {15, {{0xA0, 0x67}, {0x20, 0x62}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.irq);
    pc::Machine m;
    Out8(0x21, 0x00);
    Out8(0xA1, 0x00);
    m.bus().StartRecording(true);
    m.pic().SetIrq(c.irq, true);
    platform::DelayMs(1);
    auto trace = m.bus().StopRecording();
    EXPECT_EQ(Writes(trace), c.eoi);
    for (const auto& a : trace) EXPECT_TRUE(a.rom);
    EXPECT_EQ(m.pic().master().isr(), 0);
    EXPECT_EQ(m.pic().slave().isr(), 0);
    EXPECT_EQ(m.HandlerDepth(), 0);
  }
}

TEST(Boot, EveryOtherVectorIsAnIret) {
  pc::Machine m;
  for (int v = 0; v < 256; ++v) {
    bool hardware = (v >= 0x08 && v <= 0x0F) || (v >= 0x70 && v <= 0x77);
    if (hardware) {
      EXPECT_NE(m.Vector(static_cast<uint8_t>(v)), m.DefaultIret()) << v;
      continue;
    }
    ASSERT_EQ(m.Vector(static_cast<uint8_t>(v)), m.DefaultIret()) << v;
    platform::Registers r;
    r.ax = 0x1234;
    r.flags = platform::kCarryFlag;
    platform::Interrupt(static_cast<uint8_t>(v), r);
    EXPECT_EQ(r.ax, 0x1234);
    EXPECT_TRUE(platform::InterruptsEnabled());
  }
  // The EMS check reads a device name at offset 10 of the int 67h segment: the ROM has none.
  for (uint16_t offset = 10; offset < 18; ++offset)
    EXPECT_EQ(m.memory().Read8(platform::Linear(FarPtr(m.Vector(0x67).segment, offset))), 0);
}

int g_irq2Calls = 0;

TEST(Boot, Irq9ReachesAnIrq2HandlerThroughTheRedirect) {
  pc::Machine m;
  g_irq2Calls = 0;
  // A handler written for IRQ 2 on int 0Ah: it ends the interrupt at the master only.
  platform::WriteVector(0x0A, platform::HandlerAddress([] {
                          ++g_irq2Calls;
                          Out8(0x20, 0x20);
                        }));
  m.pic().SetIrq(9, true);
  platform::DelayMs(1);
  EXPECT_EQ(g_irq2Calls, 1);
  EXPECT_EQ(m.pic().slave().isr(), 0);  // acknowledged by the BIOS before passing it on
  EXPECT_EQ(m.pic().master().isr(), 0);
}

int g_hookCalls = 0;
uint8_t g_isrInHook = 0;

TEST(Boot, TimerTicksAt18HzAndCallsTheUserHookBeforeItsEoi) {
  pc::Machine m;
  g_hookCalls = 0;
  platform::WriteVector(0x1C, platform::HandlerAddress([] {
                          ++g_hookCalls;
                          Out8(0x20, 0x0B);
                          g_isrInHook = In8(0x20);
                          Out8(0x20, 0x0A);
                        }));
  // 65536 clocks of 1193182 Hz: the first tick is due at 54925.4 us.
  m.AdvanceTo(54925 * pc::kMicrosecond);
  EXPECT_EQ(TickCount(m), 0u);
  m.AdvanceTo(54926 * pc::kMicrosecond);
  EXPECT_EQ(TickCount(m), 1u);
  EXPECT_EQ(g_hookCalls, 1);
  EXPECT_EQ(g_isrInHook & 0x01, 0x01);
  EXPECT_EQ(m.pic().master().isr(), 0);
  platform::DelayMs(10000);
  EXPECT_EQ(TickCount(m), 183u);  // 10.055 s at 18.2065 Hz
  EXPECT_EQ(g_hookCalls, 183);
}

TEST(Boot, TickCountRollsOverAtMidnight) {
  pc::Machine m;
  m.memory().Write16(0x46C, 0x00AF);
  m.memory().Write16(0x46E, 0x0018);
  platform::DelayMs(55);
  EXPECT_EQ(TickCount(m), 0u);
  EXPECT_EQ(m.memory().Read8(0x470), 1);
  platform::DelayMs(55);
  EXPECT_EQ(TickCount(m), 1u);
}

TEST(Boot, TicksFollowTheCounterAndAreLostWhileHeldOff) {
  pc::Machine m;
  // Counter 0 reprogrammed to 100 Hz (11932 clocks), as a program that speeds up the timer does.
  Out8(0x43, 0x34);
  Out8(0x40, 11932 & 0xFF);
  Out8(0x40, 11932 >> 8);
  platform::DelayMs(1000);
  EXPECT_EQ(TickCount(m), 99u);  // 99.998 periods have passed
  // With interrupts disabled the PIC holds one request: later ticks are lost, as on a PC.
  platform::DisableInterrupts();
  platform::DelayMs(100);
  EXPECT_EQ(TickCount(m), 99u);
  platform::EnableInterrupts();
  EXPECT_EQ(TickCount(m), 100u);
  // Masked at the PIC the same.
  Out8(0x21, In8(0x21) | 0x01);
  platform::DelayMs(100);
  EXPECT_EQ(TickCount(m), 100u);
  Out8(0x21, In8(0x21) & ~0x01);
  EXPECT_EQ(TickCount(m), 101u);
}

// A host whose person presses a key after a while.
class PatientHost : public pc::HostLink {
 public:
  explicit PatientHost(pc::Machine& m) : m_(m) {}
  void Tick(uint64_t) override { ++ticks; }
  void IdleWait(uint64_t) override {
    if (++idleWaits == 3) m_.keyboard().Push(pc::KeyEvent{0x39, ' '});
  }
  int ticks = 0, idleWaits = 0;

 private:
  pc::Machine& m_;
};

TEST(Boot, KeyWaitWithOnlyTheTimerLetsTheHostBlock) {
  pc::Machine m;
  PatientHost host(m);
  m.SetHost(&host);
  m.keyboard().SetLiveSource(true);
  m.WaitFor([&] { return m.keyboard().HasKey(); }, true);
  EXPECT_EQ(host.idleWaits, 3);
  // A device event in the queue is something the wait may be waiting for: no blocking then.
  m.keyboard().Pop();
  host.idleWaits = 0;
  m.clock().Schedule(m.Now() + 5 * pc::kMillisecond, [&] { m.keyboard().Push(pc::KeyEvent{0x1C, '\r'}); });
  m.WaitFor([&] { return m.keyboard().HasKey(); }, true);
  EXPECT_EQ(host.idleWaits, 0);
  m.SetHost(nullptr);
}

}  // namespace
}  // namespace kirvel::test
