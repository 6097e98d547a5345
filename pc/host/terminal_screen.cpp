#include "pc/host/terminal_screen.h"

#include "pc/core/cp437.h"
#include "pc/host/terminal_input.h"

namespace pc {
namespace {

constexpr int kColumns = 80, kRows = 25;
constexpr size_t kStatusRows = 3;
// VGA colour order (blue is bit 0) to ANSI's (red is bit 0).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void Sgr(std::string& s, uint8_t attr, bool blinkEnabled) {
  int fg = attr & 0x0F, bg = blinkEnabled ? (attr >> 4) & 7 : attr >> 4;
  s += "\x1b[0;";
  s += std::to_string(fg < 8 ? 30 + kAnsi[fg] : 90 + kAnsi[fg - 8]);
  s += ';';
  s += std::to_string(bg < 8 ? 40 + kAnsi[bg] : 100 + kAnsi[bg - 8]);
  if (blinkEnabled && (attr & 0x80) != 0) s += ";5";
  s += 'm';
}

void TrueColour(std::string& s, const Rgb6& top, const Rgb6& bottom) {
  auto c = [](uint8_t v) { return std::to_string((v << 2) | (v >> 4)); };
  s += "\x1b[38;2;" + c(top.r) + ';' + c(top.g) + ';' + c(top.b) + ";48;2;" + c(bottom.r) + ';' +
       c(bottom.g) + ';' + c(bottom.b) + 'm';
}

}  // namespace

std::string TerminalScreen::TextRow(const uint8_t* cells, bool blinkEnabled) {
  std::string s;
  int last = -1;
  for (int column = 0; column < kColumns; ++column) {
    uint8_t attr = cells[2 * column + 1];
    if (attr != last) {
      Sgr(s, attr, blinkEnabled);
      last = attr;
    }
    AppendUtf8(s, Cp437ToUnicode(cells[2 * column]));
  }
  return s;
}

void TerminalScreen::Update(const Vga& vga, const Memory& memory) {
  if (finished_) return;
  std::string out;
  if (!started_) {
    if (out_ == stdout) SetScreenDrawn(true);
    out += "\x1b[0m\x1b[H\x1b[2J";
    for (size_t i = 0; i < status_.size(); ++i)
      out += "\x1b[" + std::to_string(kRows + 1 + static_cast<int>(i)) + ";1H" + status_[i];
    started_ = true;
  }
  if (vga.Mode() != mode_) {
    mode_ = vga.Mode();
    rows_.assign(kRows, std::string());
  }
  bool text = mode_ != 0x13;
  std::vector<uint8_t> screen(text ? kColumns * kRows * 2 : 320 * 200);
  memory.ReadBlock(text ? 0xB8000 : 0xA0000, screen.data(), static_cast<uint32_t>(screen.size()));
  for (int row = 0; row < kRows; ++row) {
    std::string line;
    if (text) {
      line = TextRow(&screen[row * kColumns * 2], (vga.Attribute(0x10) & 0x08) != 0);
    } else {
      // Each cell is 4 x 8 pixels: the upper half block shows one pixel of each half.
      for (int column = 0; column < kColumns; ++column) {
        int x = column * 4 + 2, y = row * 8;
        TrueColour(line, vga.PixelColour(screen[(y + 2) * 320 + x]),
                   vga.PixelColour(screen[(y + 6) * 320 + x]));
        line += "\xE2\x96\x80";
      }
    }
    if (line != rows_[row]) {
      out += "\x1b[" + std::to_string(row + 1) + ";1H" + line;
      rows_[row] = std::move(line);
    }
  }
  bool show = text && vga.CursorVisible();
  if (show != cursorShown_) {
    out += show ? "\x1b[?25h" : "\x1b[?25l";
    cursorShown_ = show;
  }
  if (out.empty() && vga.CursorRow() == cursorRow_ && vga.CursorColumn() == cursorColumn_) return;
  cursorRow_ = vga.CursorRow();
  cursorColumn_ = vga.CursorColumn();
  out += "\x1b[0m\x1b[" + std::to_string(cursorRow_ + 1) + ';' + std::to_string(cursorColumn_ + 1) + 'H';
  std::fwrite(out.data(), 1, out.size(), out_);
  std::fflush(out_);
}

void TerminalScreen::Release() {
  if (finished_ || !started_) return;
  std::fputs("\x1b[0m\x1b[?25h", out_);
  std::fflush(out_);
  cursorShown_ = true;
}

void TerminalScreen::AddStatus(const std::string& text) {
  if (status_.size() == kStatusRows) status_.erase(status_.begin());
  status_.push_back(text);
  if (!started_ || finished_) return;  // drawn with the screen
  std::string out =
      "\x1b"
      "7\x1b[0m";
  for (size_t i = 0; i < status_.size(); ++i)
    out += "\x1b[" + std::to_string(kRows + 1 + static_cast<int>(i)) + ";1H" + status_[i] + "\x1b[K";
  out +=
      "\x1b"
      "8";
  std::fwrite(out.data(), 1, out.size(), out_);
  std::fflush(out_);
}

void TerminalScreen::Redraw() {
  started_ = false;
  mode_ = 0xFF;
  cursorRow_ = cursorColumn_ = -1;
}

void TerminalScreen::Finish() {
  if (finished_ || !started_) {
    finished_ = true;
    return;
  }
  finished_ = true;
  if (out_ == stdout) SetScreenDrawn(false);  // reset here, below
  if (mode_ == 0x13) {
    // A picture (the oscilloscope of a run ended by Ctrl-C) is no use on the terminal afterwards:
    // the terminal is left empty, as a text mode set at the end would leave it.
    std::string out = "\x1b[0m\x1b[?25h\x1b[H\x1b[2J";
    for (const std::string& line : status_) out += line + "\n";
    std::fwrite(out.data(), 1, out.size(), out_);
    std::fflush(out_);
    return;
  }
  // Below the screen and its status line.
  std::string out =
      "\x1b[0m\x1b[?25h\x1b[" + std::to_string(kRows + static_cast<int>(status_.size())) + ";1H\n";
  std::fwrite(out.data(), 1, out.size(), out_);
  std::fflush(out_);
}

}  // namespace pc
