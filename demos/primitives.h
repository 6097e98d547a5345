// The DMA demonstration programs' own card and DMA primitives: fixed hardware settings, DSP reset
// and write, DMA channel programming, the output start commands, the IRQ 7 vector and mask, keys,
// the 64K test and the refill of a 16-bit DMA area. No code here is shared with the player
// library or the tools; the port and command numbers come from platform/hw/.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/far.h"
#include "platform/hw/dma.h"
#include "platform/hw/pic.h"
#include "platform/hw/sb.h"
#include "platform/interrupt.h"
#include "platform/port.h"
#include "platform/program.h"

namespace kirvel {

using platform::FarPtr;
using platform::In8;
using platform::Out8;
namespace dma = hw::dma;
namespace pic = hw::pic;
namespace sb = hw::sb;

// ---- Fixed settings: card at 220h, IRQ 7, DMA channels 1 and 5 ----
constexpr uint16_t kBasePort = 0x220;
constexpr uint16_t kMixerIndexPort = kBasePort + sb::kMixerIndex;
constexpr uint16_t kMixerDataPort = kBasePort + sb::kMixerData;
constexpr uint16_t kResetPort = kBasePort + sb::kDspReset;
constexpr uint16_t kReadDataPort = kBasePort + sb::kDspReadData;
constexpr uint16_t kWritePort = kBasePort + sb::kDspWrite;  // command/data out, write-buffer status in
constexpr uint16_t kReadStatusPort = kBasePort + sb::kDspReadStatus;  // reading it acknowledges 8-bit IRQs
constexpr uint16_t kAck16Port = kBasePort + sb::kDspAck16;            // reading it acknowledges 16-bit IRQs

constexpr uint8_t kIrq = 7;
constexpr uint8_t kIrqVector = pic::IrqVector(kIrq);
constexpr uint8_t kIrqMaskBit = pic::MaskBit(kIrq);

constexpr uint16_t kStatusWaitLoops = 65535;

constexpr uint8_t kEsc = 0x1B;

// The built-in sound and the DMA areas.
constexpr uint16_t kSoundBytes = 13650;
constexpr uint16_t kSoundLast = kSoundBytes - 1;          // 3551h: DMA count and single-pass block
constexpr uint16_t kHalfSoundLast = kSoundBytes / 2 - 1;  // 1AA8h: half a pass per block
constexpr uint16_t kAreaBytes = 8192;                     // refilled 16-bit area: two halves
constexpr uint16_t kHalfWords = 2048;                     // 16-bit samples per half (and block)

// The two channels the demos program: 8-bit channel 1 and 16-bit channel 5, each channel 1 of
// its controller.
constexpr dma::ChannelPorts kDma1 = dma::PortsOf(1);
constexpr dma::ChannelPorts kDma5 = dma::PortsOf(5);
constexpr uint8_t kChannelBits = 1;
static_assert((5 & 3) == kChannelBits);
constexpr uint8_t kModeAutoInitRead = dma::OutputMode(kChannelBits, true);  // 59h
constexpr uint8_t kModeSingleCycleRead = dma::OutputMode(kChannelBits, false);

// Mode bytes of the 16-bit card's output commands.
constexpr uint8_t kModeMonoSigned = sb::kModeSigned, kModeMonoUnsigned = 0x00,
                  kModeStereoUnsigned = sb::kModeStereo;
constexpr uint8_t kTimeConstant10989 = 0xA5;  // 1000000 / (256 - 165) = 10989 Hz
constexpr uint16_t kRate10989 = 0x2AED;

// ---- DSP ----

// Reset: 1 to the reset port, four reads of it as the pause of at least 3 us, 0; then wait for
// the read-buffer status bit and take one byte. The card is there when that byte is AAh.
inline bool DspReset() {
  Out8(kResetPort, 1);
  for (int i = 0; i < 4; ++i) In8(kResetPort);
  Out8(kResetPort, 0);
  for (uint16_t i = 0; i < kStatusWaitLoops; ++i) {
    if (In8(kReadStatusPort) & sb::kDspStatusBit) break;
  }
  return In8(kReadDataPort) == sb::kDspReady;
}

// Waits for the write buffer, at most 65535 status reads, and writes the byte in any case.
inline void DspWrite(uint8_t value) {
  for (uint16_t i = 0; i < kStatusWaitLoops; ++i) {
    if ((In8(kWritePort) & sb::kDspStatusBit) == 0) break;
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
inline void ProgramDma(const dma::ChannelPorts& ch, uint8_t mode, uint16_t address, uint8_t page,
                       uint16_t lastUnit) {
  constexpr uint8_t kMasked = dma::kMaskOn | kChannelBits;
  Out8(ch.mask, kMasked);
  Out8(ch.flipFlop, kMasked);
  Out8(ch.mode, mode);
  Out8(ch.page, page);
  Out8(ch.address, static_cast<uint8_t>(address));
  Out8(ch.address, static_cast<uint8_t>(address >> 8));
  Out8(ch.count, static_cast<uint8_t>(lastUnit));
  Out8(ch.count, static_cast<uint8_t>(lastUnit >> 8));
  Out8(ch.mask, kChannelBits);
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
  DspWrite(sb::kCmdTimeConstant);
  DspWrite(kTimeConstant10989);
  DspWrite(sb::kCmdBlockSize);
  DspWrite(static_cast<uint8_t>(blockLast));
  DspWrite(static_cast<uint8_t>(blockLast >> 8));
  DspWrite(startCommand);
}

// Rate 10989 Hz (high byte first), then 16-bit auto-initialised output in blocks of 2048
// samples (a stereo pair counts as two) with the given mode byte.
inline void StartOutput16(uint8_t mode) {
  DspWrite(sb::kCmdOutputRate);
  DspWrite(static_cast<uint8_t>(kRate10989 >> 8));
  DspWrite(static_cast<uint8_t>(kRate10989));
  DspWrite(sb::kCmdAutoInitOutput16);
  DspWrite(mode);
  DspWrite(static_cast<uint8_t>(kHalfWords - 1));
  DspWrite(static_cast<uint8_t>((kHalfWords - 1) >> 8));
}

// ---- Interrupt 0Fh ----

inline void UnmaskIrq() {
  Out8(pic::kMasterMask, static_cast<uint8_t>(In8(pic::kMasterMask) & ~kIrqMaskBit));
}
inline void MaskIrq() { Out8(pic::kMasterMask, static_cast<uint8_t>(In8(pic::kMasterMask) | kIrqMaskBit)); }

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

inline void EndOfInterrupt() { Out8(pic::kMasterCommand, pic::kEndOfInterrupt); }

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
