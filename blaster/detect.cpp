#include "blaster/detect.h"

#include "blaster/config.h"
#include "blaster/dsp.h"
#include "blaster/transfer.h"
#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/hw/dma.h"
#include "platform/hw/pic.h"
#include "platform/interrupt.h"
#include "platform/port.h"
#include "platform/runtime/console.h"

namespace blaster {

namespace rt = platform::runtime;
using platform::In8;
using platform::Out8;

namespace {

namespace dma = hw::dma;
namespace pic = hw::pic;

constexpr uint8_t kIrq5And7 = pic::MaskBit(5) | pic::MaskBit(7);
constexpr uint16_t kTestRate = 10000;

void Probe(uint8_t irq) {
  irqSeen = irq;
  Out8(pic::kMasterCommand, pic::kEndOfInterrupt);
  In8(static_cast<uint16_t>(cardConfig.basePort + sb::kDspReadStatus));
}
void ProbeIrq2() { Probe(2); }
void ProbeIrq5() { Probe(5); }
void ProbeIrq7() { Probe(7); }

struct ProbeLine {
  uint8_t irq;
  platform::Handler handler;
};
constexpr ProbeLine kProbes[3] = {{2, ProbeIrq2}, {5, ProbeIrq5}, {7, ProbeIrq7}};

struct TypeOfVersion {
  uint8_t cardType;
  bool canStereo, can16Bit;
  uint16_t maxMonoRate, maxStereoRate;
};
// By DSP major version 1 to 4.
constexpr TypeOfVersion kTypeOfVersion[4] = {
    {sb::kTypeSb1, false, false, 22050, 0},
    {sb::kTypeSb2, false, false, 44100, 0},
    {sb::kTypeSbPro, true, false, 44100, 22700},
    {sb::kTypeSb16, true, true, 45454, 45454},
};

void Line(bool verbose, const char* text) {
  if (verbose) rt::WriteLn(text);
}

}  // namespace

void StartTestTransfer(platform::FarPtr buffer, uint16_t length) {
  uint16_t n = static_cast<uint16_t>(length - 1);
  ProgramDma(platform::FarPtr(buffer.segment, 0), length, false);
  if (cardConfig.dspMajor == 1) {
    WriteDsp(sb::kCmdSingleCycle);
  } else {
    WriteDsp(sb::kCmdBlockSize);
  }
  WriteDsp(static_cast<uint8_t>(n));
  WriteDsp(static_cast<uint8_t>(n >> 8));
  if (cardConfig.dspMajor != 1) WriteDsp(sb::kCmdHighSpeedSingle);
}

bool LocateDmaIrq(bool verbose) {
  CardConfig& c = cardConfig;
  Out8(dma::kAllMask1, 0xFF);
  platform::EnableInterrupts();
  if (c.dmaKnown) return true;
  if (verbose) {
    rt::Write("\r\n Now locating DMA-channel and IRQ :\r\n");
    rt::WriteLn();
  }
  if (!c.baseKnown) return false;

  platform::FarPtr saved[3];
  for (uint8_t i = 0; i < 3; ++i) {
    saved[i] = dos::GetVector(pic::IrqVector(kProbes[i].irq));
    dos::SetVector(pic::IrqVector(kProbes[i].irq), platform::HandlerAddress(kProbes[i].handler));
  }
  Out8(pic::kMasterMask, static_cast<uint8_t>(In8(pic::kMasterMask) & ~kIrq5And7));

  uint8_t channel = 0;
  while (channel < 4 && !c.dmaKnown) {
    if (verbose) {
      rt::Write(" Trying Channel ");
      rt::WriteUInt(channel);
      rt::Write(" .... ");
    }
    irqSeen = 0;
    c.dma8 = channel;
    uint16_t rate = kTestRate;
    Out8(dma::kSingleMask1, channel);
    StopCard();
    SpeakerOff();
    PrepareCard(rate, false, false);
    StartTestTransfer(platform::FarPtr(0, 0), 1);
    platform::DelayMs(10);
    c.dmaKnown = irqSeen != 0;
    if (!c.dmaKnown) {
      ++channel;
      if (channel == 2) channel = 3;
      if (verbose) rt::Write("not ");
    }
    if (verbose) {
      rt::Write("sucessful");
      if (c.dmaKnown) {
        rt::Write(" with Interrupt ");
        rt::WriteUInt(pic::IrqVector(irqSeen));
        rt::Write(" - IRQ ");
        rt::WriteUInt(irqSeen);
      }
      rt::WriteLn();
    }
  }

  Out8(pic::kMasterMask, static_cast<uint8_t>(In8(pic::kMasterMask) | kIrq5And7));
  for (uint8_t i = 0; i < 3; ++i) dos::SetVector(pic::IrqVector(kProbes[i].irq), saved[i]);
  if (!c.dmaKnown) return false;
  c.irq = irqSeen;
  ResetDsp(c.basePort);
  return true;
}

bool DetectCard(bool verbose) {
  CardConfig& c = cardConfig;
  c.cardType = sb::kTypeNone;
  c.baseKnown = c.dmaKnown = false;
  c.canStereo = c.can16Bit = false;
  c.stereoOn = c.use16Bit = false;
  if (!LocateDsp(verbose)) {
    Line(verbose, " Can't locate DSP-addresse ! ");
    return false;
  }
  ReadDspVersion();
  if (c.dspMajor < 1 || c.dspMajor > 4) {
    Line(verbose, " Sorry, unknown DSP chip version on this base address detected.");
    c.cardType = sb::kTypeNone;
    return false;
  }
  // The tests that follow act as on the simplest card.
  c.cardType = sb::kTypeSb1;
  c.canStereo = c.can16Bit = false;
  c.maxMonoRate = 22050;
  c.maxStereoRate = 0;
  StopCard();
  if (!LocateDmaIrq(verbose)) {
    Line(verbose, " Can't locate DMA-channel and IRQ ! ");
    c.cardType = sb::kTypeNone;
    return false;
  }
  ResetDsp(c.basePort);
  const TypeOfVersion& t = kTypeOfVersion[c.dspMajor - 1];
  c.cardType = t.cardType;
  c.canStereo = t.canStereo;
  c.can16Bit = t.can16Bit;
  c.maxMonoRate = t.maxMonoRate;
  c.maxStereoRate = t.maxStereoRate;
  return true;
}

}  // namespace blaster
