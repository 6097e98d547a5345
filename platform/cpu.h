// The processor as program code sees it: the interrupt flag, the flags register and a delay.
#pragma once
#include <cstdint>

namespace platform {

// CLI / STI. Enabling interrupts lets a pending request in at once.
void DisableInterrupts();
void EnableInterrupts();
bool InterruptsEnabled();

// PUSHF / POPF. Bit 9 is the interrupt flag; bits 12 to 15 behave as the configured processor
// keeps them (a 286 in real mode clears 12 to 15, a 386 keeps 12 to 14).
uint16_t ReadFlags();
void WriteFlags(uint16_t flags);

// Waits about `ms` milliseconds; interrupts are served meanwhile.
void DelayMs(uint16_t ms);

}  // namespace platform
