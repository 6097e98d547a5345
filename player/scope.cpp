#include "player/scope.h"

#include "blaster/transfer.h"
#include "engine/buffers.h"
#include "engine/channel.h"
#include "module/module.h"
#include "platform/bios.h"
#include "platform/cpu.h"
#include "platform/far.h"
#include "platform/hw/vga.h"
#include "platform/port.h"
#include "platform/program.h"

namespace player {

namespace {

namespace vga = hw::vga;

// A frame is 14.3 ms, about 14000 reads of the status port: a wait that reaches this count has
// no VGA answering and gives up instead of hanging the program.
constexpr uint16_t kRetracePolls = 65535;

constexpr uint16_t kFrameBytes = kScreenWidth * kScreenHeight;  // 64000
constexpr uint16_t kBarRows = 2 * kBarMaxHeight;                // 128
// The count register stays inside the buffer while the card plays it; a channel that has run
// out (FFFFh) is kept inside too, so the view never reads past the buffer.
constexpr uint16_t kIndexMask = kDmaBufferBytes - 1;

// The y value drawn at each column of each trace in the previous frame.
struct ScopeState {
  uint8_t previousL[kScreenWidth];
  uint8_t previousR[kScreenWidth];
};
DOS_STATE ScopeState scope{};

void DrawBars() {
  uint8_t count = module.channelCount;
  if (count > kMaxChannels) count = kMaxChannels;
  for (uint8_t i = 0; i < count; ++i) {
    const ChannelState& ch = channels[i];
    uint16_t height = ch.playing ? ch.volume : 0;
    DrawBar(static_cast<uint16_t>(kBarBottomRow * kScreenWidth + kBarFirstColumn + kBarPitch * i), kBarWidth,
            height);
  }
}

void MonoFrame(const platform::FarSegment& buffer, uint16_t base) {
  uint8_t* previous = scope.previousL;
  WaitRetrace();
  DrawBars();
  uint8_t v = static_cast<uint8_t>(
      buffer.Byte(static_cast<uint16_t>(base + (blaster::DmaCount() & kIndexMask))) >> 1);
  for (int16_t x = 1; x < static_cast<int16_t>(kScreenWidth); ++x) {
    uint16_t c = blaster::DmaCount() & kIndexMask;
    DrawLine(static_cast<int16_t>(x - 1), previous[x - 1], x, previous[x], kColourBackground);
    previous[x - 1] = v;
    v = static_cast<uint8_t>(buffer.Byte(static_cast<uint16_t>(base + c)) >> 1);
    DrawLine(static_cast<int16_t>(x - 1), previous[x - 1], x, v, kColourTrace);
  }
  previous[kScreenWidth - 1] = v;
}

// One column of one stereo trace, `top` rows down.
inline void TraceColumn(uint8_t* previous, uint8_t& v, uint8_t sample, int16_t x, int16_t top) {
  DrawLine(static_cast<int16_t>(x - 1), static_cast<int16_t>(previous[x - 1] + top), x,
           static_cast<int16_t>(previous[x] + top), kColourBackground);
  previous[x - 1] = v;
  v = static_cast<uint8_t>(sample >> 2);
  DrawLine(static_cast<int16_t>(x - 1), static_cast<int16_t>(previous[x - 1] + top), x,
           static_cast<int16_t>(v + top), kColourTrace);
}

void StereoFrame(const platform::FarSegment& buffer, uint16_t base) {
  DrawBars();
  uint16_t p = static_cast<uint16_t>(base + (blaster::DmaCount() & kIndexMask & 0xFFFE));
  uint8_t vl = static_cast<uint8_t>(buffer.Byte(p) >> 2);
  uint8_t vr = static_cast<uint8_t>(buffer.Byte(static_cast<uint16_t>(p + 1)) >> 2);
  for (int16_t x = 1; x < static_cast<int16_t>(kScreenWidth); ++x) {
    p = static_cast<uint16_t>(base + (blaster::DmaCount() & kIndexMask & 0xFFFE));
    TraceColumn(scope.previousL, vl, buffer.Byte(p), x, kLeftTraceTop);
    TraceColumn(scope.previousR, vr, buffer.Byte(static_cast<uint16_t>(p + 1)), x, kRightTraceTop);
  }
  scope.previousL[kScreenWidth - 1] = vl;
  scope.previousR[kScreenWidth - 1] = vr;
}

}  // namespace

void RunScope(bool stereo) {
  bios::SetVideoMode(vga::kModeGraphics);
  platform::FarFill(platform::FarPtr(kVideoSegment, 0), kColourBackground, kFrameBytes);
  const platform::FarPtr dma = engineBuffers.dmaBuffer;
  const platform::FarSegment buffer(dma.segment);
  while (!bios::KeyAvailable()) {
    if (stereo) {
      StereoFrame(buffer, dma.offset);
    } else {
      MonoFrame(buffer, dma.offset);
    }
  }
}

void DrawLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour) {
  const platform::FarSegment screen(kVideoSegment);
  if (y1 > y2) {
    int16_t t = x1;
    x1 = x2;
    x2 = t;
    t = y1;
    y1 = y2;
    y2 = t;
  }
  uint16_t a = static_cast<uint16_t>(y1 * kScreenWidth + x1);
  if (x1 == x2 && y1 == y2) {
    screen.SetByte(a, colour);
    return;
  }
  const int16_t s = x2 > x1 ? 1 : -1;
  const int32_t dx = x2 > x1 ? x2 - x1 : x1 - x2;
  const int32_t dy = y2 - y1;
  if (dx < dy) {
    int32_t e = 2 * dx - dy;
    for (int32_t n = 0; n <= dy; ++n) {
      screen.SetByte(a, colour);
      a = static_cast<uint16_t>(a + kScreenWidth);
      if (e >= 0) {
        a = static_cast<uint16_t>(a + s);
        e += 2 * dx - 2 * dy;
      } else {
        e += 2 * dx;
      }
    }
  } else {
    int32_t e = 2 * dy - dx;
    for (int32_t n = 0; n <= dx; ++n) {
      screen.SetByte(a, colour);
      a = static_cast<uint16_t>(a + s);
      if (e >= 0) {
        a = static_cast<uint16_t>(a + kScreenWidth);
        e += 2 * dy - 2 * dx;
      } else {
        e += 2 * dy;
      }
    }
  }
}

void DrawBar(uint16_t bottom, uint16_t width, uint16_t height) {
  if (height > kBarMaxHeight) height = kBarMaxHeight;
  const uint16_t filled = static_cast<uint16_t>(2 * height);
  uint16_t at = bottom;
  for (uint16_t row = 0; row < kBarRows; ++row) {
    platform::FarFill(platform::FarPtr(kVideoSegment, at), row < filled ? kColourBarFull : kColourBarEmpty,
                      width);
    at = static_cast<uint16_t>(at - kScreenWidth);
  }
}

void WaitRetrace() {
  platform::DisableInterrupts();
  uint16_t n = 0;
  while ((platform::In8(vga::kInputStatus1) & vga::kVerticalRetrace) == 0 && ++n != kRetracePolls) {
  }
  n = 0;
  while ((platform::In8(vga::kInputStatus1) & vga::kVerticalRetrace) != 0 && ++n != kRetracePolls) {
  }
  platform::EnableInterrupts();
}

}  // namespace player
