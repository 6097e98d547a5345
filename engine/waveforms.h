// Vibrato and tremolo waveforms: 64 signed entries each, selected by number.
#pragma once
#include <cstdint>

namespace player {

constexpr uint8_t kWaveSine = 0, kWaveRamp = 1, kWaveSquare = 2, kWaveTables = 3;
constexpr uint8_t kWaveLength = 64;

extern int8_t waveforms[kWaveTables][kWaveLength];

// sine: round(127 sin(i pi / 32)), halves away from zero; ramp: 2i - 127;
// square: 127 for the first half, -127 for the second.
void BuildWaveforms();
// Vibrato and tremolo of the module's channels back to the sine.
void ResetWaveforms();

}  // namespace player
