// Port I/O: the only way program code reaches the card, the DMA and interrupt controllers,
// the timer and the VGA registers.
#pragma once
#include <cstdint>

namespace platform {

uint8_t In8(uint16_t port);
void Out8(uint16_t port, uint8_t value);

// Word forms: low byte at port, high byte at port + 1, as two bus cycles.
inline uint16_t In16(uint16_t port) {
  uint16_t low = In8(port);
  return static_cast<uint16_t>(low | (In8(static_cast<uint16_t>(port + 1)) << 8));
}
inline void Out16(uint16_t port, uint16_t value) {
  Out8(port, static_cast<uint8_t>(value));
  Out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

}  // namespace platform
