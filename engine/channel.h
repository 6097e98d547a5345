// The per-channel playback and mixing record shared by the reader, the sequencer, the effects,
// the mixer and the oscilloscope.
#pragma once
#include <cstdint>

#include "module/module.h"  // kMaxChannels, the channel kinds

namespace player {

// Fields in this order; all zero at program start. The reader sets `playing` (from the channel's
// enable flag) and `kind`; from then on `playing` means the mixer renders the channel: a note sets
// it, a note cut and the end of a sample without loop clear it.
struct ChannelState {
  bool playing;
  uint8_t kind;
  uint16_t instrumentSegment;  // segment of the channel's instrument record
  uint16_t sampleSegment;      // DOS segment of the data, or F000h + first EMS page
  uint8_t instrument;          // 1..100, 0 = none
  uint8_t note;                // octave in bits 4-7, semitone in bits 0-3
  uint8_t volume;              // 0..63 (64 through a note delay), scaled by the global volume
  bool looped;
  uint16_t sampleOffset;  // start of the next note, bytes (O command)
  uint16_t loopStart;
  uint16_t sampleEnd;  // loop end when looped, else the sample length
  uint32_t position;   // 16.16 fixed point, byte index in the upper half
  uint32_t step;       // 16.16 increment per rendered frame
  uint16_t period;
  uint16_t minPeriod, maxPeriod;
  uint16_t command;                   // effect command 0..22 (A = 1)
  uint16_t mode;                      // sub-mode chosen at tick 0
  uint8_t lastInfo;                   // effect memory
  bool continuing;                    // this row continues vibrato, arpeggio or tremolo
  uint16_t vibratoWave, tremoloWave;  // number of the waveform table in use (waveforms.h)
  uint8_t wavePosition;               // 0..63, shared by vibrato and tremolo
  uint8_t vibratoInfo;                // speed in bits 4-7, depth in bits 0-3
  uint8_t portaSpeed;
  uint16_t vibratoBase;
  uint8_t tremoloBase;
  uint16_t portaTarget;
  uint8_t arpeggioIndex;
  uint8_t arpeggioNote1, arpeggioNote2;
  uint32_t arpeggioStep0, arpeggioStep1, arpeggioStep2;
  uint8_t retrigCount;
  uint8_t delayedNote, delayedInstrument, delayedVolume;
  uint8_t countdown;  // ticks left of a note cut or note delay
};

extern ChannelState channels[kMaxChannels];

}  // namespace player
