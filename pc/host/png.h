// Screenshots: a frame written as an 8-bit RGB PNG.
#pragma once
#include <string>

#include "pc/host/screen.h"

namespace pc {

bool WritePng(const std::string& path, const Frame& frame, std::string* error);

}  // namespace pc
