// The probe's own DSP and mixer access, with counted polls and a time-out flag, and the
// identification of the card: reset, mixer, version and port-conflict test, resources, the log's
// title and card blocks.
#include "platform/hw/sb.h"
#include "platform/port.h"
#include "platform/runtime/runtime.h"
#include "tools/scanner/probax.h"

namespace probax {
namespace {

namespace rt = platform::runtime;
using platform::In8;
using platform::Out8;

namespace sb = hw::sb;

constexpr uint16_t kLowestCardPort = 0x100, kHighestCardPort = 0xFFF0;  // base + 0Fh stays below 10000h
// A register that keeps what is written to it: a mixer answers there.
constexpr uint8_t kDetectRegister = sb::kMixerVoiceVolume;

// Polls before a DSP access gives up: generous until the version is known, then fitted to the
// DSP's speed.
constexpr uint16_t kPollsBefore4 = 1279, kPollsFrom4 = 255;
// A DSP that keeps answering E3h would otherwise fill the disk.
constexpr uint16_t kMaxCopyrightBytes = 255;
constexpr uint16_t kBlasterBytes = 256;  // the BLASTER text is copied up to this, less one

DOS_STATE bool timedOut = false;
DOS_STATE uint8_t major = 0;
DOS_STATE uint8_t minor = 0;

uint16_t Port(uint16_t offset) { return static_cast<uint16_t>(Settings().basePort + offset); }

void Fail(const char* message) { rt::Write(message); }

// IRQ from the interrupt setup register, 0 when no bit is set.
uint8_t IrqFromSetup(uint8_t v) {
  if (v & 0x08) return 10;
  if (v & 0x04) return 7;
  if (v & 0x02) return 5;
  if (v & 0x01) return 2;
  return 0;
}

// Resources of a DSP 4 card, read from its mixer whether or not a mixer was detected; the I: and
// D: options give way to them.
uint8_t ReadResources() {
  ProbeSettings& s = Settings();
  uint8_t irq = IrqFromSetup(MixerRead(sb::kMixerIrqSetup));
  if (irq == 0) {
    Fail(" ERROR: SoundBlaster IRQ indeterminate");
    return 3;
  }
  s.irq = irq;
  uint8_t dma = MixerRead(sb::kMixerDmaSetup);
  if (dma & 0x08)
    s.dma8 = 3;
  else if (dma & 0x02)
    s.dma8 = 1;
  else if (dma & 0x01)
    s.dma8 = 0;
  else {
    Fail(" ERROR: SoundBlaster DMA8 indeterminate");
    return 3;
  }
  if (dma & 0x80)
    s.dma16 = 7;
  else if (dma & 0x40)
    s.dma16 = 6;
  else if (dma & 0x20)
    s.dma16 = 5;
  else {
    if (s.scanMask & kDspScan) rt::Write(" WARNING: Aliased DMA16, unreliable DSPC scan DMA poll\r\n");
    s.dma16 = s.dma8;
  }
  return 0;
}

void LogBlaster() {
  char blaster[kBlasterBytes];
  if (rt::GetEnv("BLASTER", blaster, sizeof blaster)) LogF("             BLASTER   : %s\n", blaster);
}

// The DSP's identification text after its label: read up to a zero byte or a time-out.
void LogCopyright() {
  DspWrite(sb::kCmdCopyright);
  LogByte(' ');
  for (uint16_t n = 0; n < kMaxCopyrightBytes; ++n) {
    uint8_t b = DspRead();
    if (TimedOut() || b == 0) break;
    LogByte(b);
  }
  LogText("\n\n");
}

}  // namespace

bool TimedOut() { return timedOut; }
void ClearTimeOut() { timedOut = false; }

uint8_t DspRead() {
  timedOut = true;
  uint16_t limit = Settings().pollLimit;
  for (uint16_t i = 0; i < limit; ++i) {
    if (In8(Port(sb::kDspReadStatus)) & sb::kDspStatusBit) {
      timedOut = false;
      return In8(Port(sb::kDspReadData));
    }
  }
  return 0xFF;
}

void DspWrite(uint8_t value) {
  timedOut = true;
  uint16_t limit = Settings().pollLimit;
  for (uint16_t i = 0; i < limit; ++i) {
    if ((In8(Port(sb::kDspWrite)) & sb::kDspStatusBit) == 0) {
      Out8(Port(sb::kDspWrite), value);
      timedOut = false;
      return;
    }
  }
}

bool DspReset() {
  Out8(Port(sb::kDspReset), 1);
  for (uint8_t i = 0; i < 4; ++i) In8(Port(sb::kDspReset));  // the pulse must last a few microseconds
  Out8(Port(sb::kDspReset), 0);
  uint8_t answer = DspRead();
  return !timedOut && answer == sb::kDspReady;
}

uint8_t MixerRead(uint8_t index) {
  timedOut = false;
  Out8(Port(sb::kMixerIndex), index);
  return In8(Port(sb::kMixerData));
}

void MixerWrite(uint8_t index, uint8_t value) {
  timedOut = false;
  Out8(Port(sb::kMixerIndex), index);
  Out8(Port(sb::kMixerData), value);
}

void MixerReset() {
  Out8(Port(sb::kMixerIndex), sb::kMixerReset);
  Out8(Port(sb::kMixerData), 1);
  Out8(Port(sb::kMixerData), 0);
}

bool DetectMixer() {
  uint8_t a = MixerRead(kDetectRegister);
  MixerWrite(kDetectRegister, static_cast<uint8_t>(~a));
  uint8_t b = MixerRead(kDetectRegister);
  MixerWrite(kDetectRegister, a);
  return b != a;
}

uint8_t DspMajor() { return major; }
uint8_t DspMinor() { return minor; }

uint8_t Identify() {
  ProbeSettings& s = Settings();
  // Below 100h lie the system board's own chips (DMA, interrupt controllers, timer, keyboard),
  // and above FFF0h the card's ports would wrap around onto them: no card can be there, and the
  // reset pulse would reprogram them (A:3A makes the timer interrupt faster than it can be served).
  if (s.basePort < kLowestCardPort || s.basePort > kHighestCardPort || !DspReset()) {
    Fail(" ERROR: Invalid port address");
    return 1;
  }
  if (!s.mixerPresent) s.mixerPresent = DetectMixer();

  DspWrite(sb::kCmdVersion);
  major = DspRead();
  minor = DspRead();
  // A second device at the same ports answers on top of the DSP, so a repeated query differs.
  DspWrite(sb::kCmdVersion);
  uint8_t again = DspRead();
  uint8_t againMinor = DspRead();
  if (again != major || againMinor != minor || TimedOut()) {
    Fail(" ERROR: SoundBlaster port address conflicting with another card");
    return 1;
  }

  LogBoxLine();
  LogText("PROBAX V3.10 LOGFILE\n");
  LogBoxLine();
  LogText("\n");

  if (major >= 4) {
    s.pollLimit = kPollsFrom4;
    uint8_t code = ReadResources();
    if (code != 0) return code;
    LogF(
        "SoundBlaster Port      : %04Xh\n             IRQ       : %2d\n             DMA8      :  %d\n"
        "             DMA16     :  %d\n",
        s.basePort, s.irq, s.dma8, s.dma16);
    LogBlaster();
    LogF("             Version   : %2d.%02d\n             Copyright :", major, minor);
    LogCopyright();
  } else {
    s.pollLimit = kPollsBefore4;
    LogF("SoundBlaster Port      : %04Xh\n            *IRQ       : %2d\n            *DMA8      :  %d\n",
         s.basePort, s.irq, s.dma8);
    LogBlaster();
    LogF("             Version   : %2d.%02d\n\n", major, minor);
  }
  return 0;
}

}  // namespace probax
