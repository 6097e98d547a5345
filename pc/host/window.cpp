#include "pc/host/window.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/core/cp437.h"
#include "pc/host/sdl_lib.h"

namespace pc {
namespace {

constexpr int kLogicalW = 1280, kLogicalH = 960;  // 4:3; SDL letterboxes it into the window

struct KeyName {
  SDL_Scancode key;
  uint8_t scan;
};
constexpr KeyName kScanCodes[] = {
    {SDL_SCANCODE_ESCAPE, 0x01},     {SDL_SCANCODE_1, 0x02},           {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04},          {SDL_SCANCODE_4, 0x05},           {SDL_SCANCODE_5, 0x06},
    {SDL_SCANCODE_6, 0x07},          {SDL_SCANCODE_7, 0x08},           {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A},          {SDL_SCANCODE_0, 0x0B},           {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D},     {SDL_SCANCODE_BACKSPACE, 0x0E},   {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_Q, 0x10},          {SDL_SCANCODE_W, 0x11},           {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13},          {SDL_SCANCODE_T, 0x14},           {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},          {SDL_SCANCODE_I, 0x17},           {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},          {SDL_SCANCODE_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_RETURN, 0x1C},     {SDL_SCANCODE_KP_ENTER, 0x1C},    {SDL_SCANCODE_A, 0x1E},
    {SDL_SCANCODE_S, 0x1F},          {SDL_SCANCODE_D, 0x20},           {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22},          {SDL_SCANCODE_H, 0x23},           {SDL_SCANCODE_J, 0x24},
    {SDL_SCANCODE_K, 0x25},          {SDL_SCANCODE_L, 0x26},           {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28}, {SDL_SCANCODE_GRAVE, 0x29},       {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_NONUSHASH, 0x2B},  {SDL_SCANCODE_Z, 0x2C},           {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_C, 0x2E},          {SDL_SCANCODE_V, 0x2F},           {SDL_SCANCODE_B, 0x30},
    {SDL_SCANCODE_N, 0x31},          {SDL_SCANCODE_M, 0x32},           {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34},     {SDL_SCANCODE_SLASH, 0x35},       {SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {SDL_SCANCODE_SPACE, 0x39},      {SDL_SCANCODE_F1, 0x3B},          {SDL_SCANCODE_F2, 0x3C},
    {SDL_SCANCODE_F3, 0x3D},         {SDL_SCANCODE_F4, 0x3E},          {SDL_SCANCODE_F5, 0x3F},
    {SDL_SCANCODE_F6, 0x40},         {SDL_SCANCODE_F7, 0x41},          {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43},         {SDL_SCANCODE_F10, 0x44},         {SDL_SCANCODE_HOME, 0x47},
    {SDL_SCANCODE_UP, 0x48},         {SDL_SCANCODE_PAGEUP, 0x49},      {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_LEFT, 0x4B},       {SDL_SCANCODE_RIGHT, 0x4D},       {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_END, 0x4F},        {SDL_SCANCODE_DOWN, 0x50},        {SDL_SCANCODE_PAGEDOWN, 0x51},
    {SDL_SCANCODE_INSERT, 0x52},     {SDL_SCANCODE_DELETE, 0x53},      {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {SDL_SCANCODE_F11, 0x57},        {SDL_SCANCODE_F12, 0x58},
};

// The code page 437 byte that shows `cp`, or 0 when there is none.
uint8_t Cp437Of(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<uint8_t>(cp);
  for (int c = 0x80; c < 0x100; ++c) {
    if (Cp437ToUnicode(static_cast<uint8_t>(c)) == cp) return static_cast<uint8_t>(c);
  }
  return 0;
}

// Keys whose character comes as text input; the others go in at key down.
bool Typed(SDL_Scancode key) {
  return (key >= SDL_SCANCODE_A && key <= SDL_SCANCODE_0) || key == SDL_SCANCODE_SPACE ||
         (key >= SDL_SCANCODE_MINUS && key <= SDL_SCANCODE_SLASH) || key == SDL_SCANCODE_NONUSBACKSLASH ||
         key == SDL_SCANCODE_KP_MULTIPLY || key == SDL_SCANCODE_KP_MINUS || key == SDL_SCANCODE_KP_PLUS;
}

}  // namespace

uint8_t ScanCodeOfSdlKey(int sdlScancode) {
  for (const KeyName& k : kScanCodes) {
    if (k.key == sdlScancode) return k.scan;
  }
  return 0;
}

std::unique_ptr<Window> Window::Open(const std::string& title, std::string* error) {
  if (LoadSdl(error) == nullptr) return nullptr;
  if (Sdl().InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *error = Sdl().GetError();
    return nullptr;
  }
  // Without a display SDL falls back to a driver that shows nothing (and whose keys never come);
  // such a driver is taken only when SDL_VIDEODRIVER asks for it by name.
  const char* driver = Sdl().GetCurrentVideoDriver();
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && (asked == nullptr || *asked == '\0') &&
      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    *error = std::string("no display to open it on (SDL has only its ") + driver + " driver)";
    Sdl().QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  std::unique_ptr<Window> w(new Window());
  w->window_ = Sdl().CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 720,
                                  SDL_WINDOW_RESIZABLE);
  if (w->window_ != nullptr) {
    // No vertical sync: presenting must never hold up the machine, which is paced to the sound.
    w->renderer_ = Sdl().CreateRenderer(w->window_, -1, 0);
    if (w->renderer_ == nullptr) w->renderer_ = Sdl().CreateRenderer(w->window_, -1, SDL_RENDERER_SOFTWARE);
  }
  if (w->renderer_ == nullptr) {
    *error = Sdl().GetError();
    return nullptr;
  }
  Sdl().SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  Sdl().RenderSetLogicalSize(w->renderer_, kLogicalW, kLogicalH);
  Sdl().SetRenderDrawColor(w->renderer_, 0, 0, 0, 255);
  Sdl().StartTextInput();
  return w;
}

Window::~Window() {
  if (texture_ != nullptr) Sdl().DestroyTexture(texture_);
  if (renderer_ != nullptr) Sdl().DestroyRenderer(renderer_);
  if (window_ != nullptr) Sdl().DestroyWindow(window_);
  Sdl().QuitSubSystem(SDL_INIT_VIDEO);
}

void Window::Show(const Frame& frame) {
  if (texture_ == nullptr || textureW_ != frame.width || textureH_ != frame.height) {
    if (texture_ != nullptr) Sdl().DestroyTexture(texture_);
    texture_ = Sdl().CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                   frame.width, frame.height);
    textureW_ = frame.width;
    textureH_ = frame.height;
  }
  if (texture_ == nullptr) return;
  Sdl().UpdateTexture(texture_, nullptr, frame.pixels.data(), frame.width * 4);
  Refresh();
}

void Window::Refresh() {
  needsRefresh_ = false;
  Sdl().RenderClear(renderer_);
  if (texture_ != nullptr) Sdl().RenderCopy(renderer_, texture_, nullptr, nullptr);
  Sdl().RenderPresent(renderer_);
}

void Window::Handle(const SDL_Event& e, Keyboard& keyboard) {
  switch (e.type) {
    case SDL_QUIT:
      closeRequested_ = true;
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) closeRequested_ = true;
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        needsRefresh_ = true;
      }
      break;
    case SDL_KEYDOWN: {
      SDL_Scancode key = e.key.keysym.scancode;
      uint8_t scan = ScanCodeOfSdlKey(key);
      uint16_t mod = e.key.keysym.mod;
      pendingScan_ = 0;
      swallowText_ = false;
      if (scan == 0) break;
      if ((mod & KMOD_CTRL) != 0 && key >= SDL_SCANCODE_A && key <= SDL_SCANCODE_Z) {
        keyboard.Push({scan, static_cast<uint8_t>(key - SDL_SCANCODE_A + 1)});  // Ctrl-A = 01h
        swallowText_ = true;
      } else if ((mod & KMOD_ALT) != 0 && Typed(key)) {
        keyboard.Push({scan, 0});  // Alt combinations have no character
        swallowText_ = true;
      } else if (Typed(key)) {
        pendingScan_ = scan;
      } else {
        uint8_t ascii = 0;
        switch (key) {
          case SDL_SCANCODE_ESCAPE:
            ascii = 0x1B;
            break;
          case SDL_SCANCODE_RETURN:
          case SDL_SCANCODE_KP_ENTER:
            ascii = 0x0D;
            break;
          case SDL_SCANCODE_BACKSPACE:
            ascii = 0x08;
            break;
          case SDL_SCANCODE_TAB:
            ascii = 0x09;
            break;
          default:
            break;  // arrows, function and editing keys: scan code only
        }
        keyboard.Push({scan, ascii});
      }
      break;
    }
    case SDL_TEXTINPUT: {
      if (swallowText_) {
        swallowText_ = false;
        break;
      }
      const auto* s = reinterpret_cast<const uint8_t*>(e.text.text);
      for (size_t i = 0; s[i] != 0;) {
        // One UTF-8 sequence per character.
        char32_t cp = s[i];
        size_t n = cp < 0x80 ? 1 : cp < 0xE0 ? 2 : cp < 0xF0 ? 3 : 4;
        if (n > 1) cp &= 0x3F >> (n - 1);
        for (size_t k = 1; k < n && s[i + k] != 0; ++k) cp = cp << 6 | (s[i + k] & 0x3F);
        i += n;
        uint8_t ch = Cp437Of(cp);
        if (ch != 0) keyboard.Push({pendingScan_, ch});
        pendingScan_ = 0;
      }
      break;
    }
    default:
      break;
  }
}

void Window::Pump(Keyboard& keyboard) {
  SDL_Event e;
  while (Sdl().PollEvent(&e) != 0) Handle(e, keyboard);
}

void Window::WaitAndPump(Keyboard& keyboard, int timeoutMs) {
  SDL_Event e;
  if (Sdl().WaitEventTimeout(&e, timeoutMs) != 0) Handle(e, keyboard);
  Pump(keyboard);
}

bool Window::ReadBack(std::vector<uint32_t>& pixels, int& width, int& height) {
  Sdl().GetRendererOutputSize(renderer_, &width, &height);
  pixels.assign(static_cast<size_t>(width) * height, 0);
  // What a present leaves in the back buffer is undefined: draw the picture again first.
  Sdl().RenderClear(renderer_);
  if (texture_ != nullptr) Sdl().RenderCopy(renderer_, texture_, nullptr, nullptr);
  // Reading back works on the real output, so lift the logical size for the call.
  Sdl().RenderSetLogicalSize(renderer_, 0, 0);
  bool ok = Sdl().RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB888, pixels.data(), width * 4) == 0;
  Sdl().RenderSetLogicalSize(renderer_, kLogicalW, kLogicalH);
  return ok;
}

}  // namespace pc
