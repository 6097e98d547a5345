// The BIOS services of the emulated PC: video (interrupt 10h, modes 3 and 13h, text into B800h),
// keyboard (16h, keys from Machine::keyboard()), the tick count (1Ah) and the memory size (12h),
// with the BIOS data area fields at 0040:0000 that programs read.
#pragma once
#include <cstdint>

#include "pc/core/machine.h"
#include "pc/services/console.h"

namespace pc {

// BIOS data area fields (linear addresses).
constexpr uint32_t kBdaMemoryKB = 0x413;
constexpr uint32_t kBdaShiftFlags = 0x417;
constexpr uint32_t kBdaVideoMode = 0x449;
constexpr uint32_t kBdaColumns = 0x44A;
constexpr uint32_t kBdaPageSize = 0x44C;
constexpr uint32_t kBdaPageOffset = 0x44E;
constexpr uint32_t kBdaCursor = 0x450;  // 8 pages of (column, row)
constexpr uint32_t kBdaCursorShape = 0x460;
constexpr uint32_t kBdaActivePage = 0x462;
constexpr uint32_t kBdaCrtcPort = 0x463;
constexpr uint32_t kBdaTicks = 0x46C;
constexpr uint32_t kBdaMidnight = 0x470;
constexpr uint32_t kBdaRows = 0x484;  // rows - 1
constexpr uint32_t kBdaCharHeight = 0x485;

// Virtual time one keyboard status call costs: the interrupt, the BIOS's check of its buffer, and
// the return (a few microseconds on a 386), so that a program polling for a key sees time pass.
constexpr uint64_t kKeyPollNs = 3 * kMicrosecond;

class Bios {
 public:
  Bios(Machine& machine, Console& console, uint32_t convKB);
  void Install();  // vectors 10h, 12h, 16h, 1Ah and the BIOS data area

  void VideoService(platform::Registers& r);     // 10h
  void KeyboardService(platform::Registers& r);  // 16h
  void TimerService(platform::Registers& r);     // 1Ah

  // The teletype on page 0 without console capture: DOS console output uses it for the screen.
  void Teletype(uint8_t c, uint8_t page = 0, uint8_t colour = 0x07);
  // Keys as the standard (00h/01h) or enhanced (10h/11h) functions give them.
  uint16_t WaitKey(bool enhanced);  // blocks; interrupts are enabled while it waits
  bool PeekKey(bool enhanced, uint16_t& key);

  uint8_t Mode() const;
  void Cursor(uint8_t page, uint8_t& row, uint8_t& column) const;
  void SetCursor(uint8_t page, uint8_t row, uint8_t column);

 private:
  void SetMode(uint8_t mode);
  uint8_t Columns() const;
  void Scroll(bool up, uint8_t lines, uint8_t fill, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
              uint8_t page);
  void WriteCells(uint8_t c, uint8_t attribute, bool withAttribute, uint16_t count, uint8_t page);
  uint32_t TextCell(uint8_t page, uint8_t row, uint8_t column) const;
  bool FrontKey(bool enhanced, uint16_t& key);

  Machine& machine_;
  Console& console_;
  uint32_t convKB_;
};

}  // namespace pc
