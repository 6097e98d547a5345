#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pc/core/machine.h"
#include "pc/host/progress.h"
#include "pc/host/terminal_screen.h"

namespace kirvel::test {
namespace {

std::string Drain(FILE* f, long& at) {
  std::fflush(f);
  std::fseek(f, at, SEEK_SET);
  std::string s;
  int c;
  while ((c = std::fgetc(f)) != EOF) s += static_cast<char>(c);
  at = std::ftell(f);
  return s;
}

TEST(TerminalScreen, RowsAsAnsiColoursAndUtf8) {
  uint8_t cells[160];
  for (int i = 0; i < 80; ++i) {
    cells[2 * i] = ' ';
    cells[2 * i + 1] = 0x07;
  }
  cells[0] = 0xC9;  // ╔ light grey on black
  cells[2] = 'A';
  cells[3] = 0x1E;  // yellow on blue
  cells[4] = 'B';
  cells[5] = 0x9C;            // blinking bright red on blue
  std::string rest(77, ' ');  // one SGR per run of the same attribute
  EXPECT_EQ(pc::TerminalScreen::TextRow(cells, true),
            "\x1b[0;37;40m╔\x1b[0;93;44mA\x1b[0;91;44;5mB\x1b[0;37;40m" + rest);
  // Without blinking, bit 7 gives a bright background.
  EXPECT_EQ(pc::TerminalScreen::TextRow(cells, false),
            "\x1b[0;37;40m╔\x1b[0;93;44mA\x1b[0;91;104mB\x1b[0;37;40m" + rest);
}

TEST(TerminalScreen, RedrawsOnlyWhatChanged) {
  pc::Machine m;
  m.vga().SetMode(0x03);
  FILE* f = std::tmpfile();
  long at = 0;
  {
    pc::TerminalScreen screen(f);
    screen.Update(m.vga(), m.memory());
    std::string first = Drain(f, at);
    EXPECT_EQ(first.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u) << "clears the terminal first";
    EXPECT_NE(first.find("\x1b[25;1H"), std::string::npos);
    screen.Update(m.vga(), m.memory());
    EXPECT_EQ(Drain(f, at), "") << "nothing changed";
    m.memory().Write16(0xB8000 + (3 * 80 + 5) * 2, 0x0748);  // 'H' on row 4
    m.vga().SetCursor(3, 6);
    screen.Update(m.vga(), m.memory());
    std::string change = Drain(f, at);
    EXPECT_EQ(change.rfind("\x1b[4;1H", 0), 0u) << change;
    EXPECT_NE(change.find("     H"), std::string::npos);
    EXPECT_EQ(change.find("\x1b[5;1H"), std::string::npos) << "only the changed row";
    EXPECT_NE(change.find("\x1b[4;7H"), std::string::npos) << "cursor placed";
  }
  EXPECT_EQ(Drain(f, at), "\x1b[0m\x1b[?25h\x1b[25;1H\n") << "the screen stays, the cursor goes below it";
  std::fclose(f);
}

TEST(TerminalScreen, Mode13hAsHalfBlocks) {
  pc::Machine m;
  m.vga().SetMode(0x13);
  m.memory().Write8(0xA0000 + 2 * 320 + 2, 0x28);  // top half of the first cell: red (28h)
  m.memory().Write8(0xA0000 + 6 * 320 + 2, 0x0F);  // bottom half: white
  FILE* f = std::tmpfile();
  long at = 0;
  {
    pc::TerminalScreen screen(f);
    screen.Update(m.vga(), m.memory());
    std::string out = Drain(f, at);
    EXPECT_NE(out.find("\x1b[1;1H\x1b[38;2;255;0;0;48;2;255;255;255m▀\x1b[38;2;0;0;0;48;2;0;0;0m▀"),
              std::string::npos);
    EXPECT_NE(out.find("\x1b[?25l"), std::string::npos) << "no text cursor in graphics";
  }
  std::fclose(f);
}

// The host's notes stand on the rows below the screen, drawn again with every full redraw; a
// picture is taken away at the end (a run ended in mode 13h by Ctrl-C), the notes kept.
TEST(TerminalScreen, StatusRowsAndThePictureClearedAtTheEnd) {
  pc::Machine m;
  m.vga().SetMode(0x13);
  FILE* f = std::tmpfile();
  long at = 0;
  {
    pc::TerminalScreen screen(f);
    screen.AddStatus("veldra: no audio device");
    EXPECT_EQ(Drain(f, at), "") << "drawn with the screen";
    screen.Update(m.vga(), m.memory());
    std::string first = Drain(f, at);
    EXPECT_EQ(first.rfind("\x1b[0m\x1b[H\x1b[2J\x1b[26;1Hveldra: no audio device", 0), 0u) << first;
    screen.AddStatus("veldra: press Ctrl-C again");
    EXPECT_EQ(Drain(f, at),
              "\x1b"
              "7\x1b[0m\x1b[26;1Hveldra: no audio device\x1b[K\x1b[27;1Hveldra: press Ctrl-C again\x1b[K\x1b"
              "8");
    screen.Redraw();
    screen.Update(m.vga(), m.memory());
    EXPECT_NE(Drain(f, at).find("\x1b[27;1Hveldra: press Ctrl-C again"), std::string::npos);
  }
  EXPECT_EQ(Drain(f, at),
            "\x1b[0m\x1b[?25h\x1b[H\x1b[2Jveldra: no audio device\nveldra: press Ctrl-C again\n");
  std::fclose(f);
}

TEST(ProgressLine, ShownAfterASecondAndErased) {
  EXPECT_EQ(pc::ProgressLine::Text(12345000000, 500000000, 3 * 1024 * 1024 / 2, true),
            " 12.3 s emulated, 24.7x real time, WAV 1.5 MB");
  EXPECT_EQ(pc::ProgressLine::Text(2000000000, 1000000000, 0, false), " 2.0 s emulated, 2.0x real time");
  FILE* f = std::tmpfile();
  long at = 0;
  {
    pc::ProgressLine line(f, true, 1000);
    line.Update(5000000000, 0, 1000 + 900000000);
    EXPECT_EQ(Drain(f, at), "") << "not within the first second";
    line.Update(6000000000, 0, 1000 + 1200000000);
    EXPECT_EQ(Drain(f, at), "\r 6.0 s emulated, 5.0x real time\x1b[K");
    line.Update(6100000000, 0, 1000 + 1300000000);
    EXPECT_EQ(Drain(f, at), "") << "a few times a second at most";
  }
  EXPECT_EQ(Drain(f, at), "\r\x1b[K");
  {
    pc::ProgressLine below(f, true, 0);
    below.SetRow(26);
    below.Update(3000000000, 0, 2000000000);
    EXPECT_EQ(Drain(f, at),
              "\x1b"
              "7\x1b[26;1H 3.0 s emulated, 1.5x real time\x1b[K\x1b"
              "8")
        << "below a text screen";
  }
  EXPECT_EQ(Drain(f, at),
            "\x1b"
            "7\x1b[26;1H\x1b[K\x1b"
            "8");
  pc::ProgressLine off(f, false, 0);
  off.Update(9000000000, 0, 5000000000);
  EXPECT_EQ(Drain(f, at), "") << "not a terminal";
  std::fclose(f);
}

}  // namespace
}  // namespace kirvel::test
