// The two 8259 interrupt controllers as program code addresses them. Constants only: the player
// library, the demos and the tools include this without sharing code. The emulated controllers in
// pc/ keep their own names for the same numbers, so that a wrong value here cannot hide there.
#pragma once
#include <cstdint>

namespace hw::pic {

// The master serves IRQ 0-7, the slave IRQ 8-15 through the master's line 2.
constexpr uint16_t kMasterCommand = 0x20, kMasterMask = 0x21;
constexpr uint16_t kSlaveCommand = 0xA0, kSlaveMask = 0xA1;
constexpr uint8_t kEndOfInterrupt = 0x20;  // non-specific, to the command port
constexpr uint8_t kCascadeBit = 0x04;      // the master's mask bit of the slave's line

// The mask bit of an IRQ line at its own controller.
constexpr uint8_t MaskBit(uint8_t irq) { return static_cast<uint8_t>(1u << (irq & 7)); }

// Interrupt vector of an IRQ line: 08h-0Fh for IRQ 0-7, 70h-77h for IRQ 8-15.
constexpr uint8_t IrqVector(uint8_t irq) {
  return static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + (irq - 8));
}

}  // namespace hw::pic
