// The DMA demonstration programs' own card and DMA primitives: fixed hardware settings, DSP reset
// and write, DMA channel programming, the output start commands, the IRQ 7 vector and mask, keys,
// the 64K test and the refill of a 16-bit DMA area. Nothing here is shared with the player
// library or the tools.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/far.h"
#include "platform/interrupt.h"
#include "platform/port.h"
#include "platform/program.h"

namespace kirvel {

using platform::FarPtr;
using platform::In8;
using platform::Out8;

// ---- Fixed settings: card at 220h, IRQ 7, DMA channels 1 and 5 ----
constexpr uint16_t kMixerIndexPort = 0x224;
constexpr uint16_t kMixerDataPort = 0x225;
constexpr uint16_t kResetPort = 0x226;
constexpr uint16_t kReadDataPort = 0x22A;
constexpr uint16_t kWritePort = 0x22C;       // command/data out, write-buffer status in
constexpr uint16_t kReadStatusPort = 0x22E;  // read-buffer status; reading it acknowledges 8-bit IRQs
constexpr uint16_t kAck16Port = 0x22F;       // reading it acknowledges 16-bit IRQs

constexpr uint16_t kPicCommandPort = 0x20;
constexpr uint16_t kPicMaskPort = 0x21;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint8_t kIrqVector = 0x0F;  // IRQ 7
constexpr uint8_t kIrqMaskBit = 0x80;

constexpr uint8_t kDspReady = 0xAA;
constexpr uint16_t kStatusWaitLoops = 65535;

constexpr uint8_t kEsc = 0x1B;

// The built-in sound and the DMA areas.
constexpr uint16_t kSoundBytes = 13650;
constexpr uint16_t kSoundLast = kSoundBytes - 1;          // 3551h: DMA count and single-pass block
constexpr uint16_t kHalfSoundLast = kSoundBytes / 2 - 1;  // 1AA8h: half a pass per block
constexpr uint16_t kAreaBytes = 8192;                     // refilled 16-bit area: two halves
constexpr uint16_t kHalfWords = 2048;                     // 16-bit samples per half (and block)

// Ports of one DMA channel as the demos program it.
struct DmaChannel {
  uint16_t mask, flipFlop, mode, page, address, count;
};
constexpr DmaChannel kDma1{0x0A, 0x0C, 0x0B, 0x83, 0x02, 0x03};  // 8-bit channel 1
constexpr DmaChannel kDma5{0xD4, 0xD8, 0xD6, 0x8B, 0xC4, 0xC6};  // 16-bit channel 5
constexpr uint8_t kModeAutoInitRead =
    0x59;  // auto-initialised, single transfer, memory to card, channel 1 of its controller
constexpr uint8_t kModeSingleCycleRead = 0x49;  // the same without auto-initialise

// DSP commands.
constexpr uint8_t kTimeConstant = 0x40, kOutputRate = 0x41, kBlockSize = 0x48;
constexpr uint8_t kAutoInit8 = 0x1C, kHighSpeedAutoInit8 = 0x90;
constexpr uint8_t kAutoInitOutput8 = 0xC6, kAutoInitOutput16 = 0xB6;  // FIFO on
constexpr uint8_t kPause8 = 0xD0, kSpeakerOn = 0xD1, kContinue8 = 0xD4;
constexpr uint8_t kPause16 = 0xD5, kContinue16 = 0xD6, kExitAutoInit8 = 0xDA;
constexpr uint8_t kModeMonoSigned = 0x10, kModeMonoUnsigned = 0x00, kModeStereoUnsigned = 0x20;
constexpr uint8_t kTimeConstant10989 = 0xA5;  // 1000000 / (256 - 165) = 10989 Hz
constexpr uint16_t kRate10989 = 0x2AED;

constexpr uint8_t kMixerDmaSelect = 0x81;
constexpr uint8_t kMixer16BitChannels = 0xF0;  // bits 4-7 of 81h: the 16-bit channel choice

// ---- DSP ----

// Reset: 1 to the reset port, four reads of it as the pause of at least 3 us, 0; then wait for
// the read-buffer status bit and take one byte. The card is there when that byte is AAh.
inline bool DspReset() {
  Out8(kResetPort, 1);
  for (int i = 0; i < 4; ++i) In8(kResetPort);
  Out8(kResetPort, 0);
  for (uint16_t i = 0; i < kStatusWaitLoops; ++i) {
    if (In8(kReadStatusPort) & 0x80) break;
  }
  return In8(kReadDataPort) == kDspReady;
}

// Waits for the write buffer, at most 65535 status reads, and writes the byte in any case.
inline void DspWrite(uint8_t value) {
  for (uint16_t i = 0; i < kStatusWaitLoops; ++i) {
    if ((In8(kWritePort) & 0x80) == 0) break;
  }
  Out8(kWritePort, value);
}

inline uint8_t ReadMixer(uint8_t index) {
  Out8(kMixerIndexPort, index);
  return In8(kMixerDataPort);
}
inline void WriteMixer(uint8_t index, uint8_t value) {
  Out8(kMixerIndexPort, index);
  Out8(kMixerDataPort, value);
}

// ---- DMA ----

// Mask, flip-flop, mode, page, address low/high, count low/high (units - 1), unmask. The value
// written to the flip-flop port does not matter to the chip; the demos write the mask value.
inline void ProgramDma(const DmaChannel& ch, uint8_t mode, uint16_t address, uint8_t page,
                       uint16_t lastUnit) {
  Out8(ch.mask, 0x05);
  Out8(ch.flipFlop, 0x05);
  Out8(ch.mode, mode);
  Out8(ch.page, page);
  Out8(ch.address, static_cast<uint8_t>(address));
  Out8(ch.address, static_cast<uint8_t>(address >> 8));
  Out8(ch.count, static_cast<uint8_t>(lastUnit));
  Out8(ch.count, static_cast<uint8_t>(lastUnit >> 8));
  Out8(ch.mask, 0x01);
}

// The 64K rule: true when `length` units from `start` stay inside one page of 65536 units (bytes
// of a 64 KB page, or words of a 128 KB block). A start exactly on a boundary always fits.
constexpr bool FitsInPage(uint32_t start, uint32_t length) { return (start & 0xFFFF) + length <= 0x10000; }

inline uint32_t LinearOf(const void* nearData) { return platform::Linear(platform::FarFromNear(nearData)); }

// ---- Starting output ----

// The 8-bit DMA over the whole sound (channel 1, `mode` auto-initialised or single-cycle).
inline void ProgramSoundDma(uint32_t linear, uint8_t mode) {
  ProgramDma(kDma1, mode, static_cast<uint16_t>(linear), static_cast<uint8_t>(linear >> 16), kSoundLast);
}

// Rate by time constant, block length (bytes - 1), then the start command of an 8-bit member.
inline void StartOutput8(uint16_t blockLast, uint8_t startCommand) {
  DspWrite(kTimeConstant);
  DspWrite(kTimeConstant10989);
  DspWrite(kBlockSize);
  DspWrite(static_cast<uint8_t>(blockLast));
  DspWrite(static_cast<uint8_t>(blockLast >> 8));
  DspWrite(startCommand);
}

// Rate 10989 Hz (high byte first), then 16-bit auto-initialised output in blocks of 2048
// samples (a stereo pair counts as two) with the given mode byte.
inline void StartOutput16(uint8_t mode) {
  DspWrite(kOutputRate);
  DspWrite(static_cast<uint8_t>(kRate10989 >> 8));
  DspWrite(static_cast<uint8_t>(kRate10989));
  DspWrite(kAutoInitOutput16);
  DspWrite(mode);
  DspWrite(static_cast<uint8_t>(kHalfWords - 1));
  DspWrite(static_cast<uint8_t>((kHalfWords - 1) >> 8));
}

// ---- Interrupt 0Fh ----

inline void UnmaskIrq() { Out8(kPicMaskPort, static_cast<uint8_t>(In8(kPicMaskPort) & ~kIrqMaskBit)); }
inline void MaskIrq() { Out8(kPicMaskPort, static_cast<uint8_t>(In8(kPicMaskPort) | kIrqMaskBit)); }

// Unmask IRQ 7, keep the old vector, point it at `handler`, unmask again.
inline void InstallHandler(FarPtr& saved, platform::Handler handler) {
  UnmaskIrq();
  saved = dos::GetVector(kIrqVector);
  dos::SetVector(kIrqVector, platform::HandlerAddress(handler));
  UnmaskIrq();
}

// Mask IRQ 7 and give the vector back: every path that ends after InstallHandler does this.
inline void RemoveHandler(FarPtr saved) {
  MaskIrq();
  dos::SetVector(kIrqVector, saved);
}

inline void EndOfInterrupt() { Out8(kPicCommandPort, kEndOfInterrupt); }

// ---- Keys ----

// The character of the next key; waits in the BIOS keyboard service, where the card's interrupts
// are served.
inline uint8_t WaitKey() { return static_cast<uint8_t>(bios::ReadKey()); }

// Takes a key that is still waiting, so it does not reach the command line after the program.
inline void DropWaitingKey() {
  if (bios::KeyAvailable()) bios::ReadKey();
}

// ---- Refilled 16-bit DMA area (8192 bytes, two halves of 2048 words) ----

// Writes the half named by `toggle` (0 first, 1 second): each word is the next sound byte as its
// high byte over a low byte of 0, so an unsigned 8-bit sample v becomes v * 256. The read
// position carries over between calls and wraps from the last byte to the first. Flips the toggle.
inline void Refill(FarPtr area, uint8_t& toggle, uint16_t& readPosition, const uint8_t* sound,
                   uint16_t soundBytes) {
  platform::FarSegment memory(area.segment);
  uint16_t at = static_cast<uint16_t>(area.offset + (toggle != 0 ? kAreaBytes / 2 : 0));
  for (uint16_t i = 0; i < kHalfWords; ++i) {
    memory.SetByte(at, 0);
    memory.SetByte(static_cast<uint16_t>(at + 1), sound[readPosition]);
    at = static_cast<uint16_t>(at + 2);
    if (++readPosition == soundBytes) readPosition = 0;
  }
  toggle ^= 1;
}

}  // namespace kirvel
