// The card's block interrupt and the refill of the DmaBuffer ring, with the border colours that
// show the refill's time on screen.
#pragma once
#include <cstdint>

namespace player {

// Border colours of the refill's phases.
constexpr uint8_t kBorderRefill = 7, kBorderClear = 3, kBorderChannels = 1, kBorderRow = 4,
                  kBorderSamplePages = 9, kBorderIdle = 0;

// The card's interrupt handler: advances playBlock, acknowledges the card and both interrupt
// controllers, and renders the block just played.
void BlockInterrupt();
// Renders blocks until fillBlock has caught up with playBlock (nothing for a 16-bit transfer).
void RefillBlocks();
void RefillOneBlock();

// Overscan colour of the VGA attribute controller.
void SetBorder(uint8_t colour);
// A failed EMS mapping during playback: the program ends with run-time error 200.
[[noreturn]] void FatalEmsError();

}  // namespace player
