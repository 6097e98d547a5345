// SDL, loaded when a window, live sound or a conversion of the card's sound first needs it: a run
// that renders to a WAV file or draws on the terminal never loads it, nor the fifty libraries it
// brings (about 9 ms of CPU at every start).
#pragma once
#include <SDL.h>

#include <string>

namespace pc {

#define KIRVEL_SDL_FUNCTIONS(X) \
  X(AudioStreamAvailable)       \
  X(AudioStreamClear)           \
  X(AudioStreamGet)             \
  X(AudioStreamPut)             \
  X(CloseAudioDevice)           \
  X(CreateRenderer)             \
  X(CreateTexture)              \
  X(CreateWindow)               \
  X(DestroyRenderer)            \
  X(DestroyTexture)             \
  X(DestroyWindow)              \
  X(FreeAudioStream)            \
  X(GetCurrentVideoDriver)      \
  X(GetError)                   \
  X(GetRendererOutputSize)      \
  X(InitSubSystem)              \
  X(LockAudioDevice)            \
  X(NewAudioStream)             \
  X(OpenAudioDevice)            \
  X(PauseAudioDevice)           \
  X(PollEvent)                  \
  X(QuitSubSystem)              \
  X(RenderClear)                \
  X(RenderCopy)                 \
  X(RenderPresent)              \
  X(RenderReadPixels)           \
  X(RenderSetLogicalSize)       \
  X(SetHint)                    \
  X(SetRenderDrawColor)         \
  X(StartTextInput)             \
  X(UnlockAudioDevice)          \
  X(UpdateTexture)              \
  X(WaitEventTimeout)

struct SdlLib {
#define KIRVEL_SDL_MEMBER(name) decltype(&::SDL_##name) name = nullptr;
  KIRVEL_SDL_FUNCTIONS(KIRVEL_SDL_MEMBER)
#undef KIRVEL_SDL_MEMBER
};

// Loads the library at the first call; null, with the reason in *why, when it cannot be had.
const SdlLib* LoadSdl(std::string* why);
// The library, once LoadSdl has succeeded.
const SdlLib& Sdl();

}  // namespace pc
