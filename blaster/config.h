// The Sound Blaster driver's settings record, the card types with their limits, and three ways
// to fill it: defaults, the BLASTER environment variable and a set-up dialog on the console.
#pragma once
#include <cstdint>

#include "platform/hw/sb.h"

namespace blaster {

// The card's ports, commands and type codes (sb::kTypeSb16 and the rest).
namespace sb = hw::sb;

constexpr uint8_t kNoDma16 = 255;

struct CardConfig {
  uint16_t basePort;
  uint8_t irq;
  uint8_t dma8;
  uint8_t dma16;  // 5, 6 or 7; kNoDma16 when not given
  uint8_t cardType;
  uint8_t dspMajor, dspMinor;
  bool canStereo;
  bool can16Bit;
  uint16_t maxMonoRate;
  uint16_t maxStereoRate;  // 0 without stereo
  bool stereoOn;           // the transfer being set up or played is stereo
  bool use16Bit;           // ... uses 16-bit samples on the 16-bit channel
  bool signedData;         // 16-bit card transfers announce signed samples (never set here)
  bool baseKnown;          // basePort is settled
  bool dmaKnown;           // dma8 and irq are settled
};

extern CardConfig cardConfig;  // all zero when the program is loaded

// Defaults: 220h, IRQ 7, DMA 1 and 5, type 0, nothing known; the rate limits are not touched.
void SetCardDefaults();
// Stores a complete setting: capabilities from the type, limits from the type table (type 0 and
// codes above 6 keep the limits they had).
void SetCardConfig(uint8_t type, uint8_t dma8, uint8_t dma16, uint8_t irq, uint16_t port);
// Parses BLASTER (letters T, D, I, H, A anywhere, first occurrence each). True and stored when
// T, D, I and A are all valid; otherwise false with CardConfig unchanged.
bool ReadBlasterEnv();
// The same parser on a given text (upper-cased copy made inside); the environment lookup aside,
// ReadBlasterEnv is this.
bool ParseBlaster(const char* value);
// The set-up dialog: false when the user picks "none", else true with the answers stored.
bool AskCardSetup();
// Limits rate (at least 4000, at most the type's mono or stereo limit) and clears stereo on a
// card without stereo; both in place.
void ClampRate(uint16_t& rate, bool& stereo);

}  // namespace blaster
