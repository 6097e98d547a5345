// The sequencer: the song clock (ticks and rows), the walk through the order list, the row step
// that reads one pattern row and starts instruments and notes, and the pitch arithmetic shared
// with the effects.
#pragma once
#include <cstdint>

#include "engine/channel.h"

namespace player {

// Scratch of one row step, read and set by the effect handlers. The pattern-delay fields
// (delayInfo, delayOrder, delayRow) live on from the row that holds the delay to its repeats.
struct RowStep {
  bool orderJumpPending;
  uint8_t orderJumpTarget;
  bool breakPending;
  uint8_t breakRow;
  bool loopJumpPending;
  bool globalVolumePending;
  uint8_t pendingGlobalVolume;
  bool keepPosition;     // the note must not restart the sample (tone portamento)
  uint16_t savedPeriod;  // tone portamento: pitch before the cell's note
  uint32_t savedStep;
  bool arpeggioNew;          // the arpeggio cell has a nonzero info
  uint16_t previousCommand;  // the channel's command before this row
  bool repeatingRow;         // a pattern-delay repeat: commands only
  uint8_t cellNote, cellInstrument, cellVolume;
  uint8_t infoBefore;            // the channel's lastInfo before this cell's memory rule
  uint8_t delayInfo;             // lastInfo to restore while a pattern delay repeats its row
  uint8_t delayOrder, delayRow;  // where the row with the pattern delay is
};

extern RowStep rowStep;

constexpr uint8_t kSemitones = 12;
// Periods of octave 4 by semitone, C to B.
constexpr uint16_t kNotePeriods[kSemitones] = {1712, 1616, 1524, 1440, 1356, 1280,
                                               1208, 1140, 1076, 1016, 960,  907};

// Starts a tick; when the row's ticks are used up, a row step (after the pattern delay's repeat).
void NextTick();
// One row step: reads the row at orderIndex and row, runs every played channel's cell, then moves
// the song position (break, order jump, pattern loop or the next row).
void ProcessRow();

// Copies the sample parameters, volume and period limits of the channel's instrument.
void LoadInstrument(ChannelState& ch);
// Period and step of the channel's note; the sample restarts unless keepPosition.
void TriggerNote(ChannelState& ch);
// floor(8363 x 1712 x 65536 / (period x mixRate)): C-4 plays a sample at its C2 rate. 0 for 0.
uint32_t StepFromPeriod(uint16_t period);
// The period of `note` for the channel's instrument, limited to minPeriod..maxPeriod; 0 when
// the channel has no usable instrument.
uint16_t NotePeriod(const ChannelState& ch, uint8_t note);
// A volume from the pattern or an instrument (limited to 63) scaled by the global volume.
uint8_t ScaleVolume(uint8_t volume);

// The note delay's end: the saved cell is applied, the sample starting from sampleOffset.
void ReleaseDelayedNote(ChannelState& ch);

// Order list movement: the next order, or the order at orderIndex, skipping markers; past
// lastOrder the song starts again at order 0 (loopSong) or ends.
void NextOrder();
void CheckOrder();

}  // namespace player
