// The real window on an X server: run by xvfb_window.sh, which starts a virtual display for it.
#include <SDL.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "pc/host/png.h"
#include "pc/host/window.h"
#include "tests/host/test_frame.h"

namespace kirvel::test {
namespace {

TEST(RealWindow, OpensOnXAndTakesAScreenshot) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  unsetenv("SDL_VIDEODRIVER");
  std::string error;
  auto window = pc::Window::Open("KIRVEL REAL WINDOW", &error);
  ASSERT_TRUE(window) << error;
  // A text-mode sized frame: red border, green left half, yellow right half.
  pc::Frame f = TwoColourFrame(640, 400, 0xAA0000, 0x00AA00, 0xFFFF55);
  pc::Keyboard keyboard;
  for (int i = 0; i < 5; ++i) {
    window->Pump(keyboard);
    window->Show(f);
    SDL_Delay(20);
  }
  pc::Frame shot;
  ASSERT_TRUE(window->ReadBack(shot.pixels, shot.width, shot.height)) << SDL_GetError();
  for (uint32_t& p : shot.pixels) p &= 0xFFFFFF;
  const char* keep = std::getenv("KIRVEL_REAL_WINDOW_SHOT");
  std::string path =
      keep != nullptr ? keep : (std::filesystem::temp_directory_path() / "kirvel_real_window.png").string();
  ASSERT_TRUE(pc::WritePng(path, shot, &error)) << error;

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0) << image.message;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0) << image.message;
  int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  EXPECT_EQ(w, 960);
  EXPECT_EQ(h, 720);
  auto at = [&](int x, int y) {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
    return uint32_t{p[0]} << 16 | p[1] << 8 | p[2];
  };
  EXPECT_EQ(at(w / 4, h / 2), 0x00AA00u);
  EXPECT_EQ(at(3 * w / 4, h / 2), 0xFFFF55u);
  EXPECT_EQ(at(2, h / 2), 0xAA0000u) << "border";
  if (keep == nullptr) std::filesystem::remove(path);
}

}  // namespace
}  // namespace kirvel::test
