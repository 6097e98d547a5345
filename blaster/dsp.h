// The handshakes with the card's DSP and mixer, the DSP version query and the base-port search.
// Every wait on a status bit is a counted loop of at most 65535 reads.
#pragma once
#include <cstdint>

namespace blaster {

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
