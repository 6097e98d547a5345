#include "pc/host/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/host/test_frame.h"

namespace kirvel::test {
namespace {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::string error;
    window_ = pc::Window::Open("KIRVEL TEST", &error);
    ASSERT_TRUE(window_) << error;
  }
  void TearDown() override {
    window_.reset();
    unsetenv("SDL_VIDEODRIVER");
  }
  std::unique_ptr<pc::Window> window_;
};

// Without a display SDL would open its offscreen driver's window, which nobody sees: that is
// refused unless SDL_VIDEODRIVER names the driver (as the tests above do).
TEST(WindowWithoutDisplay, IsRefusedRatherThanOpenedOffscreen) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string keptDisplay = display != nullptr ? display : "";
  const std::string keptWayland = wayland != nullptr ? wayland : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  std::string error;
  auto window = pc::Window::Open("KIRVEL NO DISPLAY", &error);
  if (display != nullptr) setenv("DISPLAY", keptDisplay.c_str(), 1);
  if (wayland != nullptr) setenv("WAYLAND_DISPLAY", keptWayland.c_str(), 1);
  if (window) {
    const std::string driver = SDL_GetCurrentVideoDriver();
    ASSERT_NE(driver, "offscreen");
    ASSERT_NE(driver, "dummy");
    GTEST_SKIP() << "this machine has a screen without X or Wayland: " << driver;
  }
  EXPECT_NE(error.find("no display"), std::string::npos) << error;
}

void PushKey(SDL_Scancode key, uint16_t mod = KMOD_NONE) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.keysym.scancode = key;
  e.key.keysym.sym = SDL_GetKeyFromScancode(key);
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

void PushText(const char* utf8) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_TEXTINPUT;
  std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
  SDL_PushEvent(&e);
}

TEST_F(WindowTest, KeysBecomeBiosKeyEvents) {
  struct Case {
    const char* what;
    SDL_Scancode key;
    uint16_t mod;
    const char* text;  // what SDL's text input delivers with the key (null: nothing)
    pc::KeyEvent expected;
  } cases[] = {
      {"esc", SDL_SCANCODE_ESCAPE, 0, nullptr, {0x01, 0x1B}},
      {"enter", SDL_SCANCODE_RETURN, 0, nullptr, {0x1C, 0x0D}},
      {"keypad enter", SDL_SCANCODE_KP_ENTER, 0, nullptr, {0x1C, 0x0D}},
      {"backspace", SDL_SCANCODE_BACKSPACE, 0, nullptr, {0x0E, 0x08}},
      {"tab", SDL_SCANCODE_TAB, 0, nullptr, {0x0F, 0x09}},
      {"up", SDL_SCANCODE_UP, 0, nullptr, {0x48, 0x00}},
      {"down", SDL_SCANCODE_DOWN, 0, nullptr, {0x50, 0x00}},
      {"left", SDL_SCANCODE_LEFT, 0, nullptr, {0x4B, 0x00}},
      {"right", SDL_SCANCODE_RIGHT, 0, nullptr, {0x4D, 0x00}},
      {"a", SDL_SCANCODE_A, 0, "a", {0x1E, 'a'}},
      {"shift p", SDL_SCANCODE_P, KMOD_LSHIFT, "P", {0x19, 'P'}},
      {"7", SDL_SCANCODE_7, 0, "7", {0x08, '7'}},
      {"space", SDL_SCANCODE_SPACE, 0, " ", {0x39, ' '}},
      {"comma", SDL_SCANCODE_COMMA, 0, ",", {0x33, ','}},
      {"shift slash", SDL_SCANCODE_SLASH, KMOD_RSHIFT, "?", {0x35, '?'}},
      {"semicolon", SDL_SCANCODE_SEMICOLON, 0, ";", {0x27, ';'}},
      {"e acute (another layout)", SDL_SCANCODE_2, 0, "\xC3\xA9", {0x03, 0x82}},
      {"ctrl c", SDL_SCANCODE_C, KMOD_LCTRL, "c", {0x2E, 0x03}},
      {"alt x", SDL_SCANCODE_X, KMOD_LALT, "x", {0x2D, 0x00}},
      {"f1", SDL_SCANCODE_F1, 0, nullptr, {0x3B, 0x00}},
  };
  pc::Keyboard keyboard;
  for (const Case& c : cases) {
    PushKey(c.key, c.mod);
    if (c.text != nullptr) PushText(c.text);
    window_->Pump(keyboard);
    ASSERT_TRUE(keyboard.HasKey()) << c.what;
    EXPECT_EQ(keyboard.Pop(), c.expected) << c.what;
    EXPECT_FALSE(keyboard.HasKey()) << c.what << ": one key event per key";
  }
  // Text without a key (an input method) still arrives, without a scan code.
  PushText("q");
  window_->Pump(keyboard);
  ASSERT_TRUE(keyboard.HasKey());
  EXPECT_EQ(keyboard.Pop(), (pc::KeyEvent{0x00, 'q'}));
}

TEST_F(WindowTest, CloseRequestIsRemembered) {
  pc::Keyboard keyboard;
  window_->Pump(keyboard);
  EXPECT_FALSE(window_->CloseRequested());
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
  window_->Pump(keyboard);
  EXPECT_TRUE(window_->CloseRequested());
}

TEST_F(WindowTest, ShowsTheFrameIn43) {
  pc::Frame f = TwoColourFrame(320, 200, 0x0000FF, 0xFF8000, 0xFF8000);
  window_->Show(f);
  std::vector<uint32_t> shown;
  int w = 0, h = 0;
  ASSERT_TRUE(window_->ReadBack(shown, w, h));
  ASSERT_EQ(w, 960);
  ASSERT_EQ(h, 720);
  auto at = [&](int x, int y) { return shown[static_cast<size_t>(y) * w + x] & 0xFFFFFF; };
  EXPECT_EQ(at(480, 360), 0xFF8000u);
  EXPECT_EQ(at(3, 360), 0x0000FFu) << "border on the left";
  EXPECT_EQ(at(480, 3), 0x0000FFu) << "border on top";
  EXPECT_EQ(at(956, 716), 0x0000FFu) << "border bottom right";
}

}  // namespace
}  // namespace kirvel::test
