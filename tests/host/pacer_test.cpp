#include "pc/host/pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kirvel::test {
namespace {

constexpr uint64_t kMs = 1000000;

// An audio device on a simulated wall clock: it takes `period` frames per callback at its true
// rate, which may differ from the nominal one by `ppm`; sleeps overshoot by 70 us as Linux's do.
class FakeDevice : public pc::ReferenceClock {
 public:
  FakeDevice(uint32_t rate, uint32_t period, double ppm)
      : clock_(rate, period), trueRate_(rate * (1 + ppm * 1e-6)) {}
  uint64_t NowNs() override {
    Advance();
    return clock_.NowNs(wall_);
  }
  void SleepNs(uint64_t ns) override { wall_ += ns + 70000; }
  void Spend(uint64_t ns) { wall_ += ns; }
  // Frames the device has taken so far: sound placed before this is lost.
  uint64_t TakenNs() {
    Advance();
    return pc::FramesToNs(taken_, clock_.RateHz());
  }
  uint64_t wall() const { return wall_; }

 private:
  void Advance() {
    for (;;) {
      auto at = static_cast<uint64_t>(std::llround(static_cast<double>(taken_) / trueRate_ * 1e9));
      if (at > wall_) break;
      clock_.OnCallback(taken_, at);
      taken_ += clock_.PeriodFrames();
    }
  }
  pc::DeviceClock clock_;
  double trueRate_;
  uint64_t wall_ = 0, taken_ = 0;
};

struct PacedRun {
  int64_t minAheadOfTaken = INT64_MAX;  // how far ahead of the device's read position sound lands
  int64_t minLatency = INT64_MAX, maxLatency = INT64_MIN;  // placement against the device clock
  int64_t endOffset = 0;  // (virtual time on the device timeline) - device clock, at the end
};

// Runs `seconds` of virtual time in ticks of `tickMs`, 40 us of host work each; a card delivers
// each chunk of `chunkMs` when it ends, a whole chunk late (the emulated card's are 1 ms slices).
PacedRun Simulate(FakeDevice& dev, pc::Pacer& pacer, uint64_t seconds, uint64_t tickMs = 1,
                  uint64_t chunkMs = 10) {
  PacedRun r;
  for (uint64_t tick = 0; tick <= seconds * 1000; ++tick) {
    uint64_t v = tick * kMs;
    if (tick % tickMs != 0) {
      // Between ticks the machine runs without looking at the clock.
      if (tick % chunkMs == 0 && tick > 0) {
        int64_t placed = pacer.ReferenceTimeOf(v - chunkMs * kMs);
        r.minAheadOfTaken = std::min(r.minAheadOfTaken, placed - static_cast<int64_t>(dev.TakenNs()));
      }
      continue;
    }
    pacer.Pace(v);
    dev.Spend(40000);
    if (tick % chunkMs == 0 && tick > 0) {
      int64_t placed = pacer.ReferenceTimeOf(v - chunkMs * kMs);
      r.minAheadOfTaken = std::min(r.minAheadOfTaken, placed - static_cast<int64_t>(dev.TakenNs()));
      int64_t latency = pacer.ReferenceTimeOf(v) - static_cast<int64_t>(dev.NowNs());
      r.minLatency = std::min(r.minLatency, latency);
      r.maxLatency = std::max(r.maxLatency, latency);
    }
  }
  r.endOffset = pacer.ReferenceTimeOf(seconds * 1000 * kMs) - static_cast<int64_t>(dev.NowNs());
  return r;
}

TEST(Pacer, AnHourAgainstTheDeviceClockWithoutDriftOrUnderrun) {
  struct Case {
    double ppm;
    uint32_t period;
    uint64_t slackMs, tickMs, chunkMs;
  } cases[] = {
      {0.0, 256, 3, 1, 10}, {300.0, 256, 3, 1, 10}, {-300.0, 256, 3, 1, 10},
      {0.0, 512, 8, 4, 1},  {-300.0, 512, 8, 4, 1},  // as the command line runs the emulated card
  };
  for (const Case& c : cases) {
    double ppm = c.ppm;
    FakeDevice dev(48000, c.period, ppm);
    pc::Pacer pacer(dev, 30 * kMs, c.slackMs * kMs, 100 * kMs);
    PacedRun r = Simulate(dev, pacer, 3600, c.tickMs, c.chunkMs);
    SCOPED_TRACE(testing::Message() << ppm << " ppm, " << c.period << " frames, tick " << c.tickMs << " ms");
    int64_t low = static_cast<int64_t>((30 - c.slackMs - 2) * kMs);
    EXPECT_EQ(pacer.Rebases(), 0u);
    EXPECT_GT(r.minAheadOfTaken, 5 * int64_t{kMs}) << "sound placed where the device already read";
    EXPECT_GE(r.minLatency, low);
    EXPECT_LE(r.maxLatency, 31 * int64_t{kMs});
    EXPECT_GE(r.endOffset, low);
    EXPECT_LE(r.endOffset, 31 * int64_t{kMs});
    // Virtual time followed the device, not the wall: a device 300 ppm fast runs an hour 1.08 s
    // ahead of the wall clock.
    double wallSeconds = static_cast<double>(dev.wall()) / 1e9;
    EXPECT_NEAR(wallSeconds, 3600 / (1 + ppm * 1e-6), 0.05);
  }
}

TEST(Pacer, ShortStallCatchesUpLongStallStartsAfresh) {
  FakeDevice dev(44100, 512, 0);
  pc::Pacer pacer(dev, 30 * kMs, 3 * kMs, 100 * kMs);
  Simulate(dev, pacer, 2);
  // 60 ms of host stall: the machine runs unpaced until it is back in its window.
  dev.Spend(60 * kMs);
  uint64_t v = 2000 * kMs;
  uint64_t before = dev.wall();
  for (int i = 0; i < 60; ++i) pacer.Pace(v += kMs);
  EXPECT_EQ(pacer.Rebases(), 0u);
  EXPECT_LT(dev.wall() - before, 1 * kMs) << "caught up without sleeping";
  // 500 ms: starting afresh keeps the machine from racing through half a second.
  dev.Spend(500 * kMs);
  pacer.Pace(v += kMs);
  EXPECT_EQ(pacer.Rebases(), 1u);
  int64_t latency = pacer.ReferenceTimeOf(v) - static_cast<int64_t>(dev.NowNs());
  EXPECT_NEAR(static_cast<double>(latency), 30.0 * kMs, 1.0 * kMs);
  before = dev.wall();
  for (int i = 0; i < 100; ++i) pacer.Pace(v += kMs);
  EXPECT_NEAR(static_cast<double>(dev.wall() - before), 100.0 * kMs, 4.0 * kMs) << "paced again";
}

TEST(Pacer, DeviceClockIsSmoothAndNeverPassesWhatWasTaken) {
  pc::DeviceClock clock(48000, 480);  // 10 ms a callback
  EXPECT_EQ(clock.NowNs(5 * kMs), 0u);
  clock.OnCallback(0, 100 * kMs);
  EXPECT_EQ(clock.NowNs(100 * kMs), 0u);
  EXPECT_EQ(clock.NowNs(104 * kMs), 4 * kMs);
  EXPECT_EQ(clock.NowNs(130 * kMs), 10 * kMs) << "a late callback holds the clock";
  clock.OnCallback(480, 131 * kMs);
  EXPECT_EQ(clock.NowNs(132 * kMs), 11 * kMs);
  EXPECT_EQ(pc::FramesToNs(48000ull * 3600 * 24, 48000), 3600ull * 24 * 1000 * kMs);
  EXPECT_EQ(pc::NsToFrames(pc::FramesToNs(123456789, 44100), 44100), 123456789u);
  EXPECT_EQ(pc::NsToFrames(11337, 44100), 0u);
  EXPECT_EQ(pc::NsToFrames(11338, 44100), 1u);
}

}  // namespace
}  // namespace kirvel::test
