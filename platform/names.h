// How much of a file name's parts programs keep when they split a name. A DOS build keeps DOS's
// limits (a 64-character directory path with its drive, eight-character names, three-letter
// extensions) and only "\" and ":" end a directory; the emulated PC serves long host names, so
// nothing is cut there and "/" ends a directory too.
#pragma once
#include <cstdint>

namespace platform {

struct NameLimits {
  uint16_t directory;  // characters of the directory part, separator included
  uint16_t name;       // characters before the extension's dot
  uint16_t extension;  // characters of the extension, dot included
  bool slashSeparates;
};

#if defined(PLATFORM_DOS)
constexpr NameLimits kNameLimits{67, 8, 4, false};
#else
constexpr NameLimits kNameLimits{255, 255, 255, true};
#endif

}  // namespace platform
