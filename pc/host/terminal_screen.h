// --video text: the text screen drawn on the terminal with ANSI colours and CP437 as UTF-8,
// redrawn row by row as it changes; mode 13h as a coarse picture of half-block cells. At the end
// the last text screen stays on the terminal and the cursor goes below it; a picture is cleared.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pc/core/memory.h"
#include "pc/devices/vga.h"

namespace pc {

class TerminalScreen {
 public:
  explicit TerminalScreen(FILE* out) : out_(out) {}
  ~TerminalScreen() { Finish(); }

  // Draws what changed since the last call. Blinking is left to the terminal (SGR 5, its cursor).
  void Update(const Vga& vga, const Memory& memory);
  void Finish();
  // A host program (MORELLA's shell) takes the terminal: attributes reset, the cursor shown where
  // the screen left it. Redraw makes the next Update clear the terminal and draw the whole screen.
  void Release();
  void Redraw();
  // A line of the host's below the screen (rows 26 to 28, the latest three), kept there when the
  // screen is drawn anew and at the end.
  void AddStatus(const std::string& text);
  const std::vector<std::string>& StatusLines() const { return status_; }
  bool Started() const { return started_; }

  // The escape sequences and text for one row, as Update writes them (for tests).
  static std::string TextRow(const uint8_t* cells, bool blinkEnabled);

 private:
  FILE* out_;
  bool started_ = false, finished_ = false;
  uint8_t mode_ = 0xFF;
  std::vector<std::string> rows_;  // what each terminal row shows now
  int cursorRow_ = -1, cursorColumn_ = -1;
  bool cursorShown_ = true;
  std::vector<std::string> status_;
};

}  // namespace pc
