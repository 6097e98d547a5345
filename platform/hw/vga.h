// The VGA registers and memory that program code uses. Constants only (see pic.h); pc/ keeps its
// own names for its VGA.
#pragma once
#include <cstdint>

namespace hw::vga {

constexpr uint16_t kInputStatus1 = 0x3DA;   // colour modes; reading it resets the attribute flip-flop
constexpr uint8_t kVerticalRetrace = 0x08;  // of kInputStatus1

// The attribute controller: index and data alternate on one port. An index with bit 5 set keeps
// the palette (and so the display) on while a register is written.
constexpr uint16_t kAttributeController = 0x3C0;
constexpr uint8_t kAttributeDisplayOn = 0x20;
constexpr uint8_t kAttributeOverscan = 0x11;  // the border colour

// BIOS video modes (INT 10h, AH = 0).
constexpr uint8_t kModeText = 0x03;      // 80 x 25 colour text
constexpr uint8_t kModeGraphics = 0x13;  // 320 x 200 pixels, one byte each, at kGraphicsSegment
constexpr uint16_t kGraphicsSegment = 0xA000;

}  // namespace hw::vga
