// The handshakes with the card's DSP and mixer, the DSP version query and the base-port search.
// Every wait on a status bit is a counted loop of at most 65535 reads.
#pragma once
#include <cstdint>

namespace blaster {

// Card ports, offsets from the base port.
constexpr uint16_t kMixerIndex = 0x04;
constexpr uint16_t kMixerData = 0x05;
constexpr uint16_t kDspReset = 0x06;
constexpr uint16_t kDspReadData = 0x0A;
constexpr uint16_t kDspWrite = 0x0C;       // command or argument; read: bit 7 busy
constexpr uint16_t kDspReadStatus = 0x0E;  // bit 7 data waiting; read acknowledges 8-bit IRQ
constexpr uint16_t kDspAck16 = 0x0F;       // read acknowledges 16-bit IRQ

constexpr uint8_t kDspReady = 0xAA;

// DSP commands the driver sends.
constexpr uint8_t kCmdDirectOut = 0x10;
constexpr uint8_t kCmdSingleCycle = 0x14;
constexpr uint8_t kCmdAutoInit = 0x1C;
constexpr uint8_t kCmdTimeConstant = 0x40;
constexpr uint8_t kCmdOutputRate = 0x41;
constexpr uint8_t kCmdBlockSize = 0x48;
constexpr uint8_t kCmdHighSpeedAutoInit = 0x90;
constexpr uint8_t kCmdHighSpeedSingle = 0x91;
constexpr uint8_t kCmd16BitAutoInit = 0xB6;
constexpr uint8_t kCmd8BitAutoInit16 = 0xC6;
constexpr uint8_t kCmdHalt8 = 0xD0;
constexpr uint8_t kCmdSpeakerOn = 0xD1;
constexpr uint8_t kCmdSpeakerOff = 0xD3;
constexpr uint8_t kCmdExitAutoInit16 = 0xD9;
constexpr uint8_t kCmdExitAutoInit8 = 0xDA;
constexpr uint8_t kCmdVersion = 0xE1;

// Mixer register 0Eh of the Pro family: bit 1 stereo, bit 5 output filter off.
constexpr uint8_t kMixerOutput = 0x0E;
constexpr uint8_t kMixerStereo = 0x02;
constexpr uint8_t kMixerFilterOff = 0x20;

// The reset handshake on `port` (not basePort, so that detection can try ports): true when the
// DSP answered AAh.
bool ResetDsp(uint16_t port);
void WriteDsp(uint8_t value);  // dropped when the DSP stays busy
uint8_t ReadDsp();             // the last status byte read when no data comes
void SpeakerOn();              // and 110 ms
void SpeakerOff();             // and 220 ms
// Types 1 and 3 have no mixer: both do nothing there (ReadMixer answers 0).
void WriteMixer(uint8_t index, uint8_t value);
uint8_t ReadMixer(uint8_t index);
void ReadDspVersion();  // into dspMajor, dspMinor
// Four upper-case hexadecimal digits and a NUL: 220h gives "0220".
void HexWord(uint16_t value, char text[5]);
// Tries 210h to 280h until a DSP answers; prints its progress when verbose. Returns at once when
// baseKnown.
bool LocateDsp(bool verbose);

}  // namespace blaster
