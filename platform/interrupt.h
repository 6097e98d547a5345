// Software interrupts with a register block (as a DOS compiler's int86x), and interrupt handlers
// as plain functions installed through the vector table at 0000:0000.
#pragma once
#include <cstdint>

#include "platform/far.h"

namespace platform {

constexpr uint16_t kCarryFlag = 0x0001;
constexpr uint16_t kZeroFlag = 0x0040;
constexpr uint16_t kInterruptFlag = 0x0200;

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint16_t si = 0, di = 0, ds = 0, es = 0;
  uint16_t flags = 0;

  uint8_t al() const { return static_cast<uint8_t>(ax); }
  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t bl() const { return static_cast<uint8_t>(bx); }
  uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
  uint8_t cl() const { return static_cast<uint8_t>(cx); }
  uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
  uint8_t dl() const { return static_cast<uint8_t>(dx); }
  uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
  void SetAl(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void SetAh(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void SetBl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
  void SetBh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
  void SetCl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
  void SetCh(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
  void SetDl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
  void SetDh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }
  bool Carry() const { return (flags & kCarryFlag) != 0; }
  bool Zero() const { return (flags & kZeroFlag) != 0; }
};

// INT n: the routine that vector n points to runs with these registers. DS and ES are used as
// given (set them to DataSegment() for near data).
void Interrupt(uint8_t number, Registers& regs);

// A hardware or software interrupt handler. It runs with interrupts disabled; returning is IRET,
// which restores the interrupted flags. End-of-interrupt codes are the handler's own business.
using Handler = void (*)();

// The far address under which a handler is installed into a vector.
FarPtr HandlerAddress(Handler handler);

// Direct access to the vector table (0000:n*4), as programs that bypass DOS do.
FarPtr ReadVector(uint8_t number);
void WriteVector(uint8_t number, FarPtr routine);

// PUSHF + CALL FAR: runs the routine at a saved vector as if its interrupt had occurred.
void CallInterruptRoutine(FarPtr routine);

}  // namespace platform
