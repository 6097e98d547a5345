// Typed BIOS services: video (interrupt 10h), keyboard (16h), timer tick count (1Ah).
#pragma once
#include <cstdint>

namespace bios {

// ---- Video ----
void SetVideoMode(uint8_t mode);                // 00h: 03h text (clears the screen), 13h 320x200x256
uint8_t VideoMode();                            // 0Fh
void Teletype(char c);                          // 0Eh: handles 07h, 08h, 0Ah, 0Dh; scrolls at the bottom
void SetCursor(uint8_t row, uint8_t column);    // 02h, page 0
void GetCursor(uint8_t& row, uint8_t& column);  // 03h
void ScrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
              uint8_t right);                                        // 06h; 0 lines clears
void WriteCharAttribute(char c, uint8_t attribute, uint16_t count);  // 09h at the cursor

// ---- Keyboard ----
// Key words: scan code in the high byte, character in the low byte (00h for extended keys).
uint16_t ReadKey();                   // 00h: waits for a key and removes it
bool KeyAvailable();                  // 01h: zero flag clear when a key waits (it stays)
bool PeekKey(uint16_t& key);          // 01h with the key word
uint16_t ReadExtendedKey();           // 10h
bool PeekExtendedKey(uint16_t& key);  // 11h

// ---- Timer ----
uint32_t TickCount();  // 1Ah 00h: ticks since midnight, 18.2 per second

}  // namespace bios
