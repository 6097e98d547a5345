#include "pc/host/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace kirvel::test {
namespace {

TEST(Png, DecodesToTheFramePixels) {
  pc::Frame f;
  f.width = 7;
  f.height = 3;
  for (int i = 0; i < 21; ++i) f.pixels.push_back(static_cast<uint32_t>(i * 0x0B0D11u) & 0xFFFFFF);
  TempDir dir("kirvel-png");
  std::string path = dir.Path("frame.png");
  std::string error;
  ASSERT_TRUE(pc::WritePng(path, f, &error)) << error;

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0) << image.message;
  EXPECT_EQ(image.width, 7u);
  EXPECT_EQ(image.height, 3u);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0) << image.message;
  for (int i = 0; i < 21; ++i) {
    uint32_t p = static_cast<uint32_t>(rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2]);
    EXPECT_EQ(p, f.pixels[i]) << i;
  }
  std::filesystem::remove(path);
}

TEST(Png, UnwritablePathIsAnError) {
  pc::Frame f;
  f.width = f.height = 1;
  f.pixels = {0};
  std::string error;
  EXPECT_FALSE(pc::WritePng("/nonexistent-dir/x.png", f, &error));
  EXPECT_NE(error.find("/nonexistent-dir/x.png"), std::string::npos);

  // A write that fails leaves the path as it was: here a link to a full device (a root user's
  // --screenshot /dev/full once removed the device itself).
  TempDir dir("kirvel-png");
  const std::string link = dir.Path("full.png");
  std::filesystem::create_symlink("/dev/full", link);
  EXPECT_FALSE(pc::WritePng(link, f, &error));
  EXPECT_EQ(error, link + ": No space left on device");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

}  // namespace
}  // namespace kirvel::test
