// A block-interrupt handler for tests: acknowledges the card at the port it is told and the
// interrupt controllers, and notes the virtual time of each interrupt.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/machine.h"
#include "platform/interrupt.h"
#include "platform/port.h"

namespace sbtest {

struct IrqLog {
  uint16_t ackPort = 0x22E;
  bool slave = false;
  std::vector<uint64_t> times;
};
inline IrqLog* g_irqLog = nullptr;

inline void TestIrqHandler() {
  IrqLog& log = *g_irqLog;
  log.times.push_back(pc::Machine::Current()->Now());
  platform::In8(log.ackPort);
  if (log.slave) platform::Out8(0xA0, 0x20);
  platform::Out8(0x20, 0x20);
}

// Hooks IRQ `irq` (2 arrives as 9 and goes through the slave) and unmasks it.
inline void HookIrq(IrqLog& log, int irq, uint16_t ackPort) {
  g_irqLog = &log;
  log.ackPort = ackPort;
  const int line = irq == 2 ? 9 : irq;
  log.slave = line >= 8;
  const uint8_t vector = static_cast<uint8_t>(line < 8 ? 0x08 + line : 0x70 + line - 8);
  platform::WriteVector(vector, platform::HandlerAddress(&TestIrqHandler));
  if (line < 8) {
    platform::Out8(0x21, static_cast<uint8_t>(platform::In8(0x21) & ~(1u << line)));
  } else {
    platform::Out8(0xA1, static_cast<uint8_t>(platform::In8(0xA1) & ~(1u << (line - 8))));
    platform::Out8(0x21, static_cast<uint8_t>(platform::In8(0x21) & ~0x04u));
  }
}

}  // namespace sbtest
