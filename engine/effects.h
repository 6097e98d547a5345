// The effect commands, A = 1 .. V = 22, each with three handlers found through tables indexed by
// the command number: tick 0 (in the row step, before the cell is applied), second phase (right
// after it) and the other ticks of the row (in the mixer, before the channel's frames).
#pragma once
#include <cstdint>

#include "engine/channel.h"

namespace player {

constexpr uint8_t kCommands = 23;  // 0 (none) .. 22 (V)

constexpr uint8_t Command(char letter) { return static_cast<uint8_t>(letter - 'A' + 1); }

// Tick 0 with the cell's info byte; false when the cell must not be applied now (note delay).
bool TickZeroHandler(ChannelState& ch, uint8_t info);
void SecondPhaseHandler(ChannelState& ch);
void PerTickHandler(ChannelState& ch);

}  // namespace player
