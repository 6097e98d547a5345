// The two players' front-end modes, entered once playback runs and left when the user ends them.
#pragma once

namespace player {

// VELDRA: the block length, the prompts, one key, the oscilloscope until the next key, text mode.
void ScopeMode(bool stereo);

// MORELLA: the command interpreter named by COMSPEC, started with an empty command tail and the
// system's own interrupt vectors, while the music goes on in the card's interrupt; then the
// "DOSerror :" line with the start's DOS error code (0 when it started).
void ShellMode(bool stereo);

}  // namespace player
