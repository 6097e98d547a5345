#include "blaster/dsp.h"

#include "blaster/config.h"
#include "platform/cpu.h"
#include "platform/port.h"
#include "platform/runtime/console.h"

namespace blaster {

namespace rt = platform::runtime;
using platform::In8;
using platform::Out8;

namespace {

constexpr uint16_t kMaxPolls = 65535;
constexpr uint8_t kResetAttempts = 200;

uint16_t Port(uint16_t offset) { return static_cast<uint16_t>(cardConfig.basePort + offset); }

bool HasMixer() { return sb::HasMixer(cardConfig.cardType); }

}  // namespace

bool ResetDsp(uint16_t port) {
  Out8(static_cast<uint16_t>(port + sb::kDspReset), 1);
  for (int i = 0; i < 4; ++i) In8(static_cast<uint16_t>(port + sb::kDspReset));  // a few microseconds
  Out8(static_cast<uint16_t>(port + sb::kDspReset), 0);
  for (uint8_t attempt = 0; attempt < kResetAttempts; ++attempt) {
    uint16_t polls = 0;
    while ((In8(static_cast<uint16_t>(port + sb::kDspReadStatus)) & sb::kDspStatusBit) == 0) {
      if (++polls == kMaxPolls) return false;
    }
    if (In8(static_cast<uint16_t>(port + sb::kDspReadData)) == sb::kDspReady) return true;
  }
  return false;
}

void WriteDsp(uint8_t value) {
  for (uint16_t polls = 0; polls < kMaxPolls; ++polls) {
    if ((In8(Port(sb::kDspWrite)) & sb::kDspStatusBit) == 0) {
      Out8(Port(sb::kDspWrite), value);
      return;
    }
  }
}

uint8_t ReadDsp() {
  uint8_t status = 0;
  for (uint16_t polls = 0; polls < kMaxPolls; ++polls) {
    status = In8(Port(sb::kDspReadStatus));
    if ((status & sb::kDspStatusBit) != 0) return In8(Port(sb::kDspReadData));
  }
  return status;
}

void SpeakerOn() {
  WriteDsp(sb::kCmdSpeakerOn);
  platform::DelayMs(110);
}

void SpeakerOff() {
  WriteDsp(sb::kCmdSpeakerOff);
  platform::DelayMs(220);
}

void WriteMixer(uint8_t index, uint8_t value) {
  if (!HasMixer()) return;
  Out8(Port(sb::kMixerIndex), index);
  In8(Port(sb::kMixerData));
  Out8(Port(sb::kMixerData), value);
}

uint8_t ReadMixer(uint8_t index) {
  if (!HasMixer()) return 0;
  Out8(Port(sb::kMixerIndex), index);
  return In8(Port(sb::kMixerData));
}

void ReadDspVersion() {
  WriteDsp(sb::kCmdVersion);
  cardConfig.dspMajor = ReadDsp();
  cardConfig.dspMinor = ReadDsp();
}

void HexWord(uint16_t value, char text[5]) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 3; i >= 0; --i) {
    text[i] = kDigits[value & 15];
    value = static_cast<uint16_t>(value >> 4);
  }
  text[4] = '\0';
}

bool LocateDsp(bool verbose) {
  CardConfig& c = cardConfig;
  if (c.baseKnown) return true;
  if (verbose) {
    rt::Write(" Now locating DSP-Adresse :\r\n");
    rt::WriteLn();
  }
  uint16_t port = 0x210;
  while (!c.baseKnown && port < 0x290) {
    if (verbose) {
      char hex[5];
      HexWord(port, hex);
      rt::Write(" Trying ");
      rt::Write(hex);
      rt::Write(" .... ");
    }
    c.baseKnown = ResetDsp(port);
    if (!c.baseKnown) {
      port = static_cast<uint16_t>(port + 0x10);
      if (verbose) rt::Write("not ");
    }
    if (verbose) {
      rt::Write("succesfull ");
      rt::WriteLn();
    }
  }
  if (!c.baseKnown) return false;
  c.basePort = port;
  return true;
}

}  // namespace blaster
