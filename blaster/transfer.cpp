#include "blaster/transfer.h"

#include "blaster/config.h"
#include "blaster/dsp.h"
#include "platform/dos.h"
#include "platform/hw/dma.h"
#include "platform/hw/pic.h"
#include "platform/port.h"
#include "platform/program.h"

namespace blaster {

using platform::In8;
using platform::Out8;
namespace dma = hw::dma;
namespace pic = hw::pic;

DOS_STATE uint8_t irqSeen = 0;
DOS_STATE platform::FarPtr savedVector{};

namespace {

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

// The 16-bit controller's channel index k = dma16 - 4 (its channel is k + 4).
uint8_t Channel16() { return static_cast<uint8_t>(cardConfig.dma16 - 4); }

}  // namespace

void PrepareCard(uint16_t& rate, bool stereo, bool sixteen) {
  CardConfig& c = cardConfig;
  In8(Port(sb::kDspReadStatus));
  In8(Port(sb::kDspAck16));
  StopCard();
  ClampRate(rate, stereo);
  // A 16-bit transfer needs a 16-bit channel; without one (BLASTER without a valid H) the
  // transfer stays 8-bit rather than programming a controller port that does not exist.
  c.use16Bit = c.cardType == sb::kTypeSb16 && sixteen && c.dma16 >= 5 && c.dma16 <= 7;
  c.stereoOn = stereo;
  // A card type without rate limits clamps to 0; the time constant below divides by the rate.
  if (rate == 0) rate = kMinRate;

  uint8_t timeConstant;
  if (c.cardType == sb::kTypeSb16 || !stereo) {
    uint32_t q = kMicroseconds / rate;
    timeConstant = static_cast<uint8_t>(256 - q);
    rate = static_cast<uint16_t>(kMicroseconds / (256 - timeConstant));
  } else {
    uint32_t q = kMicroseconds / (2u * rate);
    timeConstant = static_cast<uint8_t>(256 - q);
    rate = static_cast<uint16_t>(kMicroseconds / (256 - timeConstant) / 2);
  }

  ResetDsp(c.basePort);
  if (c.cardType < sb::kTypeSb16) {
    WriteDsp(sb::kCmdTimeConstant);
    WriteDsp(timeConstant);
  } else {
    WriteDsp(sb::kCmdOutputRate);
    WriteDsp(static_cast<uint8_t>(rate >> 8));
    WriteDsp(static_cast<uint8_t>(rate));
  }
  if (stereo && c.cardType != sb::kTypeSb16) {
    WriteMixer(sb::kMixerOutput, static_cast<uint8_t>(ReadMixer(sb::kMixerOutput) | sb::kMixerStereo));
  }
  if (sb::HasOutputFilter(c.cardType)) {
    WriteMixer(sb::kMixerOutput, static_cast<uint8_t>(ReadMixer(sb::kMixerOutput) | sb::kMixerFilterOff));
  }
  SpeakerOn();
}

void ProgramDma(platform::FarPtr buffer, uint16_t length, bool autoInit) {
  const CardConfig& c = cardConfig;
  uint32_t linear = static_cast<uint32_t>(buffer.segment) << 4;
  uint16_t count = static_cast<uint16_t>(length - 1);
  if (c.use16Bit) {
    uint8_t k = Channel16();
    Out8(dma::kSingleMask2, static_cast<uint8_t>(k | dma::kMaskOn));
    Out8(dma::kFlipFlop2, 0);
    Out8(dma::kMode2, dma::OutputMode(k, autoInit));
    WriteWord(dma::AddressPort16(k + 4u), static_cast<uint16_t>(linear >> 1));
    Out8(dma::kPagePort[c.dma16], static_cast<uint8_t>((linear >> 16) & 0x0E));
    WriteWord(dma::CountPort16(k + 4u), count);
    Out8(dma::kSingleMask2, k);
    return;
  }
  uint8_t ch = c.dma8;
  if (c.stereoOn && c.cardType < sb::kTypeSb16) {
    // One silent byte by direct output first, so that the first DMA byte goes to the left side.
    WriteDsp(sb::kCmdDirectOut);
    WriteDsp(0x80);
  }
  Out8(dma::kSingleMask1, static_cast<uint8_t>(ch | dma::kMaskOn));
  Out8(dma::kFlipFlop1, 0);
  Out8(dma::kMode1, dma::OutputMode(ch, autoInit));
  WriteWord(dma::AddressPort8(ch), static_cast<uint16_t>(linear));
  Out8(dma::kPagePort[ch & 7], static_cast<uint8_t>((linear >> 16) & 0x0F));
  WriteWord(dma::CountPort8(ch), count);
  Out8(dma::kSingleMask1, ch);
}

void StartAutoInit(uint16_t length) {
  const CardConfig& c = cardConfig;
  uint16_t n = static_cast<uint16_t>(length - 1);
  if (c.cardType == sb::kTypeSb16) {
    WriteDsp(c.use16Bit ? sb::kCmdAutoInitOutput16 : sb::kCmdAutoInitOutput8);
    WriteDsp(static_cast<uint8_t>((c.stereoOn ? sb::kModeStereo : 0) | (c.signedData ? sb::kModeSigned : 0)));
    WriteDsp(static_cast<uint8_t>(n));
    WriteDsp(static_cast<uint8_t>(n >> 8));
  } else if (c.cardType == sb::kTypeSb1) {
    // DSP 1.xx knows neither 48h nor 1Ch: every block is a single-cycle transfer of its own.
    StartNextBlock(length);
  } else {
    WriteDsp(sb::kCmdBlockSize);
    WriteDsp(static_cast<uint8_t>(n));
    WriteDsp(static_cast<uint8_t>(n >> 8));
    WriteDsp(sb::kCmdHighSpeedAutoInit);
  }
}

void StartNextBlock(uint16_t length) {
  uint16_t n = static_cast<uint16_t>(length - 1);
  WriteDsp(sb::kCmdSingleCycle);
  WriteDsp(static_cast<uint8_t>(n));
  WriteDsp(static_cast<uint8_t>(n >> 8));
}

uint16_t DmaCount() {
  const CardConfig& c = cardConfig;
  if (c.use16Bit) {
    Out8(dma::kFlipFlop2, 0);
    return ReadWord(dma::CountPort16(Channel16() + 4u));
  }
  Out8(dma::kFlipFlop1, 0);
  return ReadWord(dma::CountPort8(c.dma8));
}

void InstallIrqHandler(platform::Handler handler) {
  const CardConfig& c = cardConfig;
  irqSeen = 0;
  savedVector = dos::GetVector(pic::IrqVector(c.irq));
  if (handler == nullptr) handler = DefaultIrqHandler;
  dos::SetVector(pic::IrqVector(c.irq), platform::HandlerAddress(handler));
  uint8_t bit = static_cast<uint8_t>(1u << (c.irq & 15));
  Out8(pic::kMasterMask, static_cast<uint8_t>(In8(pic::kMasterMask) & ~(bit | pic::kCascadeBit)));
  // IRQ 8-15 arrive through the slave controller: unmask the line there too, or it never comes.
  if (c.irq >= 8) {
    Out8(pic::kSlaveMask, static_cast<uint8_t>(In8(pic::kSlaveMask) & ~(1u << (c.irq - 8))));
  }
}

void RestoreIrqHandler() {
  const CardConfig& c = cardConfig;
  uint8_t bit = static_cast<uint8_t>((1u << (c.irq & 15)) & ~pic::kCascadeBit);
  Out8(pic::kMasterMask, static_cast<uint8_t>(In8(pic::kMasterMask) | bit));
  if (c.irq >= 8) {
    Out8(pic::kSlaveMask, static_cast<uint8_t>(In8(pic::kSlaveMask) | (1u << (c.irq - 8))));
  }
  // Before any InstallIrqHandler nothing was saved: writing it back would point the IRQ's vector
  // at 0000:0000.
  if (!savedVector.IsNull()) dos::SetVector(pic::IrqVector(c.irq), savedVector);
}

void DefaultIrqHandler() {
  irqSeen = 1;
  Out8(pic::kMasterCommand, pic::kEndOfInterrupt);
  In8(Port(sb::kDspReadStatus));
}

void StopCard() {
  constexpr uint8_t kStop[] = {sb::kCmdPause8, sb::kCmdExitAutoInit16, sb::kCmdPause8,
                               sb::kCmdPause8, sb::kCmdExitAutoInit8,  sb::kCmdPause8};
  for (uint8_t command : kStop) WriteDsp(command);
  ResetDsp(cardConfig.basePort);
  Out8(dma::kSingleMask1, cardConfig.dma8);
}

}  // namespace blaster
