// The BIOS service wrappers over interrupts 10h, 16h and 1Ah.
#include "platform/bios.h"

#include "platform/interrupt.h"

namespace bios {
namespace {

using platform::Registers;

Registers Video(uint8_t function) {
  Registers r;
  r.SetAh(function);
  return r;
}

bool Peek(uint8_t function, uint16_t& key) {
  Registers r;
  r.SetAh(function);
  platform::Interrupt(0x16, r);
  if (r.Zero()) return false;
  key = r.ax;
  return true;
}

uint16_t Wait(uint8_t function) {
  Registers r;
  r.SetAh(function);
  platform::Interrupt(0x16, r);
  return r.ax;
}

}  // namespace

void SetVideoMode(uint8_t mode) {
  Registers r = Video(0x00);
  r.SetAl(mode);
  platform::Interrupt(0x10, r);
}

uint8_t VideoMode() {
  Registers r = Video(0x0F);
  platform::Interrupt(0x10, r);
  return r.al();
}

void Teletype(char c) {
  Registers r = Video(0x0E);
  r.SetAl(static_cast<uint8_t>(c));
  r.bx = 0x0007;  // page 0, light grey in graphics modes
  platform::Interrupt(0x10, r);
}

void SetCursor(uint8_t row, uint8_t column) {
  Registers r = Video(0x02);
  r.SetDh(row);
  r.SetDl(column);
  platform::Interrupt(0x10, r);
}

void GetCursor(uint8_t& row, uint8_t& column) {
  Registers r = Video(0x03);
  platform::Interrupt(0x10, r);
  row = r.dh();
  column = r.dl();
}

void ScrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  Registers r = Video(0x06);
  r.SetAl(lines);
  r.SetBh(attribute);
  r.SetCh(top);
  r.SetCl(left);
  r.SetDh(bottom);
  r.SetDl(right);
  platform::Interrupt(0x10, r);
}

void WriteCharAttribute(char c, uint8_t attribute, uint16_t count) {
  Registers r = Video(0x09);
  r.SetAl(static_cast<uint8_t>(c));
  r.SetBl(attribute);
  r.cx = count;
  platform::Interrupt(0x10, r);
}

uint16_t ReadKey() { return Wait(0x00); }
bool KeyAvailable() {
  uint16_t key;
  return Peek(0x01, key);
}
bool PeekKey(uint16_t& key) { return Peek(0x01, key); }
uint16_t ReadExtendedKey() { return Wait(0x10); }
bool PeekExtendedKey(uint16_t& key) { return Peek(0x11, key); }

uint32_t TickCount() {
  Registers r;
  r.SetAh(0x00);
  platform::Interrupt(0x1A, r);
  return (static_cast<uint32_t>(r.cx) << 16) | r.dx;
}

}  // namespace bios
