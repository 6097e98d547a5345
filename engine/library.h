// The player library's start-up and exit procedure: the one place that knows every layer of the
// library (engine, module memory, card driver, EMS). Checked by tests/player_library/memory_test.cpp.
#pragma once

namespace player {

// Start-up, once, after EmsInit and SetCardDefaults: engine start values, PlayerExit as exit
// procedure, the instrument table from DOS. Without DOS memory for it the program ends with
// exit code 1.
void InitPlayerLibrary();
// Exit procedure: stops the card, frees the module and the buffers, restores the IRQ vector.
void PlayerExit();

}  // namespace player
