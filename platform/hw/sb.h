// The Sound Blaster family as program code addresses it: port offsets from the card's base port,
// status bits, DSP commands, mixer registers and the card type codes. Constants only (see
// pic.h); pc/devices/sb/ keeps its own names for the same numbers.
#pragma once
#include <cstdint>

namespace hw::sb {

// Ports, as offsets from the base port (210h-280h).
constexpr uint16_t kMixerIndex = 0x04;
constexpr uint16_t kMixerData = 0x05;
constexpr uint16_t kDspReset = 0x06;
constexpr uint16_t kDspReadData = 0x0A;
constexpr uint16_t kDspWrite = 0x0C;       // command or argument; read: bit 7 busy
constexpr uint16_t kDspReadStatus = 0x0E;  // bit 7 data waiting; reading acknowledges the 8-bit IRQ
constexpr uint16_t kDspAck16 = 0x0F;       // reading acknowledges the 16-bit IRQ

constexpr uint8_t kDspStatusBit = 0x80;  // of kDspWrite (busy) and kDspReadStatus (data waiting)
constexpr uint8_t kDspReady = 0xAA;      // the byte a DSP reads back after its reset

// DSP commands.
constexpr uint8_t kCmdDirectOut = 0x10;  // one byte to the DAC
constexpr uint8_t kCmdSingleCycle = 0x14;
constexpr uint8_t kCmdDirectIn = 0x20;  // one byte from the ADC
constexpr uint8_t kCmdAutoInit = 0x1C;
constexpr uint8_t kCmdTimeConstant = 0x40;
constexpr uint8_t kCmdOutputRate = 0x41;  // high byte first
constexpr uint8_t kCmdBlockSize = 0x48;
constexpr uint8_t kCmdHighSpeedAutoInit = 0x90;
constexpr uint8_t kCmdHighSpeedSingle = 0x91;
constexpr uint8_t kCmdAutoInitOutput16 = 0xB6;  // 16-bit output, auto-initialised, FIFO on
constexpr uint8_t kCmdAutoInitOutput8 = 0xC6;   // the same with 8-bit samples
constexpr uint8_t kCmdPause8 = 0xD0;
constexpr uint8_t kCmdSpeakerOn = 0xD1;
constexpr uint8_t kCmdSpeakerOff = 0xD3;
constexpr uint8_t kCmdContinue8 = 0xD4;
constexpr uint8_t kCmdPause16 = 0xD5;
constexpr uint8_t kCmdContinue16 = 0xD6;
constexpr uint8_t kCmdSpeakerStatus = 0xD8;  // answers FFh with the speaker on, 0 with it off
constexpr uint8_t kCmdExitAutoInit16 = 0xD9;
constexpr uint8_t kCmdExitAutoInit8 = 0xDA;
constexpr uint8_t kCmdVersion = 0xE1;  // answers major, then minor
constexpr uint8_t kCmdCopyright = 0xE3;
// The mode byte after B6h and C6h.
constexpr uint8_t kModeSigned = 0x10;
constexpr uint8_t kModeStereo = 0x20;

// Mixer registers.
constexpr uint8_t kMixerReset = 0x00;
constexpr uint8_t kMixerVoiceVolume = 0x04;
constexpr uint8_t kMixerOutput = 0x0E;  // the Pro family's: bit 1 stereo, bit 5 output filter off
constexpr uint8_t kMixerStereo = 0x02;
constexpr uint8_t kMixerFilterOff = 0x20;
constexpr uint8_t kMixerIrqSetup = 0x80;   // the 16-bit card's: bits 0-3 IRQ 2, 5, 7, 10
constexpr uint8_t kMixerDmaSetup = 0x81;   // bits 0-3 DMA 0, 1, (2), 3; bits 4-7 DMA (4), 5, 6, 7
constexpr uint8_t kMixerDma16Bits = 0xF0;  // of kMixerDmaSetup
constexpr uint8_t kMixerIrqStatus = 0x82;  // bit 0 8-bit, bit 1 16-bit, bit 2 MPU-401

// Card type codes, as the T field of BLASTER gives them.
constexpr uint8_t kTypeNone = 0;
constexpr uint8_t kTypeSb1 = 1;    // 8-bit mono, DSP 1.xx
constexpr uint8_t kTypeSbPro = 2;  // 8-bit stereo, mixer
constexpr uint8_t kTypeSb2 = 3;    // 8-bit mono, high speed
constexpr uint8_t kTypeSbPro2 = 4;
constexpr uint8_t kTypeSbProMca = 5;
constexpr uint8_t kTypeSb16 = 6;  // 16-bit stereo

// Types 1 and 3 have no mixer.
constexpr bool HasMixer(uint8_t type) { return type != kTypeSb1 && type != kTypeSb2; }
// The Pro family's mixer (types 2, 4 and 5) has the output filter switch in kMixerOutput.
constexpr bool HasOutputFilter(uint8_t type) {
  return type == kTypeSbPro || type == kTypeSbPro2 || type == kTypeSbProMca;
}
constexpr bool HasStereo(uint8_t type) { return HasOutputFilter(type) || type == kTypeSb16; }

}  // namespace hw::sb
