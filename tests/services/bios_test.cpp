#include "pc/services/bios.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "platform/bios.h"
#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/far.h"
#include "platform/interrupt.h"

namespace kirvel::test {
namespace {

using platform::FarPtr;
using platform::Registers;

struct Scripted {
  double seconds;
  pc::KeyEvent key;
};

// Schedules keys at virtual times, as the host's key script does.
void Script(pc::System& system, const std::vector<Scripted>& keys) {
  pc::Machine& m = system.machine();
  m.keyboard().AddScripted(static_cast<int>(keys.size()));
  for (const Scripted& k : keys) {
    m.clock().Schedule(static_cast<uint64_t>(k.seconds * pc::kSecond), [&m, key = k.key] {
      m.keyboard().Push(key);
      m.keyboard().ScriptedDelivered();
    });
  }
}

const pc::KeyEvent kA{0x1E, 'a'}, kB{0x30, 'b'}, kEsc{0x01, 0x1B}, kF11{0x85, 0x00}, kGreyUp{0x48, 0xE0},
    kEnter{0x1C, '\r'}, kBackspace{0x0E, 0x08}, kLeft{0x4B, 0x00};

TEST(Bios, KeyScriptThroughInterrupt16) {
  Launch run;
  pc::System system(run.config);
  Script(system, {{1.0, kA}, {2.0, kEsc}, {2.5, kF11}, {2.6, kGreyUp}, {3.0, kB}});
  int code = run.On(system, [&] {
    EXPECT_FALSE(bios::KeyAvailable());
    EXPECT_EQ(bios::ReadKey(), 0x1E61);
    EXPECT_GE(system.machine().Now(), pc::kSecond);
    uint16_t key = 0;
    EXPECT_FALSE(bios::PeekKey(key));
    platform::DelayMs(1500);  // 2.5 s: Esc and F11 wait
    EXPECT_TRUE(bios::PeekKey(key));
    EXPECT_EQ(key, 0x011B);
    EXPECT_TRUE(bios::PeekKey(key));  // still there
    EXPECT_EQ(bios::ReadKey(), 0x011B);
    EXPECT_TRUE(bios::PeekExtendedKey(key));
    EXPECT_EQ(key, 0x8500);              // the enhanced functions know F11
    EXPECT_EQ(bios::ReadKey(), 0x4800);  // the standard ones drop it; the grey key loses its E0h
    EXPECT_EQ(bios::ReadKey(), 0x3062);
    bios::ReadKey();  // nothing can come any more
    return 0;
  });
  EXPECT_EQ(code, pc::kExitNoInput);
}

TEST(Bios, EnhancedReadKeepsGreyKeysAndPollingCostsTime) {
  Launch run;
  pc::System system(run.config);
  Script(system, {{0.001, kGreyUp}});
  run.On(system, [&] {
    int polls = 0;
    while (!bios::KeyAvailable()) ++polls;
    EXPECT_GT(polls, 200);  // a millisecond of polls at a few microseconds each
    EXPECT_LT(polls, 400);
    EXPECT_EQ(bios::ReadExtendedKey(), 0x48E0);
    return 0;
  });
}

TEST(Bios, DosCharacterAndLineInput) {
  Launch run;
  run.dataBytes = 1024;
  pc::System system(run.config);
  Script(system, {{0.1, kA},
                  {0.1, kLeft},
                  {0.1, kB},  // 01h, 08h x2, 07h
                  {0.2, kA},
                  {0.2, kB},
                  {0.2, kBackspace},
                  {0.2, kA},
                  {0.2, kA},
                  {0.2, kEnter},  // 0Ah
                  {0.3, kB},
                  {0.3, kEnter}});  // 3Fh from handle 0
  run.On(system, [&] {
    Registers r;
    r.ax = 0x0600;
    r.dx = 0x00FF;
    platform::Interrupt(0x21, r);
    EXPECT_TRUE(r.Zero());  // no key yet
    auto fn = [](uint8_t ah) {
      Registers q;
      q.SetAh(ah);
      platform::Interrupt(0x21, q);
      return q.al();
    };
    EXPECT_EQ(fn(0x01), 'a');   // echoed
    EXPECT_EQ(fn(0x08), 0x00);  // an extended key comes in two calls
    EXPECT_EQ(fn(0x08), 0x4B);
    EXPECT_EQ(fn(0x07), 'b');
    FarPtr buffer(platform::DataSegment(), 0x80);
    platform::PokeByte(buffer, 3);  // room for two characters and the CR
    r = Registers{.ax = 0x0A00, .dx = buffer.offset, .ds = buffer.segment};
    platform::Interrupt(0x21, r);
    EXPECT_EQ(platform::PeekByte(buffer + 1), 2);
    EXPECT_EQ(platform::PeekByte(buffer + 2), 'a');
    EXPECT_EQ(platform::PeekByte(buffer + 3), 'a');  // b rubbed out, the third a did not fit
    EXPECT_EQ(platform::PeekByte(buffer + 4), '\r');
    char line[8] = {};
    uint16_t done = 0;
    EXPECT_TRUE(dos::Read(0, line, 2, done));  // one line, handed out in pieces
    EXPECT_EQ(std::string(line, done), "b\r");
    EXPECT_TRUE(dos::Read(0, line, 8, done));
    EXPECT_EQ(std::string(line, done), "\n");
    return 0;
  });
  EXPECT_EQ(system.ConsoleOutput(),
            "aab\x08 \x08"
            "a\rb\r\n");
}

std::string Row(pc::Memory& mem, int row, int columns = 80) {
  std::string s;
  for (int c = 0; c < columns; ++c) s += static_cast<char>(mem.Read8(0xB8000 + row * 160 + c * 2));
  return s;
}

TEST(Bios, TeletypeWrapsAndScrollsInTextMode) {
  Launch run;
  pc::System system(run.config);
  pc::Memory& mem = system.machine().memory();
  run.On(system, [&] {
    bios::SetVideoMode(3);
    for (int i = 0; i < 81; ++i) bios::Teletype(static_cast<char>('0' + i % 10));  // wraps after 80
    uint8_t row, column;
    bios::GetCursor(row, column);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(mem.Read8(0x450), 1);  // the BIOS data area holds the cursor
    EXPECT_EQ(mem.Read8(0x451), 1);
    bios::SetCursor(24, 0);
    bios::Teletype('Z');
    bios::Teletype('\r');
    bios::Teletype('\n');  // scrolls: row 0 goes, row 1 moves up
    EXPECT_EQ(Row(mem, 0, 1), "0");
    EXPECT_EQ(Row(mem, 23, 1), "Z");
    EXPECT_EQ(Row(mem, 24, 2), "  ");
    bios::GetCursor(row, column);
    EXPECT_EQ(row, 24);
    EXPECT_EQ(system.machine().vga().CursorRow(), 24);
    return 0;
  });
}

TEST(Bios, ScrollWindowWriteCharacterAndModes) {
  Launch run;
  pc::System system(run.config);
  pc::Memory& mem = system.machine().memory();
  run.On(system, [&] {
    for (int r = 0; r < 25; ++r) {
      bios::SetCursor(static_cast<uint8_t>(r), 0);
      bios::WriteCharAttribute(static_cast<char>('A' + r), 0x1E, 80);
    }
    uint8_t row, column;
    bios::GetCursor(row, column);
    EXPECT_EQ(column, 0);                   // 09h leaves the cursor
    bios::ScrollUp(2, 0x4F, 5, 10, 7, 19);  // rows 5-7, columns 10-19, up by two
    EXPECT_EQ(Row(mem, 5).substr(9, 12), "FHHHHHHHHHHF");
    EXPECT_EQ(Row(mem, 6).substr(10, 10), "          ");
    EXPECT_EQ(mem.Read8(0xB8000 + 6 * 160 + 10 * 2 + 1), 0x4F);
    EXPECT_EQ(Row(mem, 8, 1), "I");
    Registers r;
    r.ax = 0x0800;
    bios::SetCursor(5, 10);
    platform::Interrupt(0x10, r);
    EXPECT_EQ(r.ax, 0x1E48);  // character and attribute under the cursor
    bios::SetVideoMode(0x13);
    EXPECT_EQ(bios::VideoMode(), 0x13);
    EXPECT_EQ(mem.Read8(0x449), 0x13);
    EXPECT_EQ(mem.Read16(0x44A), 40);
    bios::SetVideoMode(0x03);  // clears the screen
    EXPECT_EQ(Row(mem, 5, 2), "  ");
    EXPECT_EQ(mem.Read16(0x44A), 80);
    r = Registers{.ax = 0x0F00};
    platform::Interrupt(0x10, r);
    EXPECT_EQ(r.ax, 0x5003);
    return 0;
  });
}

TEST(Bios, TickCountFollowsTheTimer) {
  Launch run;
  pc::System system(run.config);
  run.On(system, [&] {
    uint32_t start = bios::TickCount();
    platform::DelayMs(1000);
    uint32_t ticks = bios::TickCount() - start;
    EXPECT_GE(ticks, 18u);
    EXPECT_LE(ticks, 19u);
    return 0;
  });
}

}  // namespace
}  // namespace kirvel::test
