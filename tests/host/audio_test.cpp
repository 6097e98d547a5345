#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pc/host/audio_out.h"
#include "pc/host/pacer.h"
#include "pc/host/resampler.h"
#include "tests/support/temp_dir.h"

namespace kirvel::test {
namespace {

constexpr uint64_t kMs = 1000000;

TEST(Resampler, DecodesEveryCardFormat) {
  struct Case {
    pc::AudioFormat from;
    std::vector<uint8_t> frame;
    int16_t left, right;
  } cases[] = {
      {{48000, 1, 8, false}, {0x80}, 0, 0},
      {{48000, 1, 8, false}, {0xC0}, 16384, 16384},
      {{48000, 1, 8, true}, {0x80}, -32768, -32768},
      {{48000, 2, 8, false}, {0x00, 0xFF}, -32768, 32512},
      {{48000, 1, 16, true}, {0x00, 0x80}, -32768, -32768},
      {{48000, 1, 16, false}, {0x00, 0x00}, -32768, -32768},
      {{48000, 2, 16, true}, {0x34, 0x12, 0xFF, 0xFF}, 0x1234, -1},
      {{48000, 2, 16, false}, {0x00, 0xC0, 0x00, 0x40}, 16384, -16384},
  };
  for (const Case& c : cases) {
    pc::Resampler r(c.from, 48000, 2);
    std::vector<int16_t> out;
    r.Put(c.frame.data(), 1, out);
    EXPECT_TRUE(out.empty()) << "one frame of delay";
    r.Drain(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], c.left);
    EXPECT_EQ(out[1], c.right);
  }
  pc::Resampler mono({48000, 2, 16, true}, 48000, 1);
  std::vector<uint8_t> frame = {0x00, 0x10, 0x00, 0x30};
  std::vector<int16_t> out;
  mono.Put(frame.data(), 1, out);
  mono.Drain(out);
  EXPECT_EQ(out, std::vector<int16_t>{0x2000});
}

TEST(Resampler, InterpolatesAndKeepsTheLength) {
  pc::Resampler up({24000, 1, 16, true}, 48000, 1);
  std::vector<uint8_t> ramp;
  for (int16_t v : std::initializer_list<int16_t>{0, 1000, 2000, 4000}) {
    ramp.push_back(static_cast<uint8_t>(v));
    ramp.push_back(static_cast<uint8_t>(v >> 8));
  }
  std::vector<int16_t> out;
  up.Put(ramp.data(), 4, out);
  up.Drain(out);
  EXPECT_EQ(out, (std::vector<int16_t>{0, 500, 1000, 1500, 2000, 3000, 4000, 4000}));

  // Ten seconds of 22050 Hz in card-sized chunks come out as ten seconds at 48 kHz.
  pc::Resampler r({22050, 2, 8, false}, 48000, 2);
  std::vector<uint8_t> chunk(2 * 512, 0x80);
  size_t total = 0;
  for (size_t in = 0; in < 220500; in += 512) {
    std::vector<int16_t> o;
    r.Put(chunk.data(), std::min<size_t>(512, 220500 - in), o);
    total += o.size() / 2;
  }
  std::vector<int16_t> o;
  r.Drain(o);
  total += o.size() / 2;
  EXPECT_NEAR(static_cast<double>(total), 480000.0, 1.0);
}

// The real device path on SDL's disk driver, which plays in real time into a file: sound placed
// for a virtual time comes out at the device frame the pacer maps it to, whole and in time.
TEST(LiveAudio, SoundLandsWhereThePacerPutsIt) {
  TempDir dir("kirvel-live-audio");
  std::string raw = dir.Path("out.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  std::string error;
  auto audio = pc::LiveAudio::Open(&error);
  ASSERT_TRUE(audio) << error;
  uint32_t rate = audio->RateHz();
  pc::Pacer pacer(*audio, 30 * kMs, 3 * kMs, 100 * kMs);
  std::vector<uint8_t> tone(1102, 0xC0);  // 50 ms at 22050 Hz, 8-bit mono
  int64_t placedAt = 0;
  for (uint64_t v = 0; v <= 300 * kMs; v += kMs) {
    pacer.Pace(v);
    if (v == 100 * kMs) {
      placedAt = pacer.ReferenceTimeOf(v);
      audio->Write(placedAt, {22050, 1, 8, false}, tone.data(), 551);
      audio->Write(pacer.ReferenceTimeOf(v + 24988662), {22050, 1, 8, false}, tone.data() + 551, 551);
    }
  }
  auto stats = audio->stats();
  audio.reset();
  unsetenv("SDL_AUDIODRIVER");

  EXPECT_EQ(stats.framesLate, 0u);
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(raw);
  const auto* samples = reinterpret_cast<const int16_t*>(bytes.data());
  size_t frames = bytes.size() / 4;
  ASSERT_GE(frames, stats.framesTaken);
  size_t before = frames - stats.framesTaken;  // silence the driver wrote while still paused
  size_t first = 0, last = 0;
  for (size_t i = 0; i < frames; ++i) {
    if (samples[2 * i] != 0) {
      if (first == 0) first = i;
      last = i;
      EXPECT_EQ(samples[2 * i], 16384);
      EXPECT_EQ(samples[2 * i + 1], 16384);
    }
  }
  size_t expectedFirst = before + pc::NsToFrames(static_cast<uint64_t>(placedAt), rate);
  EXPECT_NEAR(static_cast<double>(first), static_cast<double>(expectedFirst), 2.0);
  EXPECT_NEAR(static_cast<double>(last - first + 1), 1102.0 * rate / 22050, 3.0) << "whole and without a gap";
}

}  // namespace
}  // namespace kirvel::test
