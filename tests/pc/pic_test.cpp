// The 8259 pair driven through its ports, alone on a bus, and inside the machine for delivery
// order and nesting.
#include "pc/devices/pic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/core/machine.h"
#include "platform/cpu.h"
#include "platform/interrupt.h"
#include "platform/port.h"

namespace kirvel::test {
namespace {

struct Pics {
  pc::IoBus bus;
  pc::InterruptControllers pic{bus};
  void Out(uint16_t port, uint8_t v) { bus.Write(port, v, 0); }
  uint8_t In(uint16_t port) { return bus.Read(port, 0); }
  uint8_t Irr(uint16_t base) {
    Out(base, 0x0A);
    return In(base);
  }
  uint8_t Isr(uint16_t base) {
    Out(base, 0x0B);
    uint8_t v = In(base);
    Out(base, 0x0A);
    return v;
  }
};

TEST(Pic, InitialisationSequences) {
  struct Case {
    const char* name;
    uint8_t icw1;
    std::vector<uint8_t> data;  // ICW2.. then one mask byte
    uint8_t base, mask;
  };
  const std::vector<Case> cases = {
      {"AT master", 0x11, {0x50, 0x04, 0x01, 0xFE}, 0x50, 0xFE},
      {"no ICW4", 0x10, {0x60, 0x04, 0xFD}, 0x60, 0xFD},
      {"single, ICW4", 0x13, {0x67, 0x01, 0xFB}, 0x60, 0xFB},  // vector bits 2-0 are the line's
      {"single, no ICW4", 0x12, {0x28, 0xF7}, 0x28, 0xF7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pics p;
    p.Out(0x20, c.icw1);
    EXPECT_EQ(p.In(0x21), 0x00);  // ICW1 clears the mask
    for (uint8_t d : c.data) p.Out(0x21, d);
    EXPECT_EQ(p.pic.master().vectorBase(), c.base);
    EXPECT_EQ(p.In(0x21), c.mask);  // the last byte went to the mask: the sequence was over
    p.Out(0x21, 0x00);
    p.pic.SetIrq(3, true);
    EXPECT_EQ(p.pic.Acknowledge(), c.base + 3);
  }
}

TEST(Pic, BootMasksAndVectors) {
  Pics p;
  EXPECT_EQ(p.In(0x21), 0xB8);
  EXPECT_EQ(p.In(0xA1), 0x9D);
  p.Out(0x21, 0x5A);
  p.Out(0xA1, 0xA5);
  EXPECT_EQ(p.In(0x21), 0x5A);
  EXPECT_EQ(p.In(0xA1), 0xA5);
  p.Out(0x21, 0x00);
  p.Out(0xA1, 0x00);
  p.pic.SetIrq(5, true);
  p.pic.SetIrq(10, true);
  EXPECT_EQ(p.pic.PendingVector(), 0x72);  // IRQ 10, through the cascade on IRQ 2, before 5
  EXPECT_EQ(p.pic.Acknowledge(), 0x72);
  EXPECT_EQ(p.Isr(0x20), 0x04);
  EXPECT_EQ(p.Isr(0xA0), 0x04);
  EXPECT_EQ(p.pic.Acknowledge(), -1);  // 5 is below the cascade level in service
  p.Out(0xA0, 0x20);
  p.Out(0x20, 0x20);
  EXPECT_EQ(p.pic.Acknowledge(), 0x0D);
}

TEST(Pic, RequestAndInServiceRegistersThroughOcw3) {
  Pics p;
  p.Out(0x21, 0xFF);  // everything masked: requests still show in IRR
  p.pic.SetIrq(4, true);
  p.pic.SetIrq(6, true);
  EXPECT_EQ(p.In(0x20), 0x50);  // IRR is what a read gives after boot
  EXPECT_EQ(p.Isr(0x20), 0x00);
  EXPECT_EQ(p.pic.Acknowledge(), -1);
  p.Out(0x21, 0xEF);  // unmask 4 only
  EXPECT_EQ(p.pic.Acknowledge(), 0x0C);
  EXPECT_EQ(p.Irr(0x20), 0x40);
  EXPECT_EQ(p.Isr(0x20), 0x10);
  p.Out(0x20, 0x0B);
  EXPECT_EQ(p.In(0x20), 0x10);
  EXPECT_EQ(p.In(0x20), 0x10);  // the choice holds until the next OCW3
  p.pic.SetIrq(6, false);       // a request that goes away before INTA is gone
  p.Out(0x20, 0x0A);
  EXPECT_EQ(p.In(0x20), 0x00);
}

TEST(Pic, EndOfInterruptForms) {
  struct Case {
    const char* name;
    std::vector<uint8_t> commands;
    uint8_t isrAfter;
    int lowestAfter;
  };
  // Lines 1, 3 and 6 in service (nested by handlers that enabled interrupts).
  const std::vector<Case> cases = {
      {"non-specific clears the highest", {0x20}, 0x48, 7},
      {"two non-specific", {0x20, 0x20}, 0x40, 7},
      {"specific", {0x63}, 0x42, 7},
      {"specific, not in service", {0x65}, 0x4A, 7},
      {"rotate on non-specific", {0xA0}, 0x48, 1},
      {"rotate on specific", {0xE6}, 0x0A, 6},
      {"set priority", {0xC3}, 0x4A, 3},
      {"set priority, then non-specific", {0xC3, 0x20}, 0x0A, 3},  // 6 is now the highest in service
      {"no operation", {0x40}, 0x4A, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pics p;
    p.Out(0x21, 0x00);
    for (int line : {6, 3, 1}) {
      p.pic.SetIrq(line, true);
      EXPECT_EQ(p.pic.Acknowledge(), 8 + line);
    }
    for (uint8_t cmd : c.commands) p.Out(0x20, cmd);
    EXPECT_EQ(p.Isr(0x20), c.isrAfter);
    EXPECT_EQ(p.pic.master().lowestPriority(), c.lowestAfter);
  }
}

TEST(Pic, RotatedPriorityDecidesWhoComesFirst) {
  Pics p;
  p.Out(0x21, 0x00);
  p.Out(0x20, 0xC4);  // line 4 lowest: 5, 6, 7, 0, 1, 2, 3, 4
  p.pic.SetIrq(1, true);
  p.pic.SetIrq(6, true);
  EXPECT_EQ(p.pic.Acknowledge(), 0x0E);
  p.Out(0x20, 0x20);
  EXPECT_EQ(p.pic.Acknowledge(), 0x09);
}

TEST(Pic, AutomaticEoiPollAndLevelTriggering) {
  {
    SCOPED_TRACE("automatic EOI");
    Pics p;
    for (uint8_t b : std::initializer_list<uint8_t>{0x08, 0x04, 0x03})
      p.Out(0x21, b);  // ignored: the chip is operating
    p.Out(0x20, 0x11);
    for (uint8_t b : std::initializer_list<uint8_t>{0x08, 0x04, 0x03})
      p.Out(0x21, b);  // ICW4 bit 1: automatic EOI
    p.pic.SetIrq(5, true);
    EXPECT_EQ(p.pic.Acknowledge(), 0x0D);
    EXPECT_EQ(p.Isr(0x20), 0x00);
  }
  {
    SCOPED_TRACE("poll");
    Pics p;
    p.Out(0x21, 0x00);
    p.Out(0x20, 0x0C);
    EXPECT_EQ(p.In(0x20), 0x00);  // nothing requested
    p.pic.SetIrq(3, true);
    p.Out(0x20, 0x0C);
    EXPECT_EQ(p.In(0x20), 0x83);
    EXPECT_EQ(p.Isr(0x20), 0x08);  // the poll acknowledged it
    EXPECT_EQ(p.pic.PendingVector(), -1);
  }
  {
    SCOPED_TRACE("level triggered");
    Pics p;
    p.Out(0x20, 0x19);
    for (uint8_t b : std::initializer_list<uint8_t>{0x08, 0x04, 0x01}) p.Out(0x21, b);
    p.pic.SetIrq(4, true);
    EXPECT_EQ(p.pic.Acknowledge(), 0x0C);
    p.Out(0x20, 0x20);
    EXPECT_EQ(p.pic.Acknowledge(), 0x0C);  // the line is still high: requested again
    p.Out(0x20, 0x20);
    p.pic.SetIrq(4, false);
    EXPECT_EQ(p.pic.Acknowledge(), -1);
  }
}

TEST(Pic, SpecialMaskModeLetsLowerLevelsIn) {
  Pics p;
  p.Out(0x21, 0x00);
  p.pic.SetIrq(3, true);
  EXPECT_EQ(p.pic.Acknowledge(), 0x0B);
  p.pic.SetIrq(6, true);
  EXPECT_EQ(p.pic.PendingVector(), -1);
  p.Out(0x21, 0x08);  // the handler masks its own level and enters special mask mode
  p.Out(0x20, 0x68);
  EXPECT_EQ(p.pic.Acknowledge(), 0x0E);
  p.Out(0x20, 0x48);  // special mask mode off
  EXPECT_EQ(p.Isr(0x20), 0x48);
}

TEST(Pic, SlaveRequestThatVanishesGivesASpuriousIrq15) {
  Pics p;
  p.Out(0xA1, 0x00);
  p.pic.SetIrq(12, true);
  // The request is withdrawn after the master latched its cascade line but before the slave was
  // asked (modelled by dropping the slave's edge with the master's still there).
  p.pic.slave().SetLine(4, false);
  EXPECT_EQ(p.pic.Acknowledge(), 0x77);
  EXPECT_EQ(p.Isr(0xA0), 0x00);
}

// ---- Delivery order and nesting inside the machine ----

std::string g_log;
void Handler3() {
  g_log += "3";
  platform::Out8(0x20, 0x20);
}
void Handler5() {
  g_log += "5(";
  platform::EnableInterrupts();  // a higher level may come in now, a lower one not
  pc::Machine::Current()->pic().SetIrq(7, true);
  pc::Machine::Current()->pic().SetIrq(3, true);
  platform::In8(0x3DA);
  g_log += ")";
  platform::Out8(0x20, 0x20);
}
void Handler7() {
  g_log += "7";
  platform::Out8(0x20, 0x20);
}

TEST(Pic, HigherLevelsInterruptAHandlerThatEnablesInterrupts) {
  pc::Machine m;
  g_log.clear();
  platform::WriteVector(0x0B, platform::HandlerAddress(Handler3));
  platform::WriteVector(0x0D, platform::HandlerAddress(Handler5));
  platform::WriteVector(0x0F, platform::HandlerAddress(Handler7));
  platform::Out8(0x21, 0x00);
  platform::DisableInterrupts();
  m.pic().SetIrq(5, true);
  platform::EnableInterrupts();
  EXPECT_EQ(g_log, "5(3)7");
  EXPECT_EQ(m.HandlerDepth(), 0);
  EXPECT_FALSE(m.InRomRoutine());
  // Two requests held while interrupts are off come in priority order.
  g_log.clear();
  platform::DisableInterrupts();
  m.pic().SetIrq(7, false);
  m.pic().SetIrq(3, false);
  m.pic().SetIrq(7, true);
  m.pic().SetIrq(3, true);
  platform::EnableInterrupts();
  EXPECT_EQ(g_log, "37");
}

}  // namespace
}  // namespace kirvel::test
