// The progress line of a run that is not paced (--fast): once it has taken a second, one line on
// the status stream (when that is a terminal) with the virtual time reached, the speed against
// real time and the WAV file's size, redrawn a few times a second and erased at the end.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace pc {

class ProgressLine {
 public:
  // `enabled`: normally whether `out` is a terminal.
  ProgressLine(FILE* out, bool enabled, uint64_t startWallNs)
      : out_(out), enabled_(enabled), startWallNs_(startWallNs) {}
  ~ProgressLine() { Erase(); }

  void Update(uint64_t virtualNs, uint64_t wavBytes, uint64_t wallNs);
  void Erase();
  static std::string Text(uint64_t virtualNs, uint64_t wallElapsedNs, uint64_t wavBytes, bool recording);

  void SetRecording(bool recording) { recording_ = recording; }
  // Draws the line on this terminal row (1-based), leaving the cursor where it was: below a text
  // screen drawn on the same terminal.
  void SetRow(int row) { row_ = row; }

 private:
  FILE* out_;
  bool enabled_;
  bool recording_ = false;
  int row_ = 0;
  bool shown_ = false;
  uint64_t startWallNs_;
  uint64_t lastDrawWallNs_ = 0;
};

}  // namespace pc
