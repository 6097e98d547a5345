// The interrupt vectors and BIOS routines that an AT BIOS leaves behind at boot: its hardware
// interrupt handlers, the timer tick, and an IRET for every other vector until DOS, the BIOS
// services and drivers install theirs.
#include "pc/core/machine.h"

namespace pc {
namespace {

constexpr uint32_t kTickCount = 0x46C;     // 0040:006C, dword: ticks since midnight
constexpr uint32_t kMidnightFlag = 0x470;  // 0040:0070, set when the count rolls over
constexpr uint32_t kTicksPerDay = 0x1800B0;

// Specific end-of-interrupt commands: unlike the non-specific form they never clear another
// level's in-service bit (a spurious IRQ 7 has none of its own).
constexpr uint8_t SpecificEoi(int line) { return static_cast<uint8_t>(0x60 | (line & 7)); }

}  // namespace

void Machine::InstallBootVectors() {
  defaultIret_ = AddRomRoutine([](platform::Registers&) {});
  for (int v = 0; v < 256; ++v) SetVector(static_cast<uint8_t>(v), defaultIret_);

  // IRQ 0: the BIOS tick. It counts at 0040:006C, rolls over at midnight, calls the user
  // tick hook 1Ch and only then ends the interrupt, so a 1Ch handler runs with IRQ 0 in service.
  SetVector(0x08, AddRomRoutine([this](platform::Registers& regs) { TimerTick(regs); }));

  // IRQ 1 and 3-7: the BIOS's handler for an interrupt nobody claimed ends it and returns. (The
  // keyboard is a buffer of key events here; nothing raises IRQ 1.) The master's IR2 is the
  // cascade; int 0Ah is reached only through the IRQ 9 redirect below.
  for (int irq = 1; irq < 8; ++irq) {
    SetVector(static_cast<uint8_t>(0x08 + irq),
              AddRomRoutine([this, irq](platform::Registers&) { PortWrite(0x20, SpecificEoi(irq)); }));
  }
  // IRQ 9 is the ISA line IRQ 2: the BIOS acknowledges the slave and passes it on to int 0Ah,
  // where a handler written for the PC/XT's IRQ 2 ends it at the master.
  SetVector(0x71, AddRomRoutine([this](platform::Registers& regs) {
              PortWrite(0xA0, SpecificEoi(1));
              CallRoutine(Vector(0x0A), regs);
            }));
  // IRQ 8 and 10-15: end the interrupt at the slave, then the cascade level at the master.
  for (int irq = 8; irq < 16; ++irq) {
    if (irq == 9) continue;
    SetVector(static_cast<uint8_t>(0x70 + irq - 8), AddRomRoutine([this, irq](platform::Registers&) {
                PortWrite(0xA0, SpecificEoi(irq - 8));
                PortWrite(0x20, SpecificEoi(2));
              }));
  }
}

void Machine::TimerTick(platform::Registers& regs) {
  uint32_t ticks = memory_.Read16(kTickCount) | (static_cast<uint32_t>(memory_.Read16(kTickCount + 2)) << 16);
  if (++ticks >= kTicksPerDay) {
    ticks = 0;
    memory_.Write8(kMidnightFlag, 1);
  }
  memory_.Write16(kTickCount, static_cast<uint16_t>(ticks));
  memory_.Write16(kTickCount + 2, static_cast<uint16_t>(ticks >> 16));
  CallRoutine(Vector(0x1C), regs);
  PortWrite(0x20, SpecificEoi(0));
}

}  // namespace pc
