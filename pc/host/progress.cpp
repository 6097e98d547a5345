#include "pc/host/progress.h"

namespace pc {
namespace {

constexpr uint64_t kShowAfterNs = 1000000000;
constexpr uint64_t kRedrawNs = 250000000;
const std::string kSaveCursor =
    "\x1b"
    "7\x1b[";  // save the cursor, then the start of a move
const char* const kRestoreCursor =
    "\x1b"
    "8";

}  // namespace

std::string ProgressLine::Text(uint64_t virtualNs, uint64_t wallElapsedNs, uint64_t wavBytes,
                               bool recording) {
  char text[128];
  double seconds = static_cast<double>(virtualNs) / 1e9;
  double speed =
      wallElapsedNs == 0 ? 0.0 : static_cast<double>(virtualNs) / static_cast<double>(wallElapsedNs);
  int n = std::snprintf(text, sizeof text, " %.1f s emulated, %.1fx real time", seconds, speed);
  if (recording && n > 0 && static_cast<size_t>(n) < sizeof text) {
    double mb = static_cast<double>(wavBytes) / (1024.0 * 1024.0);
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", WAV %.1f MB", mb);
  }
  return text;
}

void ProgressLine::Update(uint64_t virtualNs, uint64_t wavBytes, uint64_t wallNs) {
  if (!enabled_ || wallNs < startWallNs_ + kShowAfterNs) return;
  if (shown_ && wallNs < lastDrawWallNs_ + kRedrawNs) return;
  lastDrawWallNs_ = wallNs;
  std::string line = Text(virtualNs, wallNs - startWallNs_, wavBytes, recording_) + "\x1b[K";
  line = row_ > 0 ? kSaveCursor + std::to_string(row_) + ";1H" + line + kRestoreCursor : "\r" + line;
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
  shown_ = true;
}

void ProgressLine::Erase() {
  if (!shown_) return;
  shown_ = false;
  std::string erase =
      row_ > 0 ? kSaveCursor + std::to_string(row_) + ";1H\x1b[K" + kRestoreCursor : "\r\x1b[K";
  std::fputs(erase.c_str(), out_);
  std::fflush(out_);
}

}  // namespace pc
