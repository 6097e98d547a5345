#include "pc/host/png.h"

#include <dlfcn.h>
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace pc {
namespace {

// libpng is opened at the first screenshot, so that a run that takes none does not load it.
struct PngLib {
  decltype(&png_image_write_to_stdio) writeToStdio = nullptr;
  decltype(&png_image_free) free = nullptr;
  std::string why;
};

const PngLib& Library() {
  static const PngLib lib = [] {
    PngLib l;
    void* handle = ::dlopen("libpng16.so.16", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* e = ::dlerror();
      l.why = e != nullptr ? e : "libpng16.so.16 cannot be loaded";
      return l;
    }
    l.writeToStdio = reinterpret_cast<decltype(l.writeToStdio)>(::dlsym(handle, "png_image_write_to_stdio"));
    l.free = reinterpret_cast<decltype(l.free)>(::dlsym(handle, "png_image_free"));
    if (l.writeToStdio == nullptr || l.free == nullptr)
      l.why = "libpng16.so.16 lacks the simplified write API";
    return l;
  }();
  return lib;
}

}  // namespace

bool WritePng(const std::string& path, const Frame& frame, std::string* error) {
  const PngLib& png = Library();
  if (!png.why.empty()) {
    *error = path + ": " + png.why;
    return false;
  }
  std::vector<uint8_t> rgb(frame.pixels.size() * 3);
  for (size_t i = 0; i < frame.pixels.size(); ++i) {
    uint32_t p = frame.pixels[i];
    rgb[3 * i] = static_cast<uint8_t>(p >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(p >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(p);
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(frame.width);
  image.height = static_cast<png_uint_32>(frame.height);
  image.format = PNG_FORMAT_RGB;
  // The file is opened here rather than by libpng, whose own file writer removes the path it was
  // given when a write fails: a symbolic link, or a device such as /dev/full for a root user.
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  const bool encoded = png.writeToStdio(&image, file, 0, rgb.data(), frame.width * 3, nullptr) != 0;
  int writeErrno = std::fflush(file) != 0 || std::ferror(file) != 0 ? errno : 0;
  if (std::fclose(file) != 0 && writeErrno == 0) writeErrno = errno;
  if (!encoded || writeErrno != 0) {
    *error = path + ": " + (writeErrno != 0 ? std::strerror(writeErrno) : image.message);
    png.free(&image);
    return false;
  }
  return true;
}

}  // namespace pc
