// The oscilloscope through the emulated frame buffer: lines, bars, whole frames of silence and
// full scale, traces sampled at the DMA count of each column, and the retrace wait.
#include "player/scope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "blaster/config.h"
#include "blaster/transfer.h"
#include "engine/buffers.h"
#include "engine/channel.h"
#include "module/module.h"
#include "pc/core/machine.h"
#include "pc/devices/vga.h"
#include "platform/bios.h"
#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/far.h"
#include "platform/port.h"
#include "tests/support/program_run.h"

namespace kirvel::test {
namespace {

using Pixel = std::pair<int, int>;  // (x, y)

constexpr uint32_t kFrameBuffer = 0xA0000;

struct Screen {
  std::vector<uint8_t> px;
  explicit Screen(pc::Machine& m) : px(64000) { m.memory().ReadBlock(kFrameBuffer, px.data(), 64000); }
  uint8_t At(int x, int y) const { return px[static_cast<size_t>(y * 320 + x)]; }
  std::set<Pixel> Coloured(uint8_t colour) const {
    std::set<Pixel> out;
    for (int i = 0; i < 64000; ++i) {
      if (px[static_cast<size_t>(i)] == colour) out.insert({i % 320, i / 320});
    }
    return out;
  }
};

// Mode 13h on a screen of colour 0, so that every pixel a routine sets shows.
void BlankGraphicsScreen() {
  bios::SetVideoMode(0x13);
  platform::FarFill(platform::FarPtr(0xA000, 0), 0, 64000);
}

TEST(DrawLine, BresenhamPixels) {
  struct Case {
    int x1, y1, x2, y2;
    std::set<Pixel> pixels;
  };
  const std::vector<Case> cases = {
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},  // shallow
      {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},  // steep
      {5, 7, 5, 7, {{5, 7}}},                          // one point
      {3,
       9,
       0,
       0,  // drawn from (0, 0)
       {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 5}, {2, 6}, {2, 7}, {3, 8}, {3, 9}}},
      {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},                  // 45 degrees: shallow rule
      {4, 0, 0, 2, {{4, 0}, {3, 1}, {2, 1}, {1, 2}, {0, 2}}},          // leftwards; error 0 steps
      {2, 5, 6, 5, {{2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}}},          // horizontal
      {7, 9, 7, 4, {{7, 4}, {7, 5}, {7, 6}, {7, 7}, {7, 8}, {7, 9}}},  // vertical, upwards
      {318, 0, 321, 0, {{318, 0}, {319, 0}, {0, 1}, {1, 1}}},          // no clipping: the next row
  };
  for (const Case& c : cases) {
    Pc pc;
    pc.Run([&] {
      BlankGraphicsScreen();
      player::DrawLine(static_cast<int16_t>(c.x1), static_cast<int16_t>(c.y1), static_cast<int16_t>(c.x2),
                       static_cast<int16_t>(c.y2), 5);
      return 0;
    });
    EXPECT_EQ(Screen(pc.machine()).Coloured(5), c.pixels)
        << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
  }
}

TEST(DrawBar, FilledAndEmptyRows) {
  struct Case {
    uint16_t height;
    int filledRows;
  };
  for (Case c : {Case{0, 0}, Case{32, 64}, Case{64, 128}, Case{200, 128}}) {
    Pc pc;
    pc.Run([&] {
      BlankGraphicsScreen();
      player::DrawBar(170 * 320 + 40, 10, c.height);
      return 0;
    });
    Screen s(pc.machine());
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) {
        bool inBar = x >= 40 && x < 50 && y <= 170 && y > 170 - 128;
        uint8_t want = !inBar ? 0 : (170 - y < c.filledRows ? 7 : 1);
        ASSERT_EQ(s.At(x, y), want) << "height " << c.height << " at " << x << "," << y;
      }
    }
  }
}

// A program body that gives the scope a DMA buffer of its own and a frozen count register, and
// a module of `channelCount` channels.
struct ScopeRig {
  uint16_t count = 0x0101;
  uint8_t channelCount = 0;

  void Prepare() const {
    uint16_t segment = 0, largest = 0;
    ASSERT_TRUE(dos::Allocate(player::kDmaBufferBytes / 16, segment, largest));
    player::engineBuffers.dmaBuffer = platform::FarPtr(segment, 0);
    blaster::SetCardDefaults();  // DMA channel 1
    platform::Out8(0x0C, 0);
    platform::Out8(0x03, static_cast<uint8_t>(count));
    platform::Out8(0x03, static_cast<uint8_t>(count >> 8));
    player::module.channelCount = channelCount;
  }
};

void FillBuffer(pc::Machine& m, uint8_t left, uint8_t right) {
  uint32_t base = platform::Linear(player::engineBuffers.dmaBuffer);
  for (uint32_t i = 0; i < player::kDmaBufferBytes; ++i)
    m.memory().Write8(base + i, i % 2 == 0 ? left : right);
}

// Calls `atRead(n)` at the n-th DmaCount of the run (n from 0), seen as its flip-flop reset.
void OnDmaCount(pc::Machine& m, std::function<void(int)> atRead) {
  auto n = std::make_shared<int>(0);
  m.bus().SetObserver([n, atRead](const pc::PortAccess& a) {
    if (a.write && a.port == 0x0C) atRead((*n)++);
  });
}

void PushKey(pc::Machine& m) { m.keyboard().Push(pc::KeyEvent{0x01, 0x1B}); }

TEST(RunScope, FramesEraseTheOldTraceAndDrawTheNew) {
  // Two frames: the first of one buffer content, the second of another; the key comes during
  // the second. The screen then shows only the second trace on the background.
  struct Case {
    bool stereo;
    uint8_t firstL, firstR, secondL, secondR;
    std::vector<int> rows;  // where the second frame's traces lie
  };
  const std::vector<Case> cases = {
      {false, 0x80, 0x80, 0xFF, 0xFF, {127}},    {false, 0xFF, 0xFF, 0x80, 0x80, {64}},
      {false, 0x80, 0x80, 0x00, 0x00, {0}},      {true, 0x00, 0xFF, 0x80, 0x80, {68, 142}},
      {true, 0x80, 0x80, 0xFF, 0x00, {99, 110}}, {true, 0xFF, 0xFF, 0x00, 0xFF, {36, 173}},
  };
  for (const Case& c : cases) {
    Pc pc;
    pc::Machine& m = pc.machine();
    bool keyLeft = false;
    uint8_t mode = 0;
    pc.Run([&] {
      ScopeRig{0x0FFF}.Prepare();  // odd count: the stereo frame starts at the even byte below
      FillBuffer(m, c.firstL, c.firstR);
      OnDmaCount(m, [&](int n) {
        if (n == 320) FillBuffer(m, c.secondL, c.secondR);
        if (n == 330) PushKey(m);
      });
      player::RunScope(c.stereo);
      keyLeft = bios::KeyAvailable();
      mode = bios::VideoMode();
      return 0;
    });
    EXPECT_TRUE(keyLeft) << "the key that ends the view stays unread";
    EXPECT_EQ(mode, 0x13);
    Screen s(m);
    for (int y = 0; y < 200; ++y) {
      bool trace = std::find(c.rows.begin(), c.rows.end(), y) != c.rows.end();
      for (int x = 0; x < 320; ++x)
        ASSERT_EQ(s.At(x, y), trace ? 14 : 1) << "stereo " << c.stereo << " at " << x << "," << y;
    }
  }
}

TEST(RunScope, BarsShowActiveChannelsAndWrapFromChannel21) {
  Pc pc;
  pc::Machine& m = pc.machine();
  // Channel i: volume 64, 32 or 50 in turn; every third not active.
  auto volume = [](int i) { return i % 3 == 0 ? 64 : i % 3 == 1 ? 32 : 50; };
  pc.Run([&] {
    ScopeRig{0x0100, 24}.Prepare();
    for (int i = 0; i < 24; ++i) {
      player::channels[i].playing = i % 3 != 2;
      player::channels[i].volume = static_cast<uint8_t>(volume(i));
    }
    FillBuffer(m, 0x00, 0x00);  // the mono trace lies on row 0, clear of the bars
    OnDmaCount(m, [&](int n) {
      if (n == 0) PushKey(m);
    });
    player::RunScope(false);
    return 0;
  });
  Screen s(m);
  std::vector<uint8_t> expect(64000, 1);
  for (int x = 0; x < 320; ++x) expect[static_cast<size_t>(x)] = 14;
  for (int i = 0; i < 24; ++i) {
    int filled = i % 3 == 2 ? 0 : 2 * volume(i);
    for (int r = 0; r < 128; ++r) {
      for (int w = 0; w < 10; ++w) {
        expect[static_cast<size_t>(170 * 320 + 10 + 15 * i + w - 320 * r)] = r < filled ? 7 : 1;
      }
    }
  }
  // Channels 21 to 23 start one row lower, at columns 5, 20 and 35 of row 171.
  EXPECT_EQ(s.At(5, 171), 7);
  EXPECT_EQ(s.At(35, 44), 1);
  EXPECT_EQ(s.At(20, 108), 7);
  EXPECT_EQ(s.At(20, 107), 1);
  for (int i = 0; i < 64000; ++i)
    ASSERT_EQ(s.px[static_cast<size_t>(i)], expect[static_cast<size_t>(i)])
        << "at " << i % 320 << "," << i / 320;
}

TEST(RunScope, EachColumnShowsTheSampleAtThatColumnsCount) {
  // A card plays the buffer, so the count register runs down while the frame is drawn. One frame
  // (the key comes at its first count read); the count reads are taken from the port trace.
  for (bool stereo : {false, true}) {
    Pc pc({.card = "sb16"});
    pc::Machine& m = pc.machine();
    std::vector<uint16_t> counts;
    bool lowNext = true;
    auto watch = [&] {
      m.bus().SetObserver([&](const pc::PortAccess& a) {
        if (a.write && a.port == 0x0C && counts.empty() && lowNext) PushKey(m);
        if (!a.write && a.port == 0x03 && !a.rom) {
          if (lowNext) {
            counts.push_back(a.value);
          } else {
            counts.back() = static_cast<uint16_t>(counts.back() | (a.value << 8));
          }
          lowNext = !lowNext;
        }
      });
    };
    auto sample = [](uint32_t i) {
      return static_cast<uint8_t>(i % 2 == 0 ? 8 + (i / 2) % 240 : 250 - (i / 2) % 240);
    };
    pc.Run([&] {
      ScopeRig{}.Prepare();
      uint32_t base = platform::Linear(player::engineBuffers.dmaBuffer);
      for (uint32_t i = 0; i < player::kDmaBufferBytes; ++i) m.memory().Write8(base + i, sample(i));
      EXPECT_TRUE(blaster::ParseBlaster("A220 I7 D1 H5 T6"));
      uint16_t rate = 44100;
      blaster::PrepareCard(rate, stereo, false);
      blaster::InstallIrqHandler(nullptr);
      blaster::ProgramDma(player::engineBuffers.dmaBuffer, player::kDmaBufferBytes, true);
      blaster::StartAutoInit(2048);
      watch();
      player::RunScope(stereo);
      m.bus().SetObserver(nullptr);
      blaster::StopCard();
      blaster::RestoreIrqHandler();
      return 0;
    });
    ASSERT_EQ(counts.size(), 320u);
    EXPECT_GT(std::set<uint16_t>(counts.begin(), counts.end()).size(), 20u)
        << "the count ran during the frame";
    Screen s(m);
    for (int x = 0; x < 320; ++x) {
      if (stereo) {
        uint16_t p = counts[static_cast<size_t>(x)] & 0xFFFE;
        ASSERT_EQ(s.At(x, 36 + (sample(p) >> 2)), 14) << "left, column " << x;
        ASSERT_EQ(s.At(x, 110 + (sample(p + 1u) >> 2)), 14) << "right, column " << x;
      } else {
        ASSERT_EQ(s.At(x, sample(counts[static_cast<size_t>(x)]) >> 1), 14) << "column " << x;
      }
    }
  }
}

// Ticks of the timer, stamped with the time their handler ran.
std::vector<uint64_t> g_ticks;
void OnTick() {
  g_ticks.push_back(pc::Machine::Current()->Now());
  platform::Out8(0x20, 0x20);
}

TEST(WaitRetrace, EndsAtTheRetraceEndAndHoldsInterruptsBack) {
  Pc pc;
  pc::Machine& m = pc.machine();
  g_ticks.clear();
  std::vector<uint64_t> ends;
  bool enabled = false;
  pc.Run([&] {
    platform::FarPtr old = dos::GetVector(0x08);
    dos::SetVector(0x08, platform::HandlerAddress(OnTick));
    for (int i = 0; i < 30; ++i) {  // 30 frames, about eight timer ticks
      player::WaitRetrace();
      ends.push_back(m.Now());
    }
    enabled = platform::InterruptsEnabled();
    dos::SetVector(0x08, old);
    return 0;
  });
  EXPECT_TRUE(enabled);
  ASSERT_EQ(ends.size(), 30u);
  for (size_t i = 0; i < ends.size(); ++i) {
    EXPECT_FALSE(m.vga().InVerticalRetrace(ends[i]));
    EXPECT_TRUE(m.vga().InVerticalRetrace(ends[i] - 5 * pc::kMicrosecond)) << "returns as the retrace ends";
    if (i > 0) {
      EXPECT_EQ(m.vga().FrameNumber(ends[i]), m.vga().FrameNumber(ends[i - 1]) + 1);
    }
  }
  // Every tick fell into a wait and was served only when it ended.
  ASSERT_GE(g_ticks.size(), 5u);
  for (uint64_t t : g_ticks) {
    EXPECT_TRUE(std::any_of(ends.begin(), ends.end(),
                            [t](uint64_t e) { return t >= e - 5 * pc::kMicrosecond && t <= e; }))
        << "tick at " << t;
  }
}

}  // namespace
}  // namespace kirvel::test
