#include "blaster/transfer.h"

#include "blaster/config.h"
#include "blaster/dsp.h"
#include "platform/dos.h"
#include "platform/port.h"
#include "platform/program.h"

namespace blaster {

using platform::In8;
using platform::Out8;

DOS_STATE uint8_t irqSeen = 0;
DOS_STATE platform::FarPtr savedVector{};

namespace {

// 8259 ports.
constexpr uint16_t kPic1Command = 0x20, kPic1Mask = 0x21, kPic2Mask = 0xA1;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint8_t kCascadeBit = 0x04;

// 8237 ports of the first controller (channels 0-3) and the second (4-7).
constexpr uint16_t kDma1Mask = 0x0A, kDma1Mode = 0x0B, kDma1FlipFlop = 0x0C;
constexpr uint16_t kDma2Mask = 0xD4, kDma2Mode = 0xD6, kDma2FlipFlop = 0xD8;
constexpr uint8_t kMaskChannel = 0x04;
constexpr uint8_t kPagePort[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};

constexpr uint32_t kMicroseconds = 1000000;
constexpr uint16_t kMinRate = 4000;

uint16_t Port(uint16_t offset) { return static_cast<uint16_t>(cardConfig.basePort + offset); }

void WriteWord(uint16_t port, uint16_t value) {
  Out8(port, static_cast<uint8_t>(value));
  Out8(port, static_cast<uint8_t>(value >> 8));
}

uint16_t ReadWord(uint16_t port) {
  uint16_t low = In8(port);
  return static_cast<uint16_t>(low | (In8(port) << 8));
}

// The 16-bit controller's channel index k = dma16 - 4.
uint8_t Channel16() { return static_cast<uint8_t>(cardConfig.dma16 - 4); }

}  // namespace

void PrepareCard(uint16_t& rate, bool stereo, bool sixteen) {
  CardConfig& c = cardConfig;
  In8(Port(kDspReadStatus));
  In8(Port(kDspAck16));
  StopCard();
  ClampRate(rate, stereo);
  // A 16-bit transfer needs a 16-bit channel; without one (BLASTER without a valid H) the
  // transfer stays 8-bit rather than programming a controller port that does not exist.
  c.use16Bit = c.cardType == kTypeSb16 && sixteen && c.dma16 >= 5 && c.dma16 <= 7;
  c.stereoOn = stereo;
  // A card type without rate limits clamps to 0; the time constant below divides by the rate.
  if (rate == 0) rate = kMinRate;

  uint8_t timeConstant;
  if (c.cardType == kTypeSb16 || !stereo) {
    uint32_t q = kMicroseconds / rate;
    timeConstant = static_cast<uint8_t>(256 - q);
    rate = static_cast<uint16_t>(kMicroseconds / (256 - timeConstant));
  } else {
    uint32_t q = kMicroseconds / (2u * rate);
    timeConstant = static_cast<uint8_t>(256 - q);
    rate = static_cast<uint16_t>(kMicroseconds / (256 - timeConstant) / 2);
  }

  ResetDsp(c.basePort);
  if (c.cardType < kTypeSb16) {
    WriteDsp(kCmdTimeConstant);
    WriteDsp(timeConstant);
  } else {
    WriteDsp(kCmdOutputRate);
    WriteDsp(static_cast<uint8_t>(rate >> 8));
    WriteDsp(static_cast<uint8_t>(rate));
  }
  if (stereo && c.cardType != kTypeSb16) {
    WriteMixer(kMixerOutput, static_cast<uint8_t>(ReadMixer(kMixerOutput) | kMixerStereo));
  }
  if (c.cardType == 2 || c.cardType == 4 || c.cardType == 5) {
    WriteMixer(kMixerOutput, static_cast<uint8_t>(ReadMixer(kMixerOutput) | kMixerFilterOff));
  }
  SpeakerOn();
}

void ProgramDma(platform::FarPtr buffer, uint16_t length, bool autoInit) {
  const CardConfig& c = cardConfig;
  uint32_t linear = static_cast<uint32_t>(buffer.segment) << 4;
  uint16_t count = static_cast<uint16_t>(length - 1);
  if (c.use16Bit) {
    uint8_t k = Channel16();
    Out8(kDma2Mask, static_cast<uint8_t>(k | kMaskChannel));
    Out8(kDma2FlipFlop, 0);
    Out8(kDma2Mode, DmaMode(k, autoInit));
    WriteWord(static_cast<uint16_t>(0xC0 + 4 * k), static_cast<uint16_t>(linear >> 1));
    Out8(kPagePort[c.dma16], static_cast<uint8_t>((linear >> 16) & 0x0E));
    WriteWord(static_cast<uint16_t>(0xC2 + 4 * k), count);
    Out8(kDma2Mask, k);
    return;
  }
  uint8_t ch = c.dma8;
  if (c.stereoOn && c.cardType < kTypeSb16) {
    // One silent byte by direct output first, so that the first DMA byte goes to the left side.
    WriteDsp(kCmdDirectOut);
    WriteDsp(0x80);
  }
  Out8(kDma1Mask, static_cast<uint8_t>(ch | kMaskChannel));
  Out8(kDma1FlipFlop, 0);
  Out8(kDma1Mode, DmaMode(ch, autoInit));
  WriteWord(static_cast<uint16_t>(2 * ch), static_cast<uint16_t>(linear));
  Out8(kPagePort[ch & 7], static_cast<uint8_t>((linear >> 16) & 0x0F));
  WriteWord(static_cast<uint16_t>(2 * ch + 1), count);
  Out8(kDma1Mask, ch);
}

void StartAutoInit(uint16_t length) {
  const CardConfig& c = cardConfig;
  uint16_t n = static_cast<uint16_t>(length - 1);
  if (c.cardType == kTypeSb16) {
    WriteDsp(c.use16Bit ? kCmd16BitAutoInit : kCmd8BitAutoInit16);
    WriteDsp(static_cast<uint8_t>((c.stereoOn ? 0x20 : 0) | (c.signedData ? 0x10 : 0)));
    WriteDsp(static_cast<uint8_t>(n));
    WriteDsp(static_cast<uint8_t>(n >> 8));
  } else if (c.cardType == kTypeSb1) {
    // DSP 1.xx knows neither 48h nor 1Ch: every block is a single-cycle transfer of its own.
    StartNextBlock(length);
  } else {
    WriteDsp(kCmdBlockSize);
    WriteDsp(static_cast<uint8_t>(n));
    WriteDsp(static_cast<uint8_t>(n >> 8));
    WriteDsp(kCmdHighSpeedAutoInit);
  }
}

void StartNextBlock(uint16_t length) {
  uint16_t n = static_cast<uint16_t>(length - 1);
  WriteDsp(kCmdSingleCycle);
  WriteDsp(static_cast<uint8_t>(n));
  WriteDsp(static_cast<uint8_t>(n >> 8));
}

uint16_t DmaCount() {
  const CardConfig& c = cardConfig;
  if (c.use16Bit) {
    Out8(kDma2FlipFlop, 0);
    return ReadWord(static_cast<uint16_t>(0xC2 + 4 * Channel16()));
  }
  Out8(kDma1FlipFlop, 0);
  return ReadWord(static_cast<uint16_t>(2 * c.dma8 + 1));
}

void InstallIrqHandler(platform::Handler handler) {
  const CardConfig& c = cardConfig;
  irqSeen = 0;
  savedVector = dos::GetVector(IrqVector(c.irq));
  if (handler == nullptr) handler = DefaultIrqHandler;
  dos::SetVector(IrqVector(c.irq), platform::HandlerAddress(handler));
  uint8_t bit = static_cast<uint8_t>(1u << (c.irq & 15));
  Out8(kPic1Mask, static_cast<uint8_t>(In8(kPic1Mask) & ~(bit | kCascadeBit)));
  // IRQ 8-15 arrive through the slave controller: unmask the line there too, or it never comes.
  if (c.irq >= 8) {
    Out8(kPic2Mask, static_cast<uint8_t>(In8(kPic2Mask) & ~(1u << (c.irq - 8))));
  }
}

void RestoreIrqHandler() {
  const CardConfig& c = cardConfig;
  uint8_t bit = static_cast<uint8_t>((1u << (c.irq & 15)) & ~kCascadeBit);
  Out8(kPic1Mask, static_cast<uint8_t>(In8(kPic1Mask) | bit));
  if (c.irq >= 8) {
    Out8(kPic2Mask, static_cast<uint8_t>(In8(kPic2Mask) | (1u << (c.irq - 8))));
  }
  // Before any InstallIrqHandler nothing was saved: writing it back would point the IRQ's vector
  // at 0000:0000.
  if (!savedVector.IsNull()) dos::SetVector(IrqVector(c.irq), savedVector);
}

void DefaultIrqHandler() {
  irqSeen = 1;
  Out8(kPic1Command, kEndOfInterrupt);
  In8(Port(kDspReadStatus));
}

void StopCard() {
  constexpr uint8_t kStop[] = {kCmdHalt8, kCmdExitAutoInit16, kCmdHalt8,
                               kCmdHalt8, kCmdExitAutoInit8,  kCmdHalt8};
  for (uint8_t command : kStop) WriteDsp(command);
  ResetDsp(cardConfig.basePort);
  Out8(kDma1Mask, cardConfig.dma8);
}

}  // namespace blaster
