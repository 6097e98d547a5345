#include "pc/core/machine.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/cpu.h"
#include "platform/far.h"
#include "platform/interrupt.h"
#include "platform/port.h"
#include "platform/program.h"

namespace kirvel::test {
namespace {

using platform::FarPtr;

int g_calls = 0;
bool g_ifInside = true;
void CountingHandler() {
  ++g_calls;
  g_ifInside = platform::InterruptsEnabled();
  platform::Out8(0x20, 0x20);  // non-specific EOI
}

// A device that raises an IRQ line at a given time and holds it until its port is read.
class Raiser : public pc::IoDevice {
 public:
  Raiser(pc::Machine& m, int irq) : m_(m), irq_(irq) { ports_ = m.bus().Claim(0x300, 1, this); }
  void RaiseAt(uint64_t t) {
    m_.clock().Schedule(t, [this] { m_.pic().SetIrq(irq_, true); });
  }
  uint8_t Read(uint16_t) override {
    m_.pic().SetIrq(irq_, false);
    return 0x5A;
  }
  void Write(uint16_t, uint8_t) override {}

 private:
  pc::Machine& m_;
  int irq_;
  pc::PortClaim ports_;
};

void AckHandler() {
  ++g_calls;
  platform::In8(0x300);
  platform::Out8(0x20, 0x20);
}

// The clock's two kinds of action (a function object, a plain call with its pointer) share one
// queue: time order, same-time events in the order they were scheduled, a cancelled one never
// runs, and a slot freed by either kind serves the other.
TEST(Clock, PlainCallsAndFunctionsShareTheQueue) {
  pc::Clock clock;
  std::vector<int> ran;
  struct Tag {
    std::vector<int>* ran;
    int id;
  };
  const pc::Clock::Call record = [](void* tag) {
    auto* t = static_cast<Tag*>(tag);
    t->ran->push_back(t->id);
  };
  Tag one{&ran, 1}, three{&ran, 3}, five{&ran, 5}, six{&ran, 6};
  clock.ScheduleCall(20, record, &three);
  clock.Schedule(10, [&] { ran.push_back(2); });
  clock.ScheduleCall(10, record, &one);  // after 2: the same time, scheduled later
  const pc::Clock::EventId cancelled = clock.ScheduleCall(15, record, &five);
  clock.Schedule(30, [&] {
    ran.push_back(4);
    clock.ScheduleCall(30, record, &six);  // due already: runs in the same pass
  });
  clock.Cancel(cancelled);
  clock.SetNow(30);
  EXPECT_TRUE(clock.RunDue());
  EXPECT_EQ(ran, (std::vector<int>{2, 1, 3, 4, 6}));
  // The freed slots again, the other way round.
  ran.clear();
  clock.Schedule(40, [&] { ran.push_back(7); });
  clock.ScheduleCall(40, record, &five);
  clock.SetNow(40);
  EXPECT_TRUE(clock.RunDue());
  EXPECT_EQ(ran, (std::vector<int>{7, 5}));
  EXPECT_FALSE(clock.RunDue());
  EXPECT_EQ(clock.NextEventTime(), pc::kNever);
}

TEST(Machine, DeliversDeviceInterruptWhileForegroundPolls) {
  pc::Machine m;
  Raiser dev(m, 5);
  g_calls = 0;
  platform::WriteVector(0x0D, platform::HandlerAddress(AckHandler));
  platform::Out8(0x21, platform::In8(0x21) & ~0x20);
  dev.RaiseAt(100 * pc::kMicrosecond);
  int polls = 0;
  while (g_calls == 0 && polls < 1000) {
    platform::In8(0x3DA);
    ++polls;
  }
  EXPECT_EQ(g_calls, 1);
  EXPECT_GE(polls, 95);  // about one microsecond per port access
  EXPECT_LE(polls, 101);
  EXPECT_EQ(m.pic().master().isr(), 0);
  EXPECT_TRUE(platform::InterruptsEnabled());
}

TEST(Machine, HandlerRunsWithInterruptsDisabledAndMaskedRequestWaits) {
  pc::Machine m;
  g_calls = 0;
  g_ifInside = true;
  platform::WriteVector(0x0F, platform::HandlerAddress(CountingHandler));
  uint8_t mask = platform::In8(0x21);
  platform::Out8(0x21, mask | 0x80);  // IRQ 7 masked
  m.pic().SetIrq(7, true);
  platform::DelayMs(1);
  EXPECT_EQ(g_calls, 0);
  EXPECT_EQ(m.pic().master().irr() & 0x80, 0x80);
  platform::Out8(0x21, mask & ~0x80);  // unmasking lets it in at once
  EXPECT_EQ(g_calls, 1);
  EXPECT_FALSE(g_ifInside);
  EXPECT_TRUE(platform::InterruptsEnabled());
}

TEST(Machine, DisabledInterruptsHoldTheRequestUntilEnabled) {
  pc::Machine m;
  g_calls = 0;
  platform::WriteVector(0x0D, platform::HandlerAddress(CountingHandler));
  platform::Out8(0x21, platform::In8(0x21) & ~0x20);
  platform::DisableInterrupts();
  m.pic().SetIrq(5, true);
  platform::DelayMs(2);
  EXPECT_EQ(g_calls, 0);
  platform::EnableInterrupts();
  EXPECT_EQ(g_calls, 1);
}

TEST(Machine, Irq9ReachesTheSlaveAtBoot) {
  pc::Machine m;
  g_calls = 0;
  // A handler on int 71h sees the ISA line IRQ 2 (wired to IRQ 9) without any unmasking.
  platform::WriteVector(0x71, platform::HandlerAddress([] {
                          ++g_calls;
                          platform::Out8(0xA0, 0x20);
                          platform::Out8(0x20, 0x20);
                        }));
  m.pic().SetIrq(9, true);
  platform::DelayMs(1);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(m.pic().master().isr(), 0);
  EXPECT_EQ(m.pic().slave().isr(), 0);
}

TEST(Machine, FlagsTestTellsTheProcessors) {
  for (auto [cpu, kept] : {std::pair{pc::CpuType::k386, 0x7000}, std::pair{pc::CpuType::k286, 0x0000}}) {
    pc::Machine m(cpu);
    uint16_t saved = platform::ReadFlags();
    platform::WriteFlags(0x7000);
    EXPECT_EQ(platform::ReadFlags() & 0xF000, kept);
    EXPECT_FALSE(platform::InterruptsEnabled());
    platform::WriteFlags(saved);
    EXPECT_TRUE(platform::InterruptsEnabled());
  }
}

TEST(Machine, FarMemoryIsBoundedAndVideoCostsBusTime) {
  pc::Machine m;
  platform::PokeWord(FarPtr(0xFFFF, 0xFFFF), 0xBEEF);
  EXPECT_EQ(platform::PeekWord(FarPtr(0xFFFF, 0xFFFF)), 0xBEEF);
  uint64_t t0 = m.Now();
  platform::FarFill(FarPtr(0xA000, 0), 1, 1000);
  EXPECT_EQ(m.Now() - t0, 1000 * platform::detail::kVideoByteNs);
  t0 = m.Now();
  platform::FarFill(FarPtr(0x2000, 0), 1, 1000);
  EXPECT_EQ(m.Now(), t0);
  platform::FarSegment seg(0x2000);
  EXPECT_EQ(seg.Byte(999), 1);
  seg.SetWord(0xFFFF, 0x1234);  // wraps inside the segment
  EXPECT_EQ(platform::PeekByte(FarPtr(0x2000, 0xFFFF)), 0x34);
  EXPECT_EQ(platform::PeekByte(FarPtr(0x2000, 0x0000)), 0x12);
}

TEST(Machine, FarSegmentFollowsRemappedPages) {
  // One page mapped elsewhere (as an EMS frame page is): every window over it reads what the page
  // table says, with the page first, in the middle or last in the window.
  pc::Machine m;
  m.memory().Fill(0xE0000, 0x11, 0x10000);
  std::vector<uint8_t> storage(16384, 0x5A);
  m.memory().MapPage(0xE4000, storage.data());
  for (uint16_t segment : std::initializer_list<uint16_t>{0xE400, 0xE000, 0xD800, 0xD840}) {
    platform::FarSegment seg(segment);
    for (uint32_t linear : {0xE3FFFu, 0xE4000u, 0xE7FFFu, 0xE8000u}) {
      if (linear < segment * 16u || linear > segment * 16u + 0xFFFF) continue;
      uint16_t offset = static_cast<uint16_t>(linear - segment * 16u);
      EXPECT_EQ(seg.Byte(offset), linear >= 0xE4000 && linear < 0xE8000 ? 0x5A : 0x11)
          << std::hex << segment << ":" << offset;
    }
  }
  // A fill across the page boundary lands on both sides of it.
  platform::FarFill(FarPtr(0xE3FF, 0x0008), 0x77, 16);  // E3FF8..E4007
  EXPECT_EQ(m.memory().Read8(0xE3FF7), 0x11);
  EXPECT_EQ(m.memory().Read8(0xE3FF8), 0x77);
  EXPECT_EQ(storage[7], 0x77);
  EXPECT_EQ(storage[8], 0x5A);
  // So do copies to and from far memory, in order.
  const std::vector<uint8_t> ramp = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  platform::CopyToFar(FarPtr(0xE3FF, 0x0008), ramp.data(), 16);
  EXPECT_EQ(m.memory().Read8(0xE3FFF), 8);
  EXPECT_EQ(storage[0], 9);
  EXPECT_EQ(storage[7], 16);
  std::vector<uint8_t> back(16);
  platform::CopyFromFar(back.data(), FarPtr(0xE3FF, 0x0008), 16);
  EXPECT_EQ(back, ramp);
  m.memory().UnmapPage(0xE4000);
  // A fill or a copy that runs past offset FFFFh wraps to the start of the segment.
  platform::FarFill(FarPtr(0x2000, 0xFFF8), 0x66, 16);
  EXPECT_EQ(m.memory().Read8(0x2FFF8), 0x66);
  EXPECT_EQ(m.memory().Read8(0x20007), 0x66);
  EXPECT_NE(m.memory().Read8(0x30000), 0x66);
  platform::CopyToFar(FarPtr(0x2000, 0xFFF8), ramp.data(), 16);
  EXPECT_EQ(m.memory().Read8(0x2FFFF), 8);
  EXPECT_EQ(m.memory().Read8(0x20000), 9);
  EXPECT_NE(m.memory().Read8(0x30000), 9);
  platform::CopyFromFar(back.data(), FarPtr(0x2000, 0xFFF8), 16);
  EXPECT_EQ(back, ramp);
}

TEST(Machine, FarSegmentOverPartOfAWindow) {
  // Pages mapped elsewhere (as EMS frame pages are): an accessor for the offsets inside one page
  // is direct and reads that page; one whose offsets span pages that lie apart, or reach video
  // memory, is not, and still reads what the page table says.
  pc::Machine m;
  m.memory().Fill(0xE0000, 0x11, 0x10000);
  std::vector<uint8_t> one(16384, 0x5A), two(16384, 0x6B);
  m.memory().MapPage(0xE4000, one.data());
  m.memory().MapPage(0xE8000, two.data());
  struct Case {
    uint16_t segment, first, last;
    bool direct;
  };
  const Case cases[] = {
      {0xE000, 0x4000, 0x7FFF, true},  {0xE000, 0x4100, 0x4200, true},  {0xE200, 0x2000, 0x5FFF, true},
      {0xE000, 0x7000, 0x8000, false}, {0xE000, 0x0000, 0xFFFF, false}, {0x9F00, 0x0000, 0x0FFF, true},
      {0x9F00, 0x0000, 0x1000, false},  // A0000h is video memory
  };
  for (const Case& c : cases) {
    platform::FarSegment seg(c.segment, c.first, c.last);
    EXPECT_EQ(seg.Direct(), c.direct) << std::hex << c.segment << ":" << c.first << "-" << c.last;
    for (uint32_t offset : {uint32_t{c.first}, (c.first + c.last) / 2u, uint32_t{c.last}}) {
      const uint16_t at = static_cast<uint16_t>(offset);
      EXPECT_EQ(seg.Byte(at), platform::PeekByte(FarPtr(c.segment, at)))
          << std::hex << c.segment << ":" << at;
    }
  }
  platform::FarSegment(0xE000, 0x4000, 0x7FFF).SetWord(0x4010, 0xBEEF);
  EXPECT_EQ(one[0x10], 0xEF);
  EXPECT_EQ(one[0x11], 0xBE);
  EXPECT_FALSE(platform::FarSegment().Direct());
  m.memory().UnmapPage(0xE4000);
  m.memory().UnmapPage(0xE8000);
}

TEST(Machine, JumpThroughAVectorWithoutCodeStopsTheRun) {
  pc::Machine m;
  platform::Registers r;
  platform::Interrupt(0x60, r);  // boot leaves an IRET there
  platform::WriteVector(0x60, FarPtr(0x1234, 0x5678));
  EXPECT_THROW(platform::Interrupt(0x60, r), pc::MachineStop);
}

TEST(Machine, TimeLimitStopsABlockingWait) {
  pc::Machine m;
  m.SetTimeLimit(5 * pc::kMillisecond);
  try {
    platform::DelayMs(10);
    FAIL() << "no stop";
  } catch (const pc::MachineStop& stop) {
    EXPECT_EQ(stop.code, pc::kExitTimeLimit);
  }
  EXPECT_EQ(m.Now(), 5 * pc::kMillisecond);
}

TEST(Machine, KeyWaitWithoutAnySourceEndsWith125) {
  pc::Machine m;
  try {
    m.WaitFor([&] { return m.keyboard().HasKey(); }, true);
    FAIL() << "no stop";
  } catch (const pc::MachineStop& stop) {
    EXPECT_EQ(stop.code, pc::kExitNoInput);
  }
}

DOS_STATE int g_programCounter = 7;

TEST(Machine, ProgramStateIsRestoredBetweenRuns) {
  pc::ResetProgramState();  // first call takes the initial image
  g_programCounter = 99;
  pc::ResetProgramState();
  EXPECT_EQ(g_programCounter, 7);
}

}  // namespace

namespace {

int g_stormCalls = 0;

TEST(Machine, AnInterruptStormStillLetsTimeRunToTheLimit) {
  pc::Machine m;
  // Level-triggered with automatic EOI: a line held high is requested again after every IRET,
  // as on a PC whose device never lets go. Each delivery costs bus time, so the limit ends it.
  // (The timer's line is high too: with interrupts enabled, reprogramming would start its storm.)
  platform::DisableInterrupts();
  platform::Out8(0x20, 0x19);
  for (uint8_t b : std::initializer_list<uint8_t>{0x08, 0x04, 0x03, 0xDF}) platform::Out8(0x21, b);
  g_stormCalls = 0;
  platform::WriteVector(0x0D, platform::HandlerAddress([] { ++g_stormCalls; }));
  m.SetTimeLimit(m.Now() + 10 * pc::kMillisecond);
  m.pic().SetIrq(5, true);
  try {
    platform::EnableInterrupts();
    FAIL() << "no stop";
  } catch (const pc::MachineStop& stop) {
    EXPECT_EQ(stop.code, pc::kExitTimeLimit);
  }
  EXPECT_NEAR(g_stormCalls, 10000, 10);
  EXPECT_EQ(m.HandlerDepth(), 0);
}

}  // namespace
}  // namespace kirvel::test
