#include "pc/host/wav.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "pc/host/pacer.h"
#include "tests/support/temp_dir.h"

namespace kirvel::test {
namespace {

constexpr uint64_t kMs = 1000000;

struct Wav {
  uint16_t channels = 0, bits = 0;
  uint32_t rate = 0;
  std::vector<uint8_t> data;
  std::vector<uint8_t> file;
};

uint32_t Le(const std::vector<uint8_t>& d, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | d[at + i];
  return v;
}

// Reads the file's fmt and data chunks with a plain RIFF walk.
Wav ReadWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Wav w;
  w.file.assign(std::istreambuf_iterator<char>(in), {});
  const auto& d = w.file;
  EXPECT_GE(d.size(), 12u);
  EXPECT_EQ(std::memcmp(d.data(), "RIFF", 4), 0);
  EXPECT_EQ(std::memcmp(d.data() + 8, "WAVE", 4), 0);
  EXPECT_EQ(Le(d, 4, 4) + 8u, d.size()) << "RIFF size";
  EXPECT_EQ(d.size() % 2, 0u) << "an odd chunk is padded";
  for (size_t at = 12; at + 8 <= d.size();) {
    uint32_t size = Le(d, at + 4, 4);
    if (std::memcmp(d.data() + at, "fmt ", 4) == 0) {
      EXPECT_EQ(Le(d, at + 8, 2), 1u) << "PCM";
      w.channels = static_cast<uint16_t>(Le(d, at + 10, 2));
      w.rate = Le(d, at + 12, 4);
      w.bits = static_cast<uint16_t>(Le(d, at + 22, 2));
    } else if (std::memcmp(d.data() + at, "data", 4) == 0) {
      w.data.assign(d.begin() + static_cast<long>(at) + 8, d.begin() + static_cast<long>(at + 8 + size));
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

// A file in a folder of this test program's own, removed at its exit.
std::string TempPath(const char* name) {
  static const TempDir dir("kirvel-host");
  return dir.Path(name);
}

std::vector<uint8_t> Ramp(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST(Wav, BytesEqualTheCardsStreamWithSilenceBetween) {
  std::string path = TempPath("kirvel_wav_1.wav");
  const pc::AudioFormat fmt{22050, 2, 8, false};
  auto a = Ramp(2 * 2205, 1), b = Ramp(2 * 1000, 50), c = Ramp(2 * 441, 99);
  std::string error;
  auto wav = pc::WavRecorder::Create(path, &error);
  ASSERT_TRUE(wav) << error;
  wav->Play(500 * kMs, fmt, a.data(), 2205);          // 0.5 s .. 0.6 s
  wav->Play(600 * kMs + 20000, fmt, b.data(), 1000);  // continues it (20 us off: joins)
  wav->Play(1500 * kMs, fmt, c.data(), 441);          // after a silence
  EXPECT_EQ(wav->SoundBytes(), 2u * (1500 * 22050 / 1000 + 441));
  ASSERT_TRUE(wav->Finish(2000 * kMs, &error)) << error;

  Wav w = ReadWav(path);
  EXPECT_EQ(w.rate, 22050u);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.bits, 8);
  std::vector<uint8_t> expected(2 * 11025, 0x80);
  expected.insert(expected.end(), a.begin(), a.end());
  expected.insert(expected.end(), b.begin(), b.end());
  expected.resize(2 * 33075, 0x80);
  expected.insert(expected.end(), c.begin(), c.end());
  expected.resize(2 * 44100, 0x80);
  EXPECT_EQ(w.data, expected);
  std::filesystem::remove(path);
}

// Pieces as large as a write (256 KB) go to the file without the buffer, up to where the writes
// end at their multiples in the file; what comes after them follows. The blocks allocated ahead
// of the writes (4 MB at a time) are given back at the end.
TEST(Wav, LargePiecesKeepTheirPlace) {
  std::string path = TempPath("kirvel_wav_large.wav");
  const pc::AudioFormat fmt{44100, 2, 16, true};
  auto big = Ramp(4 * 70000, 3), small = Ramp(4 * 100, 60), flipped = Ramp(4 * 70000, 9);
  std::string error;
  auto wav = pc::WavRecorder::Create(path, &error);
  ASSERT_TRUE(wav) << error;
  wav->Play(0, fmt, big.data(), 70000);
  wav->Play(pc::FramesToNs(70000, 44100), fmt, small.data(), 100);
  wav->Play(pc::FramesToNs(70100, 44100), {44100, 2, 16, false}, flipped.data(), 70000);
  ASSERT_TRUE(wav->Finish(pc::FramesToNs(140100, 44100), &error)) << error;
  std::vector<uint8_t> expected = big;
  expected.insert(expected.end(), small.begin(), small.end());
  for (size_t i = 0; i < flipped.size(); ++i) expected.push_back(i % 2 ? flipped[i] ^ 0x80 : flipped[i]);
  EXPECT_EQ(ReadWav(path).data, expected);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, static_cast<uint64_t>(st.st_size) + (1u << 20));
  std::filesystem::remove(path);
}

TEST(Wav, SampleFormatsStoredAsWavStoresThem) {
  struct Case {
    pc::AudioFormat format;
    int flipEvery;  // 0: bytes as they are; n: bit 7 of every n-th byte (from byte n-1) flipped
  } cases[] = {
      {{44100, 2, 16, true}, 0},
      {{44100, 1, 16, false}, 2},
      {{11025, 1, 8, true}, 1},
      {{8000, 1, 8, false}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.rateHz);
    std::string path = TempPath("kirvel_wav_2.wav");
    std::string error;
    auto wav = pc::WavRecorder::Create(path, &error);
    ASSERT_TRUE(wav) << error;
    size_t frames = 300;
    auto sound = Ramp(frames * c.format.FrameBytes(), 3);
    wav->Play(0, c.format, sound.data(), frames);
    ASSERT_TRUE(wav->Finish(pc::FramesToNs(frames, c.format.rateHz), &error)) << error;
    Wav w = ReadWav(path);
    EXPECT_EQ(w.rate, c.format.rateHz);
    EXPECT_EQ(w.channels, c.format.channels);
    EXPECT_EQ(w.bits, c.format.bits);
    if (c.flipEvery != 0) {
      for (size_t i = static_cast<size_t>(c.flipEvery) - 1; i < sound.size();
           i += static_cast<size_t>(c.flipEvery))
        sound[i] ^= 0x80;
    }
    EXPECT_EQ(w.data, sound);
    std::filesystem::remove(path);
  }
}

// A richer layout later in the run (a player's music after its detection's short test
// transfer) widens the file: the earlier sound is converted into it and the later sound is kept
// byte for byte. A poorer layout after that is converted to the file's, on the same timeline.
TEST(Wav, LaterRicherLayoutWidensTheFilePoorerIsConverted) {
  std::string path = TempPath("kirvel_wav_3.wav");
  std::string error;
  auto wav = pc::WavRecorder::Create(path, &error);
  ASSERT_TRUE(wav) << error;
  std::vector<uint8_t> first(1102, 0xC0);  // 0.1 s of 11025 Hz 8-bit mono at 0.1 s
  wav->Play(100 * kMs, {11025, 1, 8, false}, first.data(), first.size());
  // 0.2 s of 16-bit signed stereo 22050 Hz at 0.5 s, a ramp in both channels.
  std::vector<uint8_t> second;
  for (int i = 0; i < 4410; ++i) {
    for (int c = 0; c < 2; ++c) {
      second.push_back(static_cast<uint8_t>(i));
      second.push_back(static_cast<uint8_t>(0x20 + c + (i >> 8)));
    }
  }
  wav->Play(500 * kMs, {22050, 2, 16, true}, second.data(), 2205);
  wav->Play(600 * kMs, {22050, 2, 16, true}, second.data() + 2205 * 4, 2205);
  std::vector<uint8_t> third(551, 0x40);  // 0.05 s of 11025 Hz 8-bit mono at 0.85 s, negative
  wav->Play(850 * kMs, {11025, 1, 8, false}, third.data(), third.size());
  ASSERT_TRUE(wav->Finish(1000 * kMs, &error)) << error;

  Wav w = ReadWav(path);
  EXPECT_EQ(w.rate, 22050u);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.bits, 16);
  ASSERT_EQ(w.data.size(), 22050u * 4) << "one second";
  auto sample = [&](size_t frame, int channel) {
    return static_cast<int16_t>(w.data[frame * 4 + 2 * channel] | w.data[frame * 4 + 2 * channel + 1] << 8);
  };
  EXPECT_EQ(sample(1000, 0), 0) << "silence before the converted sound";
  for (size_t f = 2300; f < 4300; ++f) {
    ASSERT_NEAR(sample(f, 0), 0x4000, 256) << f;  // C0h, unsigned 8-bit, is +64 of 128
    ASSERT_NEAR(sample(f, 1), 0x4000, 256) << f;
  }
  EXPECT_EQ(sample(6000, 1), 0) << "and after it";
  EXPECT_TRUE(std::equal(second.begin(), second.end(), w.data.begin() + 11025 * 4))
      << "the later sound exact";
  for (size_t f = 18800; f < 19800; ++f) ASSERT_NEAR(sample(f, 0), -0x4000, 256) << f;
  EXPECT_EQ(sample(21000, 0), 0);
  std::filesystem::remove(path);
}

TEST(Wav, HeldLevelsBeforeTheFirstTransferDoNotDecideTheLayout) {
  std::string path = TempPath("kirvel_wav_held.wav");
  std::string error;
  auto wav = pc::WavRecorder::Create(path, &error);
  ASSERT_TRUE(wav) << error;
  // A driver's silent direct-output byte (44100 Hz held levels) at 0.1 s, then stereo by DMA.
  pc::AudioFormat held{44100, 1, 8, false, true};
  std::vector<uint8_t> level(2205, 0x80);
  wav->Play(100 * kMs, held, level.data(), level.size());
  std::vector<uint8_t> stereo(2 * 2205, 0xC0);
  wav->Play(200 * kMs, {22050, 2, 8, false}, stereo.data(), 2205);
  ASSERT_TRUE(wav->Finish(400 * kMs, &error)) << error;
  Wav w = ReadWav(path);
  EXPECT_EQ(w.rate, 22050u);
  EXPECT_EQ(w.channels, 2);
  ASSERT_EQ(w.data.size(), 2u * 8820) << "0.4 s";
  EXPECT_EQ(w.data[2 * 4410], 0xC0) << "the DMA sound at 0.2 s, byte for byte";
  EXPECT_NEAR(w.data[2 * 3000], 0x80, 1) << "the held level, converted";

  // A run of held levels only keeps their layout.
  auto only = pc::WavRecorder::Create(path, &error);
  only->Play(0, held, level.data(), level.size());
  ASSERT_TRUE(only->Finish(100 * kMs, &error)) << error;
  EXPECT_EQ(ReadWav(path).rate, 44100u);
  std::filesystem::remove(path);
}

TEST(Wav, EndCutsSoundFetchedAheadAndSilentRunsHaveALength) {
  std::string path = TempPath("kirvel_wav_4.wav");
  std::string error;
  auto wav = pc::WavRecorder::Create(path, &error);
  ASSERT_TRUE(wav) << error;
  std::vector<uint8_t> block(8000, 0x90);
  wav->Play(0, {8000, 1, 8, false}, block.data(), block.size());
  ASSERT_TRUE(wav->Finish(250 * kMs, &error)) << error;
  EXPECT_EQ(ReadWav(path).data, std::vector<uint8_t>(2000, 0x90));

  // An odd number of sound bytes: the data chunk keeps its length, a pad byte follows.
  wav = pc::WavRecorder::Create(path, &error);
  ASSERT_TRUE(wav) << error;
  wav->Play(0, {8000, 1, 8, false}, block.data(), block.size());
  ASSERT_TRUE(wav->Finish(250 * kMs + 125000, &error)) << error;
  EXPECT_EQ(ReadWav(path).data, std::vector<uint8_t>(2001, 0x90));

  wav = pc::WavRecorder::Create(path, &error);
  ASSERT_TRUE(wav) << error;
  ASSERT_TRUE(wav->Finish(2 * 1000 * kMs, &error)) << error;
  Wav w = ReadWav(path);
  EXPECT_EQ(w.rate, pc::WavRecorder::kSilentRunFormat.rateHz);
  EXPECT_EQ(w.data, std::vector<uint8_t>(2 * 22050, 0x80));
  std::filesystem::remove(path);

  EXPECT_FALSE(pc::WavRecorder::Create("/nonexistent-dir/out.wav", &error));
  EXPECT_NE(error.find("/nonexistent-dir/out.wav"), std::string::npos);
}

TEST(Wav, SameRunSameFile) {
  std::vector<uint8_t> files[2];
  for (auto& file : files) {
    std::string path = TempPath("kirvel_wav_5.wav");
    std::string error;
    auto wav = pc::WavRecorder::Create(path, &error);
    ASSERT_TRUE(wav) << error;
    auto s = Ramp(4000, 5);
    wav->Play(3 * kMs, {22222, 2, 16, true}, s.data(), 1000);
    wav->Play(80 * kMs, {11111, 1, 8, false}, s.data(), 500);
    ASSERT_TRUE(wav->Finish(400 * kMs, &error));
    file = ReadWav(path).file;
    std::filesystem::remove(path);
  }
  EXPECT_EQ(files[0], files[1]);
  EXPECT_GT(files[0].size(), 400u * 22222 * 4 / 1000);
}

}  // namespace
}  // namespace kirvel::test
