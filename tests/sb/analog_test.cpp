// The analog output stage: each mixer level a program writes changes a known tone by the gain its
// register documents, relative to the mixer's reset values; the output filters answer as designed;
// the digital stream stays as it was.
#include "pc/devices/sb/analog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "pc/devices/sb/mixer.h"
#include "tests/sb/sb_driver.h"

namespace kirvel::test {
namespace {

using pc::AnalogSettings;
using pc::AudioFormat;
using pc::Biquad;
using pc::CardSpec;

constexpr double kPi = 3.14159265358979323846;

// Root mean square of one side of what `r` got, as dB of 16-bit full scale, over the middle of
// the sound (the filters settled, the end not yet reached).
double LevelDb(const Recorder& r, int side) {
  std::vector<double> v;
  for (const auto& c : r.chunks) {
    const AudioFormat& f = c.format;
    for (size_t i = 0; i < c.frames; ++i) {
      const uint8_t* p = c.data.data() + i * f.FrameBytes();
      const int ch = f.channels == 2 ? side : 0;
      double s;
      if (f.bits == 16) {
        const int word = p[2 * ch] | (p[2 * ch + 1] << 8);
        s = f.isSigned ? static_cast<int16_t>(word) : word - 32768;
      } else {
        s = f.isSigned ? static_cast<int8_t>(p[ch]) * 256.0 : (p[ch] - 128) * 256.0;
      }
      v.push_back(s);
    }
  }
  if (v.size() < 100) return -999;
  double sum = 0;
  const size_t from = v.size() / 4, to = v.size() * 9 / 10;
  for (size_t i = from; i < to; ++i) sum += v[i] * v[i];
  return 10 * std::log10(sum / static_cast<double>(to - from) / (32768.0 * 32768.0));
}

struct Played {
  double digitalDb;
  double analogDb[2];
};

// A program that sets the mixer with `setup` and plays about 1.5 s of a 200 Hz tone by DMA:
// 8-bit unsigned at 22222 Hz (amplitude 16: -24 dB), or on the SB16 16-bit signed at 22050 Hz
// (amplitude 1000: -33 dB), so that boosts do not clip.
Played PlayTone(CardSpec::Type type, const std::function<void(Card&)>& setup) {
  Card c(type);
  Recorder analog;
  c.card->AddAnalogSink(&analog, true);
  const bool sixteen = type == CardSpec::kSb16;
  std::vector<uint8_t> data;
  constexpr int kSamples = 16384, kCycles = 149;
  for (int i = 0; i < kSamples; ++i) {
    const double s = std::sin(2 * kPi * kCycles * i / kSamples);
    if (sixteen) {
      const int16_t w = static_cast<int16_t>(std::lround(1000 * s));
      data.push_back(static_cast<uint8_t>(w & 0xFF));
      data.push_back(static_cast<uint8_t>((w >> 8) & 0xFF));
    } else {
      data.push_back(static_cast<uint8_t>(128 + std::lround(16 * s)));
    }
  }
  EXPECT_TRUE(c.Start(data, sixteen ? 0x0F : 0x0E));
  setup(c);
  c.Write(0xD1);
  if (sixteen) {
    c.Write({0x41, 0x56, 0x22});
    ProgramDma(5, kBuffer, kSamples, false);
    c.Write({0xB0, 0x10, (kSamples - 1) & 0xFF, (kSamples - 1) >> 8});
  } else {
    c.Write({0x40, 211});
    ProgramDma(1, kBuffer, kSamples, false);
    c.Write({0x14, (kSamples - 1) & 0xFF, (kSamples - 1) >> 8});
  }
  c.Advance(800 * pc::kMillisecond);
  return {LevelDb(c.out, 0), {LevelDb(analog, 0), LevelDb(analog, 1)}};
}

constexpr CardSpec::Type kAllTypes[] = {CardSpec::kSb1, CardSpec::kSb2, CardSpec::kSbPro, CardSpec::kSb16};

// At the mixer's reset values a tone well inside the pass band comes out as loud as the digital
// stream on every card (the SB 1.x and 2.0 have no mixer: only their fixed filter is applied).
TEST(AnalogOut, ResetLevelsAreTheDigitalLevel) {
  for (CardSpec::Type type : kAllTypes) {
    const Played p = PlayTone(type, [](Card&) {});
    EXPECT_NEAR(p.analogDb[0], p.digitalDb, 0.5) << type;
    EXPECT_NEAR(p.analogDb[1], p.digitalDb, 0.5) << type;
  }
}

// Each level register as documented, relative to its reset value.
TEST(AnalogOut, MixerLevelsGiveTheirDocumentedGain) {
  struct Case {
    CardSpec::Type type;
    std::vector<std::pair<uint8_t, uint8_t>> writes;
    double left, right;  // dB relative to the reset values
  } cases[] = {
      // Pro: 3-bit master (22h) and voice (04h), reset 4/4; 0 is -46 dB, then 4 dB steps to 0 dB.
      {CardSpec::kSbPro, {{0x22, 0xEE}}, 12, 12},
      {CardSpec::kSbPro, {{0x22, 0xCA}}, 8, 4},
      {CardSpec::kSbPro, {{0x22, 0x00}}, -34, -34},
      {CardSpec::kSbPro, {{0x04, 0x26}}, -12, -4},
      {CardSpec::kSbPro, {{0x22, 0xEE}, {0x04, 0x22}}, 0, 0},
      {CardSpec::kSbPro, {{0x22, 0x99}}, 0, 0},  // bits 4 and 0 are no part of the level
      // SB16: 5-bit master (30h/31h) and voice (32h/33h) in 2 dB steps, reset 24 (C0h); output
      // gain (41h/42h) 0, 6, 12, 18 dB; the Pro-compatible 22h and 04h write the top 4 bits.
      {CardSpec::kSb16, {{0x30, 0xF8}, {0x31, 0xF8}}, 14, 14},
      {CardSpec::kSb16, {{0x30, 0x00}}, -48, 0},
      {CardSpec::kSb16, {{0x33, 0xA0}}, 0, -8},
      {CardSpec::kSb16, {{0x41, 0xC0}, {0x42, 0x40}}, 18, 6},
      {CardSpec::kSb16, {{0x22, 0xF8}}, 12, -16},
      {CardSpec::kSb16, {{0x04, 0x9C}}, -12, 0},
      // A mixer reset brings back the reference level.
      {CardSpec::kSb16, {{0x30, 0x00}, {0x00, 0x00}}, 0, 0},
      {CardSpec::kSbPro, {{0x22, 0x00}, {0x00, 0x00}}, 0, 0},
  };
  for (const Case& k : cases) {
    const Played reset = PlayTone(k.type, [](Card&) {});
    const Played set = PlayTone(k.type, [&](Card& c) {
      for (const auto& [index, value] : k.writes) c.MixerWrite(index, value);
    });
    const std::string what = std::to_string(k.type) + " reg " + std::to_string(k.writes[0].first);
    EXPECT_NEAR(set.analogDb[0] - reset.analogDb[0], k.left, 0.5) << what;
    EXPECT_NEAR(set.analogDb[1] - reset.analogDb[1], k.right, 0.5) << what;
    EXPECT_NEAR(set.digitalDb, reset.digitalDb, 1e-9) << what << ": the digital stream is untouched";
  }
}

// A sine through the stage at its own rate, measured after the filter settled.
double ThroughStage(pc::SbAnalogStage& stage, Recorder& out, uint32_t rate, double hz) {
  out.chunks.clear();
  constexpr int kFrames = 24000;
  std::vector<uint8_t> data;
  for (int i = 0; i < kFrames; ++i) {
    const int16_t w = static_cast<int16_t>(std::lround(4000 * std::sin(2 * kPi * hz * i / rate)));
    data.push_back(static_cast<uint8_t>(w & 0xFF));
    data.push_back(static_cast<uint8_t>((w >> 8) & 0xFF));
  }
  static uint64_t t = 0;
  t += 10 * pc::kSecond;  // apart from the last sound: the filters start at rest
  for (int i = 0; i < kFrames; i += 480) {
    stage.Play(t + static_cast<uint64_t>(i) * pc::kSecond / rate, AudioFormat{rate, 1, 16, true},
               data.data() + 2 * i, 480);
  }
  return LevelDb(out, 0) - 20 * std::log10(4000 / 32768.0 / std::sqrt(2.0));
}

// The fixed low-passes: the Butterworth response at their corner and around it, and the design
// the filter runs; at 48 kHz the prewarped design stays within 1 dB of the analog one up
// to the corner.
TEST(AnalogOut, OutputLowPassesAnswerAsDesigned) {
  for (CardSpec::Type type : {CardSpec::kSb1, CardSpec::kSb2, CardSpec::kSbPro}) {
    Recorder out;
    pc::SbAnalogStage stage(type, out, true);
    const double fc = pc::AnalogDesignOf(type).lowPassHz;
    const Biquad design = Biquad::LowPass(fc, pc::kAnalogRateHz);
    for (double ratio : {0.125, 0.5, 1.0, 2.0, 3.0}) {
      const double hz = fc * ratio;
      const double measured = ThroughStage(stage, out, pc::kAnalogRateHz, hz);
      EXPECT_NEAR(measured, design.ResponseDb(hz, pc::kAnalogRateHz), 0.2) << type << " at " << hz;
      if (ratio <= 1.0) {
        const double butterworth = -10 * std::log10(1 + std::pow(ratio, 4));
        EXPECT_NEAR(measured, butterworth, 1.0) << type << " at " << hz;
      }
    }
    EXPECT_NEAR(ThroughStage(stage, out, pc::kAnalogRateHz, fc), -3.0, 0.3) << type;
  }
}

// The SB16's shelves: the full boost or cut far from the corner, half of it at the corner, and
// the design at every point; they run at the DAC's rate.
TEST(AnalogOut, Sb16ShelvesAnswerAsDesigned) {
  const pc::AnalogDesign d = pc::AnalogDesignOf(CardSpec::kSb16);
  for (int gain : {14, -14, 6}) {
    for (uint32_t rate : {22050u, 44100u}) {
      Recorder out;
      pc::SbAnalogStage stage(CardSpec::kSb16, out, true);
      AnalogSettings bass;
      bass.bassDb = {gain, gain};
      stage.SetSettings(0, bass);
      const Biquad low = Biquad::LowShelf(d.bassHz, gain, rate);
      for (double hz : {30.0, 350.0, 3000.0}) {
        EXPECT_NEAR(ThroughStage(stage, out, rate, hz), low.ResponseDb(hz, rate), 0.3) << gain << " " << hz;
      }
      EXPECT_NEAR(low.ResponseDb(30, rate), gain, 1.0);
      EXPECT_NEAR(low.ResponseDb(d.bassHz, rate), gain / 2.0, 0.3);

      Recorder out2;
      pc::SbAnalogStage treble(CardSpec::kSb16, out2, true);
      AnalogSettings high;
      high.trebleDb = {gain, gain};
      treble.SetSettings(0, high);
      const Biquad hi = Biquad::HighShelf(d.trebleHz, gain, rate);
      for (double hz : {200.0, 3500.0, 9000.0}) {
        EXPECT_NEAR(ThroughStage(treble, out2, rate, hz), hi.ResponseDb(hz, rate), 0.3) << gain << " " << hz;
      }
      EXPECT_NEAR(hi.ResponseDb(200, rate), 0, 1.0);
      EXPECT_NEAR(hi.ResponseDb(d.trebleHz, rate), gain / 2.0, 1.0);
    }
  }
}

// A program that sets treble and bass on the card gets the shelves' response on its tone.
TEST(AnalogOut, Sb16ToneRegistersReachTheSound) {
  const Played reset = PlayTone(CardSpec::kSb16, [](Card&) {});
  const Played set = PlayTone(CardSpec::kSb16, [](Card& c) {
    c.MixerWrite(0x46, 0xF0);  // bass left +14 dB
    c.MixerWrite(0x47, 0x00);  // bass right -14 dB
  });
  const pc::AnalogDesign d = pc::AnalogDesignOf(CardSpec::kSb16);
  const double hz = 149 * 22050.0 / 16384;
  EXPECT_NEAR(set.analogDb[0] - reset.analogDb[0],
              Biquad::LowShelf(d.bassHz, 14, 22050).ResponseDb(hz, 22050), 1.0);
  EXPECT_NEAR(set.analogDb[1] - reset.analogDb[1],
              Biquad::LowShelf(d.bassHz, -14, 22050).ResponseDb(hz, 22050), 1.0);
}

// Mixer 0Eh bit 5 on the Pro: clear, the 3.2 kHz low-pass is in the path; set, it is not and the
// stage is flat at reset levels (the card's own chunks go on).
TEST(AnalogOut, ProFilterSwitch) {
  pc::SbMixer mixer(pc::SbMixer::Chip::kPro, CardSpec{});
  EXPECT_TRUE(pc::AnalogSettingsOf(CardSpec::kSbPro, &mixer).lowPass);
  EXPECT_FALSE(pc::AnalogSettingsOf(CardSpec::kSbPro, &mixer).Flat());
  mixer.WriteIndex(0x0E);
  mixer.WriteData(0x20);
  EXPECT_TRUE(pc::AnalogSettingsOf(CardSpec::kSbPro, &mixer).Flat());
  EXPECT_TRUE(pc::AnalogSettingsOf(CardSpec::kSb16, nullptr).Flat());
  EXPECT_FALSE(pc::AnalogSettingsOf(CardSpec::kSb1, nullptr).Flat());

  // On the card: a 6 kHz tone loses about 12 dB with the filter in and nothing without it.
  auto play = [](bool filterOff) {
    Card c(CardSpec::kSbPro);
    Recorder analog;
    c.card->AddAnalogSink(&analog);
    std::vector<uint8_t> data(16384);
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>(
          128 + std::lround(40 * std::sin(2 * kPi * 6000.0 * static_cast<double>(i) / 43478.0)));
    EXPECT_TRUE(c.Start(data));
    if (filterOff) c.MixerWrite(0x0E, 0x20);
    c.Write({0xD1, 0x40, 233});  // 43478 Hz, high-speed
    ProgramDma(1, kBuffer, 16384, false);
    c.Write({0x48, 0xFF, 0x3F, 0x91});
    c.Advance(500 * pc::kMillisecond);  // the whole block: 377 ms
    return LevelDb(analog, 0) - LevelDb(c.out, 0);
  };
  EXPECT_NEAR(play(true), 0.0, 0.01);
  EXPECT_LT(play(false), -9.0);
}

// A change of level applies from the moment it is written: the sound before it keeps the old one.
TEST(AnalogOut, ChangesApplyFromTheirTime) {
  Recorder out;
  pc::SbAnalogStage stage(CardSpec::kSb16, out, true);
  AnalogSettings quiet;
  quiet.gainDb = {-6, -6};
  stage.SetSettings(1000000, quiet);  // 1 ms
  std::vector<uint8_t> data(100 * 2);
  for (size_t i = 0; i < 100; ++i) {
    data[2 * i] = 0x00;
    data[2 * i + 1] = 0x40;  // 4000h
  }
  stage.Play(0, AudioFormat{50000, 1, 16, true}, data.data(), 100);  // 20 us a frame: 2 ms
  ASSERT_EQ(out.chunks.size(), 2u);
  EXPECT_EQ(out.chunks[0].frames, 50u);
  EXPECT_EQ(out.chunks[0].format, (AudioFormat{50000, 1, 16, true}));  // flat: passed on
  EXPECT_EQ(out.chunks[1].startNs, 1000000u);
  EXPECT_EQ(out.chunks[1].format, (AudioFormat{50000, 2, 16, true}));
  const int16_t v = static_cast<int16_t>(out.chunks[1].data[0] | (out.chunks[1].data[1] << 8));
  EXPECT_NEAR(v, 0x4000 / 1.9953, 2);
}

// The stage's output is the same bytes on every build: a fixed sound through each card's stage,
// away from flat, hashes to the value every build got.
TEST(AnalogOut, OutputIsTheSameOnEveryBuild) {
  struct Case {
    CardSpec::Type type;
    AnalogSettings settings;
    AudioFormat format;
    uint64_t hash;
  } cases[] = {
      {CardSpec::kSb1, {{0, 0}, true, {0, 0}, {0, 0}}, {11025, 1, 8, false}, 2266449106406269374ull},
      {CardSpec::kSbPro, {{-4, 8}, true, {0, 0}, {0, 0}}, {22050, 2, 8, false}, 6323649393939659475ull},
      {CardSpec::kSb16, {{-6, 2}, false, {10, -8}, {-14, 12}}, {44100, 2, 16, true}, 3708653478767210310ull},
      // Input above half the stage's rate (held runs of one frame), and 16-bit unsigned mono.
      {CardSpec::kSbPro, {{0, 0}, true, {0, 0}, {0, 0}}, {44100, 1, 8, false}, 15342577587862729521ull},
      {CardSpec::kSb16, {{0, 0}, false, {4, 4}, {0, 0}}, {22050, 1, 16, false}, 1921474950170710337ull},
  };
  for (Case& k : cases) {
    Recorder out;
    pc::SbAnalogStage stage(k.type, out, true);
    stage.SetSettings(0, k.settings);
    std::vector<uint8_t> data(k.format.FrameBytes() * 4410);
    uint32_t x = 12345;
    for (uint8_t& b : data) {
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>(x >> 23);
    }
    const size_t chunk = 441;
    for (size_t i = 0; i < 4410; i += chunk)
      stage.Play(i * pc::kSecond / k.format.rateHz, k.format, data.data() + i * k.format.FrameBytes(), chunk);
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : out.Bytes()) h = (h ^ b) * 1099511628211ull;
    EXPECT_EQ(h, k.hash) << k.type;
  }
}

}  // namespace
}  // namespace kirvel::test
