// Finding a card without help: base port, DSP version and card type, then the 8-bit DMA channel
// and the IRQ by a one-byte test transfer on each candidate channel.
#pragma once
#include <cstdint>

#include "platform/far.h"

namespace blaster {

// Full detection; on success CardConfig holds the port, channel, IRQ, type, DSP version,
// capabilities and limits. Prints its progress and failures when verbose.
bool DetectCard(bool verbose);
// Finds dma8 and irq (IRQ 2, 5 or 7 on channel 0, 1 or 3) and sets dmaKnown.
bool LocateDmaIrq(bool verbose);
// A single-cycle transfer of `length` bytes from segment x 16 at high speed; a DSP 1.xx, which
// has no high-speed or block-size command, gets the normal single-cycle command instead.
void StartTestTransfer(platform::FarPtr buffer, uint16_t length);

}  // namespace blaster
