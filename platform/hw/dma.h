// The two 8237 DMA controllers and their page registers as program code addresses them.
// Constants and port formulas only (see pic.h); pc/ keeps its own names for its controllers.
#pragma once
#include <cstdint>

namespace hw::dma {

// The first controller: channels 0-3, byte transfers, byte-wide registers at consecutive ports.
constexpr uint16_t kStatus1 = 0x08;   // read: bits 0-3 terminal count, 4-7 request lines
constexpr uint16_t kCommand1 = 0x08;  // write
constexpr uint16_t kRequest1 = 0x09;
constexpr uint16_t kSingleMask1 = 0x0A;
constexpr uint16_t kMode1 = 0x0B;
constexpr uint16_t kFlipFlop1 = 0x0C;  // any write: the next address or count byte is the low one
constexpr uint16_t kAllMask1 = 0x0F;
// The second: channels 4-7 (4 is the cascade), word transfers, registers at even ports.
constexpr uint16_t kStatus2 = 0xD0;
constexpr uint16_t kSingleMask2 = 0xD4;
constexpr uint16_t kMode2 = 0xD6;
constexpr uint16_t kFlipFlop2 = 0xD8;

// Address and count registers of channels 0-3, and of channels 4-7 (in words: C0h + 4 * (channel - 4)).
constexpr uint16_t AddressPort8(unsigned channel) { return static_cast<uint16_t>(2 * channel); }
constexpr uint16_t CountPort8(unsigned channel) { return static_cast<uint16_t>(2 * channel + 1); }
constexpr uint16_t AddressPort16(unsigned channel) { return static_cast<uint16_t>(0xB0 + 4 * channel); }
constexpr uint16_t CountPort16(unsigned channel) { return static_cast<uint16_t>(0xB2 + 4 * channel); }
// Bits 16-23 of the address, by channel. On channels 5-7 bit 16 is ignored (a word address is
// the byte address shifted right by one).
constexpr uint8_t kPagePort[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};

// Single mask register: the channel's two low bits, bit 2 set to mask it, clear to unmask.
constexpr uint8_t kMaskOn = 0x04;
// Command register: memory-to-memory transfer (channel 0 to channel 1).
constexpr uint8_t kMemoryToMemory = 0x01;
// Request register: the channel's two low bits, bit 2 set to request.
constexpr uint8_t kRequestOn = 0x04;
// Status register: a channel's terminal count bit (it clears on reading).
constexpr uint8_t TerminalCountBit(uint8_t channel) { return static_cast<uint8_t>(1u << (channel & 3)); }

// Mode register: the channel's two low bits and these.
constexpr uint8_t kModeToMemory = 0x04;    // write transfer: device to memory
constexpr uint8_t kModeFromMemory = 0x08;  // read transfer: memory to device
constexpr uint8_t kModeAutoInit = 0x10;
constexpr uint8_t kModeDemand = 0x00;
constexpr uint8_t kModeSingle = 0x40;

// Sound output: single transfers from memory to the card, address incrementing.
constexpr uint8_t OutputMode(uint8_t channel, bool autoInit) {
  return static_cast<uint8_t>(kModeSingle + (autoInit ? kModeAutoInit : 0) + kModeFromMemory + (channel & 3));
}

// All ports of one channel, for code that programs a channel fixed at build time.
struct ChannelPorts {
  uint16_t mask, flipFlop, mode, page, address, count;
};
constexpr ChannelPorts PortsOf(uint8_t channel) {
  return channel < 4 ? ChannelPorts{kSingleMask1,          kFlipFlop1,         kMode1, kPagePort[channel],
                                    AddressPort8(channel), CountPort8(channel)}
                     : ChannelPorts{kSingleMask2,           kFlipFlop2,          kMode2, kPagePort[channel],
                                    AddressPort16(channel), CountPort16(channel)};
}

static_assert(PortsOf(1).address == 0x02 && PortsOf(1).page == 0x83 && PortsOf(5).address == 0xC4 &&
              PortsOf(5).count == 0xC6 && PortsOf(7).count == 0xCE);

}  // namespace hw::dma
