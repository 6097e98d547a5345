// Turning a configured card into running output: rate and format, the 8237 DMA programming, the
// DSP start, the card's interrupt vector and mask, and stopping everything again.
#pragma once
#include <cstdint>

#include "platform/far.h"
#include "platform/interrupt.h"

namespace blaster {

extern uint8_t irqSeen;               // set by the driver's own and the probe handlers
extern platform::FarPtr savedVector;  // the vector InstallIrqHandler replaced; none before

// Sets rate, format, mixer and speaker for the next transfer; the rate comes back as the card
// will play it. Starts nothing.
void PrepareCard(uint16_t& rate, bool stereo, bool sixteen);
// Programs the channel in use over `length` units (bytes, or words on a 16-bit channel) from the
// start of the buffer's segment; the offset is not used.
void ProgramDma(platform::FarPtr buffer, uint16_t length, bool autoInit);
// Starts the DSP's output with one interrupt per block of `length` units. A type-1 card (DSP
// 1.xx) has no auto-initialised command: it gets the single-cycle command for the first block,
// and its block interrupt must send StartNextBlock before the end-of-interrupt codes.
void StartAutoInit(uint16_t length);
// The type-1 card's re-arm: single-cycle output of the next block of `length` bytes.
void StartNextBlock(uint16_t length);
// The current count register of the channel in use (units still to go, minus one).
uint16_t DmaCount();
// Hooks the card's IRQ with `handler` (DefaultIrqHandler when null) and unmasks it, with the
// cascade, at the interrupt controllers.
void InstallIrqHandler(platform::Handler handler);
// Masks the IRQ again and puts the saved vector back.
void RestoreIrqHandler();
void DefaultIrqHandler();
// Halts the DSP's DMA, resets it and leaves the 8-bit channel unmasked.
void StopCard();

}  // namespace blaster
