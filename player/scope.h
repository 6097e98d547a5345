// VELDRA's oscilloscope: the sound the card is playing, drawn as one trace (mono) or two (stereo)
// with a volume bar per channel, straight into the mode 13h frame buffer at A000h.
#pragma once
#include <cstdint>

#include "platform/hw/vga.h"

namespace player {

// Screen geometry and the colours of the default palette.
constexpr uint16_t kScreenWidth = 320;
constexpr uint16_t kScreenHeight = 200;
constexpr uint16_t kVideoSegment = hw::vga::kGraphicsSegment;
constexpr uint8_t kColourBackground = 1;
constexpr uint8_t kColourTrace = 14;
constexpr uint8_t kColourBarFull = 7;
constexpr uint8_t kColourBarEmpty = 1;

// Where the traces and bars stand.
constexpr uint16_t kLeftTraceTop = 36;
constexpr uint16_t kRightTraceTop = 110;
constexpr uint16_t kBarBottomRow = 170;
constexpr uint16_t kBarFirstColumn = 10;
constexpr uint16_t kBarPitch = 15;
constexpr uint16_t kBarWidth = 10;
constexpr uint16_t kBarMaxHeight = 64;  // two rows per step

// Sets mode 13h, fills the screen with the background colour and draws frames until a key is
// waiting (the key stays unread). `stereo`: the DMA buffer holds left/right pairs.
void RunScope(bool stereo);

// A Bresenham line from (x1, y1) to (x2, y2), always drawn downwards, without clipping; the
// minor axis steps when the error term reaches 0. Addresses wrap within the frame buffer's segment.
void DrawLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour);

// A volume bar: from byte `bottom` upwards, 2 x height rows of `width` bytes in the bar colour,
// then 2 x (64 - height) rows in the background colour, 128 rows in all. Heights above 64 are
// taken as 64.
void DrawBar(uint16_t bottom, uint16_t width, uint16_t height);

// Waits, with interrupts disabled, for the next vertical retrace to begin and to end.
void WaitRetrace();

}  // namespace player
