// The SDL window: the VGA picture scaled into the largest 4:3 area of a resizable window, and the
// window's keys as BIOS key events (scan code and character).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "pc/devices/keyboard.h"
#include "pc/host/screen.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace pc {

class Window {
 public:
  // Opens the window (SDL video must be able to start), or says why it cannot.
  static std::unique_ptr<Window> Open(const std::string& title, std::string* error);
  ~Window();

  // Shows `frame`; a frame of another size replaces the picture's texture.
  void Show(const Frame& frame);
  // Shows the last frame again (after the window was uncovered or resized).
  void Refresh();
  // Handles the events waiting: keys go to `keyboard`, a close request is remembered.
  void Pump(Keyboard& keyboard);
  // Waits up to `timeoutMs` for an event, then handles the events as Pump does.
  void WaitAndPump(Keyboard& keyboard, int timeoutMs);
  bool CloseRequested() const { return closeRequested_; }
  void ClearCloseRequest() { closeRequested_ = false; }
  bool NeedsRefresh() const { return needsRefresh_; }

  // Reads back what the window shows (for tests): 0x00RRGGBB, `width` x `height` of the window.
  bool ReadBack(std::vector<uint32_t>& pixels, int& width, int& height);

 private:
  Window() = default;
  void Handle(const SDL_Event& event, Keyboard& keyboard);

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int textureW_ = 0, textureH_ = 0;
  bool closeRequested_ = false;
  bool needsRefresh_ = false;
  uint8_t pendingScan_ = 0;   // scan code of a key whose character comes as text input
  bool swallowText_ = false;  // the key already went in with its character (Ctrl, Alt)
};

// BIOS scan code (set 1) of the key at SDL scancode `sdlScancode`, 0 for keys without one.
uint8_t ScanCodeOfSdlKey(int sdlScancode);

}  // namespace pc
