// The mixer: its two tables at their edge values, the conversion with clipping, the passes of a
// block, the two renderers' words, the end of a sample, and EMS samples against DOS samples.
#include "engine/mixer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "blaster/config.h"
#include "engine/buffers.h"
#include "engine/channel.h"
#include "engine/playback.h"
#include "engine/state.h"
#include "module/memory.h"
#include "module/module.h"
#include "module/s3m_reader.h"
#include "platform/far.h"
#include "tests/engine/engine_harness.h"

namespace kirvel::test {
namespace {

using player::engine;
using s3m::Cmd;
using s3m::Note;

constexpr uint8_t kC4 = Note(4, 0);

int16_t VolumeEntry(uint8_t v, uint8_t b) {
  return static_cast<int16_t>(
      platform::PeekWord(player::engineBuffers.volumeTableBlock + static_cast<uint16_t>(v * 512 + 2 * b)));
}

TEST(Mixer, VolumeTableEdges) {
  for (bool isSigned : {false, true}) {
    Pc pc;
    std::vector<int> got;
    pc.Run([&] {
      StartLibrary();
      if (!player::AllocateBuffers()) return 1;
      player::module.signedSamples = isSigned;
      player::BuildVolumeTable();
      for (uint8_t b : std::initializer_list<uint8_t>{0x80, 0x00, 0xFF, 0x7F}) {
        for (uint8_t v : std::initializer_list<uint8_t>{0, 1, 63, 64}) got.push_back(VolumeEntry(v, b));
      }
      return 0;
    });
    // Rows: bytes 80h, 00h, FFh, 7Fh; columns: volumes 0, 1, 63, 64.
    const std::vector<int> unsignedWant = {0, 0, 0, 0, 0, -2, -126, -128, 0, 1, 125, 127, 0, -1, -1, -1};
    const std::vector<int> signedWant = {0, -2, -126, -128, 0, 0, 0, 0, 0, -1, -1, -1, 0, 1, 125, 127};
    EXPECT_EQ(got, isSigned ? signedWant : unsignedWant) << (isSigned ? "signed" : "unsigned");
  }
}

TEST(Mixer, OutputTable) {
  struct Case {
    uint8_t masterVolume;
    uint16_t word;
    uint8_t out;
  };
  const Case cases[] =
      {
          {127, 2048, 127}, {127, 1920, 0}, {127, 2176, 254},  {127, 0, 0},
          {127, 4095, 255}, {48, 1920, 79}, {48, 2175, 174},   {48, 2386, 253},
          {48, 2387, 255},  {48, 1710, 0},  {0xB0, 2175, 174},  // only the low seven bits count
          {0, 2175, 174},                                       // no gain at all: played at 48
      };
  for (const Case& c : cases) {
    player::module.masterVolume = c.masterVolume;
    player::BuildOutputTable(false);
    EXPECT_EQ(player::outputTable[c.word], c.out) << int(c.masterVolume) << " " << c.word;
  }
}

// Mix words from a loud sum outside the table: taken as signed and clipped, so a sum below zero
// does not come out at full scale.
TEST(Mixer, ConversionClipsOutsideTheTable) {
  Pc pc;
  std::vector<uint8_t> normal, halfMono, halfStereo;
  const std::vector<uint16_t> words = {2048, 0, 4095, 4096, 5000, 0x7FFF, 0x8000, 0xFFFF, 0xF000, 2100};
  pc.Run([&] {
    StartLibrary();
    if (!player::AllocateBuffers()) return 1;
    player::module.masterVolume = 127;
    player::BuildOutputTable(false);
    for (uint16_t k = 0; k < words.size(); ++k)
      platform::PokeWord(player::engineBuffers.mixWorkBlock + static_cast<uint16_t>(2 * k), words[k]);
    engine.blockLength = static_cast<uint16_t>(words.size());
    engine.blockOffset[1] = 100;
    auto read = [](uint16_t from, uint16_t n) {
      std::vector<uint8_t> v;
      for (uint16_t k = 0; k < n; ++k)
        v.push_back(platform::PeekByte(player::engineBuffers.dmaBuffer + static_cast<uint16_t>(from + k)));
      return v;
    };
    engine.halfRate = false;
    player::ConvertBlock(1);
    normal = read(100, 10);
    engine.halfRate = true;
    blaster::cardConfig.stereoOn = false;
    player::ConvertBlock(1);
    halfMono = read(200, 20);
    blaster::cardConfig.stereoOn = true;
    player::ConvertBlock(1);
    halfStereo = read(200, 20);
    return 0;
  });
  const std::vector<uint8_t> want = {127, 0, 255, 255, 255, 255, 0, 0, 0, 178};
  EXPECT_EQ(normal, want);
  std::vector<uint8_t> twice, pairs;
  for (uint8_t b : want) twice.insert(twice.end(), {b, b});
  for (size_t j = 0; j < want.size(); j += 2)
    pairs.insert(pairs.end(), {want[j], want[j + 1], want[j], want[j + 1]});
  EXPECT_EQ(halfMono, twice);
  EXPECT_EQ(halfStereo, pairs);
}

// Every word converts to the table's byte (the word clamped to the table's ends), for gains from
// the least to the most and a block that is not a multiple of eight words long.
TEST(Mixer, ConversionFollowsTheTableForEveryWord) {
  Pc pc;
  pc.Run([&] {
    StartLibrary();
    if (!player::AllocateBuffers()) return 1;
    for (uint8_t master : std::initializer_list<uint8_t>{1, 48, 100, 127}) {
      player::module.masterVolume = master;
      player::BuildOutputTable(false);
      const uint16_t n = 4001;  // within the mix buffer
      for (uint32_t first = 0; first < 0x10000; first += n) {
        for (uint16_t k = 0; k < n; ++k) {
          platform::PokeWord(player::engineBuffers.mixWorkBlock + static_cast<uint16_t>(2 * k),
                             static_cast<uint16_t>(first + k * 17));
        }
        engine.blockLength = n;
        engine.blockOffset[0] = 0;
        engine.halfRate = false;
        player::ConvertBlock(0);
        for (uint16_t k = 0; k < n; ++k) {
          const uint16_t w = static_cast<uint16_t>(first + k * 17);
          const uint16_t at = w < player::kOutputTableSize  ? w
                              : static_cast<int16_t>(w) < 0 ? 0
                                                            : player::kOutputTableSize - 1;
          const uint8_t got = platform::PeekByte(player::engineBuffers.dmaBuffer + k);
          if (got != player::outputTable[at]) {
            ADD_FAILURE() << "master " << int(master) << ", word " << w << ": " << int(got) << " for "
                          << int(player::outputTable[at]);
            return 1;
          }
        }
      }
    }
    return 0;
  });
}

// A block of 1300 samples at tempo 125 (909 frames a tick): 650 frames of the first tick, then
// the remaining 259 of it and 391 of the next.
TEST(Mixer, BlocksSplitTicks) {
  s3m::Module m = OnePattern();
  m.patterns[0].Put(0, 0, kC4, 1);
  TempDir dir("kirvel-engine");
  dir.WriteModule(m);
  Pc pc({.emsKB = 0, .hostDirectory = dir.path()});
  std::vector<int> left, counters;
  pc.Run([&] {
    StartLibrary();
    if (!player::LoadModule("TEST.S3M") || !player::AllocateBuffers()) return 1;
    blaster::cardConfig.stereoOn = true;
    engine.mixRate = 45454;
    player::ResetSongPosition();
    engine.blockLength = 1300;
    for (int b = 0; b < 3; ++b) {
      player::MixBlock();
      left.push_back(engine.tickSamplesLeft);
      counters.push_back(engine.tickCounter);
    }
    return 0;
  });
  EXPECT_EQ(left, (std::vector<int>{259, 518, 777}));
  EXPECT_EQ(counters, (std::vector<int>{6, 5, 4}));
}

std::vector<uint16_t> Words(const TraceResult& r, size_t tick) { return r.mix.at(tick); }

// "" when both runs rendered the same words, else where they first differ.
std::string FirstDifference(const TraceResult& a, const TraceResult& b) {
  if (a.mix.size() != b.mix.size()) return "different tick counts";
  for (size_t t = 0; t < a.mix.size(); ++t) {
    for (size_t k = 0; k < a.mix[t].size(); ++k) {
      if (k >= b.mix[t].size() || a.mix[t][k] != b.mix[t][k]) {
        return "tick " + std::to_string(t) + " word " + std::to_string(k) + ": " +
               std::to_string(a.mix[t][k]) + " vs " + std::to_string(k < b.mix[t].size() ? b.mix[t][k] : -1);
      }
    }
  }
  return "";
}

// One channel of kind 2 (channel 1, right): in stereo only odd words move; in mono it mixes like
// any other.
TEST(Mixer, RightChannelInStereoAndMono) {
  s3m::Module m = OnePattern();
  m.patterns[0].Put(0, 1, kC4, 1);
  for (bool stereo : {true, false}) {
    TraceResult r = Trace(m, 1, {.stereo = stereo}, true);
    ASSERT_EQ(r.exitCode, 0) << r.console;
    std::vector<uint16_t> w = Words(r, 0);
    int evenMoved = 0, oddMoved = 0;
    for (size_t k = 0; k < w.size(); ++k) (k % 2 ? oddMoved : evenMoved) += w[k] != player::kSilenceLevel;
    if (stereo) {
      EXPECT_EQ(evenMoved, 0);
      EXPECT_GT(oddMoved, 800);
    } else {
      EXPECT_GT(evenMoved, 400);
      EXPECT_GT(oddMoved, 400);
    }
  }
}

TEST(Mixer, EndOfSample) {
  // A looped sample (loop 1000..3000) found at 3500 goes on at 1500.
  s3m::Module looped = OnePattern();
  looped.instruments[0] = Sample(3000);
  looped.instruments[0].loopStart = 1000;
  looped.patterns[0].Put(0, 0, kC4, 1);
  // The first tick starts the note; the position is moved before the second.
  TraceOptions options;
  options.prepare = [] {
    player::engine.blockLength = player::engine.samplesPerTick;
    player::MixBlock();
    player::channels[0].position = 3500u << 16;
  };
  TraceResult r = Trace(looped, 1, options);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_EQ(r.ticks[0].ch[0].position, (1500u << 16) + 909u * 12057u);

  // A sample of 500 bytes without loop: 167 bytes a tick; it passes its end in the third tick and
  // stops at the start of the fourth.
  s3m::Module once = OnePattern();
  once.instruments[0] = Sample(500, false);
  once.patterns[0].Put(0, 0, kC4, 1);
  r = Trace(once, 5);
  std::vector<bool> playing;
  for (const auto& t : r.ticks) playing.push_back(t.ch[0].playing);
  EXPECT_EQ(playing, (std::vector<bool>{true, true, true, false, false}));
}

// A channel at volume 0 is not rendered, but its position moves on as if it were: beside the
// same note at full volume it stays in step, through the loop, and the end of a sample without
// loop stops both in the same tick.
TEST(Mixer, SilentChannelKeepsPace) {
  for (bool loop : {true, false}) {
    s3m::Module m = OnePattern(2);
    m.instruments = {Sample(3000, loop)};
    m.patterns[0].Put(0, 0, kC4, 1, 0).Put(0, 1, kC4, 1, 64);
    for (bool stereo : {false, true}) {
      TraceResult r = Trace(m, 40, {.stereo = stereo});
      ASSERT_EQ(r.exitCode, 0) << r.console;
      for (size_t t = 0; t < r.ticks.size(); ++t) {
        EXPECT_EQ(r.ticks[t].ch[0].volume, 0) << t;
        EXPECT_EQ(r.ticks[t].ch[0].position, r.ticks[t].ch[1].position) << "tick " << t;
        EXPECT_EQ(r.ticks[t].ch[0].playing, r.ticks[t].ch[1].playing) << "tick " << t;
      }
      EXPECT_NE(r.ticks.back().ch[1].playing, !loop);  // the run got past the sample's end
    }
  }
}

// Every word of a block against the sum worked out here from the channels' states before it:
// 2048 plus, for each channel of the word's side, the volume table entry of the sample byte at
// its position, frame by frame. Channel counts that leave each side with one to five channels,
// both renderers, samples in DOS memory and in EMS (several samples, some longer than a page).
TEST(Mixer, BlockWordsAreTheSumOfTheChannels) {
  for (int channels : {1, 2, 3, 5, 10}) {
    s3m::Module m = OnePattern(channels);
    m.instruments.clear();
    for (int c = 0; c < channels; ++c) {
      s3m::Instrument in = Sample(c % 2 ? 40000 : 9000 + 1000 * c, true, 8363 + 1500 * c);
      for (size_t i = 0; i < in.data.size(); ++i)
        in.data[i] = static_cast<uint8_t>(i * (3 + 2 * c) + (i >> 7) * 11);
      m.instruments.push_back(in);
      m.patterns[0].Put(0, c, Note(4 + c % 3, (5 * c) % 12), static_cast<uint8_t>(c + 1),
                        static_cast<uint8_t>(64 - 7 * c), c == 3 ? Cmd('O') : 0,
                        c == 3 ? 0x60 : 0);  // channel 3 starts deep in its sample
    }
    for (uint32_t emsKB : {0u, 4096u}) {
      for (bool stereo : {false, true}) {
        const std::string what = std::to_string(channels) + " channels, " + (stereo ? "stereo" : "mono") +
                                 (emsKB ? ", EMS" : ", DOS memory");
        TraceResult r = Trace(m, 3, {.emsKB = emsKB, .stereo = stereo}, true);
        ASSERT_EQ(r.exitCode, 0) << what << r.console;
        for (size_t t = 1; t < r.ticks.size(); ++t) {
          const std::vector<uint16_t>& words = r.mix[t];
          std::vector<uint16_t> want(words.size(), player::kSilenceLevel);
          const size_t sides = stereo ? 2 : 1;
          for (int c = 0; c < channels; ++c) {
            const player::ChannelState& ch = r.ticks[t - 1].ch[c];
            ASSERT_TRUE(ch.playing) << what;
            const std::vector<uint8_t>& data = m.instruments[c].data;
            const size_t side = stereo && ch.kind == player::kKindRight ? 1 : 0;
            uint32_t pos = ch.position;
            for (size_t k = side; k < want.size(); k += sides) {
              const int entry = (ch.volume * (data.at(pos >> 16) - 128)) >> 6;
              want[k] = static_cast<uint16_t>(want[k] + entry);
              pos += ch.step;
            }
          }
          ASSERT_EQ(words, want) << what << ", tick " << t;
        }
      }
    }
  }
}

// A pass that reads beyond the last EMS page of its sample (a high note near the end of a sample
// without loop): the frames that read the sample and its run-out hold what they should, next to
// a channel of another sample that was waiting for the same frame page; the rest of the pass
// reads whatever the frame holds there, and the channel stops after it.
TEST(Mixer, EmsPassBeyondTheSamplesLastPage) {
  s3m::Module m = OnePattern(2);
  s3m::Instrument looped = Sample(2000);
  s3m::Instrument last = Sample(15000, false, 33452);  // one page with its run-out
  for (size_t i = 0; i < last.data.size(); ++i) last.data[i] = static_cast<uint8_t>(i * 7 + 3);
  m.instruments = {looped, last};
  m.channels[1] = m.channels[0];  // both on the left
  m.patterns[0].Put(0, 0, kC4, 1, 40).Put(0, 1, Note(6, 0), 2, 64, Cmd('O'), 0x37);
  for (bool stereo : {false, true}) {
    TraceResult r = Trace(m, 2, {.emsKB = 4096, .stereo = stereo}, true);
    ASSERT_EQ(r.exitCode, 0) << r.console;
    const std::vector<uint16_t>& words = r.mix[0];
    const size_t sides = stereo ? 2 : 1;
    const player::ChannelState& a = r.ticks[0].ch[0];
    const player::ChannelState& b = r.ticks[0].ch[1];
    ASSERT_EQ(b.kind, player::kKindLeft);
    uint32_t pa = 0, pb = 0x3700u << 16;
    size_t checked = 0;
    for (size_t k = 0; k < words.size(); k += sides) {
      const uint32_t at = pb >> 16;
      if (at >= last.data.size() + player::kRunOut) break;  // beyond the run-out: not the sample's
      const uint8_t byte = at < last.data.size() ? last.data[at] : 0x80;
      const int want = player::kSilenceLevel + ((a.volume * (looped.data[(pa >> 16) % 2000] - 128)) >> 6) +
                       ((b.volume * (byte - 128)) >> 6);
      ASSERT_EQ(words[k], static_cast<uint16_t>(want))
          << (stereo ? "stereo" : "mono") << ", frame " << k / sides;
      pa += a.step;
      pb += b.step;
      ++checked;
    }
    EXPECT_GT(checked, 600u);
    EXPECT_LT(checked, words.size() / sides);  // the pass did run beyond
    EXPECT_FALSE(r.ticks[1].ch[1].playing);
  }
}

// A pass whose position passes offset 65535 of its sample's segment (a high note from near the end
// of a 64000-byte sample in DOS memory) reads on from offset 0 of that segment, as the 16-bit
// offset wraps: the sample's own first bytes, next to a channel that waits for the same pass.
TEST(Mixer, PassWrapsAroundTheSamplesSegment) {
  s3m::Module m = OnePattern(2);
  s3m::Instrument looped = Sample(2000);
  s3m::Instrument longest = Sample(64000, false, 33452);
  for (size_t i = 0; i < longest.data.size(); ++i) longest.data[i] = static_cast<uint8_t>(i * 5 + (i >> 9));
  m.instruments = {looped, longest};
  m.channels[1] = m.channels[0];  // both on the left
  m.patterns[0].Put(0, 0, kC4, 1, 40).Put(0, 1, Note(6, 0), 2, 64, Cmd('O'), 0xF9);
  for (bool stereo : {false, true}) {
    const char* what = stereo ? "stereo" : "mono";
    TraceResult r = Trace(m, 2, {.stereo = stereo}, true);
    ASSERT_EQ(r.exitCode, 0) << r.console;
    const std::vector<uint16_t>& words = r.mix[0];
    const size_t sides = stereo ? 2 : 1;
    const player::ChannelState& a = r.ticks[0].ch[0];
    const player::ChannelState& b = r.ticks[0].ch[1];
    uint32_t pa = 0;
    uint64_t pb = uint64_t{0xF900} << 16;  // not wrapped here, to count the frames after the wrap
    size_t before = 0, after = 0;
    for (size_t k = 0; k < words.size(); k += sides, pa += a.step, pb += b.step) {
      const uint16_t at = static_cast<uint16_t>(pb >> 16);
      if (at >= longest.data.size()) continue;  // the run-out and what follows it: not the sample's
      const int want = player::kSilenceLevel + ((a.volume * (looped.data[(pa >> 16) % 2000] - 128)) >> 6) +
                       ((b.volume * (longest.data[at] - 128)) >> 6);
      ASSERT_EQ(words[k], static_cast<uint16_t>(want)) << what << ", frame " << k / sides;
      ++(pb >> 16 > 0xFFFF ? after : before);
    }
    EXPECT_GT(before, 50u) << what;
    EXPECT_GT(after, 50u) << what;  // the pass did wrap
  }
}

// Samples and patterns in EMS render exactly what the same module renders from DOS memory, in
// both renderers, with samples of several pages, offsets deep into them, and an instrument change
// that leaves a position beyond the new, shorter sample.
TEST(Mixer, EmsSamplesRenderAsDosSamples) {
  s3m::Module m = OnePattern(4);
  m.instruments = {Sample(40000), Sample(60000, false, 16726), Sample(2000, false)};
  m.patterns[0]
      .Put(0, 0, kC4, 1, 50)
      .Put(0, 1, Note(5, 3), 2, 60, Cmd('O'), 0x80)
      .Put(0, 2, Note(6, 0), 1, 40, Cmd('O'), 0x3C)
      .Put(0, 3, Note(3, 7), 2, 64)
      .Put(2, 1, s3m::kNoNote, 3)  // position beyond the 2000-byte sample: the channel stops
      .Put(4, 3, Note(6, 0), 1, {}, Cmd('O'), 0x9C);  // near the end: the pass reads into the run-out
  for (bool stereo : {true, false}) {
    TraceResult dosMemory = Trace(m, 40, {.emsKB = 0, .stereo = stereo}, true);
    TraceResult ems = Trace(m, 40, {.emsKB = 4096, .stereo = stereo}, true);
    ASSERT_EQ(dosMemory.exitCode, 0) << dosMemory.console;
    ASSERT_EQ(ems.exitCode, 0) << ems.console;
    EXPECT_EQ(FirstDifference(dosMemory, ems), "") << (stereo ? "stereo" : "mono");
    EXPECT_FALSE(ems.ticks[12].ch[1].playing);
  }
}

}  // namespace
}  // namespace kirvel::test
