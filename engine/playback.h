// Playback control: the block ring for the output rate, the start of playback, the tempo
// arithmetic and the search for the last order of the song.
#pragma once
#include <cstdint>

namespace player {

// Limits `rate` to what the card can play (in place, also in outputRate) and divides the
// DmaBuffer into a ring of equal blocks for it: mixRate, blockLength, blockCount, blockOffset.
// `stereo` is the engine's own copy; it is cleared for a card without stereo.
void SetupBlocks(uint16_t& rate, bool stereo);

// Starts the card on the loaded module: installs the block interrupt, fixes the rate with the
// driver, builds the mixer's tables, resets the song position, renders blocks 1 to blockCount - 1
// and starts the auto-initialised transfer. `stereo` and `sixteen` come back as what is used.
// False with PlayerStatus -8 (no card set up) or -9 (no module loaded).
bool StartPlayback(bool& stereo, bool& sixteen, bool halfRate);

// The song position of a start: order 0, row 0 with a row step due, the header's speed and
// tempo, lastOrder found again, waveforms back to the sine. Channel records stay as they are.
void ResetSongPosition();

// Stores a tempo of 32 or more and recomputes samplesPerTick: a tick lasts 2.5 / tempo seconds.
void SetTempo(uint8_t value);

// Sets lastOrder: with the flag, the entry before the first end marker (255); without it, the
// last entry that names a pattern.
void FindLastOrder(bool stopAtEndMarker);

}  // namespace player
