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

// High notes (steps from 2 up to the largest the engine reaches: 22.5 at 45454 Hz, 46.5 at
// 22000 Hz) on short and long samples, looped and not, signed and unsigned, in DOS memory and in
// EMS, in both renderers: every word of every tick is the sum worked out here from the samples
// themselves, frame by frame, the position going back into the loop at its end or the sample
// falling silent at its end. No pass reads beyond a sample's run-out (the rest of its last EMS
// page, another sample's block behind it, or its own start after a position past 65535), next to
// an ordinary note of another sample that waits in the same passes.
TEST(Mixer, HighNotesPlayTheSampleAndNothingElse) {
  struct Voice {
    uint32_t length, loopStart;
    bool loop;
    uint8_t offset;  // O command: the note starts at offset x 256
  };
  const std::vector<Voice> sets[] = {
      {
          {2000, 0, true, 0},          // channel 0: an ordinary note (C-4, 8363 Hz) beside the others
          {300, 100, true, 0},         // short, looped: many loops in one pass
          {300, 0, false, 0},          // short, ends
          {64000, 30000, true, 0xF8},  // long, looped, from near the loop end: positions pass 65535
          {64000, 0, false, 0xF8},     // long, ends near the top of its segment
          {15000, 0, false, 0x39},     // a page with its run-out, from near its end
      },
      {
          // The ordinary note waits on frame pages 1 and 2 (in stereo: within 2048 bytes of its
          // second page) when a high note of its side needs two frame pages side by side for its
          // first part (at 22000 Hz): the waiting note is rendered between the parts.
          {40000, 0, true, 0x7A},
          {300, 100, true, 0},
          {64000, 0, false, 0xB8},
      },
  };
  struct Rate {
    uint16_t mixRate;
    uint32_t c2;
  };
  const Rate rates[] = {{45454, 6000}, {45454, 16000}, {45454, 33000}, {45454, 65535}, {22000, 65535}};
  for (const std::vector<Voice>& voices : sets) {
    for (bool isSigned : {false, true}) {
      for (const Rate& rate : rates) {
        s3m::Module m = OnePattern(static_cast<int>(voices.size()));
        m.sampleFormat = isSigned ? 1 : 2;
        m.instruments.clear();
        for (size_t c = 0; c < voices.size(); ++c) {
          const Voice& v = voices[c];
          s3m::Instrument in = Sample(v.length, v.loop, c == 0 ? 8363 : rate.c2);
          for (size_t i = 0; i < in.data.size(); ++i)
            in.data[i] = static_cast<uint8_t>(i * (5 + 2 * c) + (i >> 8) * 13 + 1);
          in.loopStart = v.loopStart;
          m.instruments.push_back(in);
          m.patterns[0].Put(0, static_cast<int>(c), c == 0 ? kC4 : Note(7, 11), static_cast<uint8_t>(c + 1),
                            {}, v.offset != 0 ? std::optional<uint8_t>(Cmd('O')) : std::nullopt, v.offset);
        }
        for (uint32_t emsKB : {0u, 4096u}) {
          for (bool stereo : {false, true}) {
            if (isSigned && (emsKB == 0) == stereo) continue;  // signed: two of the four
            const std::string what = std::to_string(voices.size()) + " channels, " +
                                     std::to_string(rate.mixRate) + " Hz, C2 " + std::to_string(rate.c2) +
                                     (isSigned ? ", signed" : ", unsigned") +
                                     (stereo ? ", stereo" : ", mono") + (emsKB ? ", EMS" : ", DOS memory");
            const int ticks = 4;
            TraceResult r =
                Trace(m, ticks, {.emsKB = emsKB, .stereo = stereo, .mixRate = rate.mixRate}, true);
            ASSERT_EQ(r.exitCode, 0) << what << r.console;
            const size_t sides = stereo ? 2 : 1;
            std::vector<std::vector<uint16_t>> want;
            for (const auto& words : r.mix) want.emplace_back(words.size(), player::kSilenceLevel);
            for (size_t c = 0; c < voices.size(); ++c) {
              const Voice& v = voices[c];
              const std::vector<uint8_t>& data = m.instruments[c].data;
              const player::ChannelState& first = r.ticks[0].ch[c];
              const size_t side = stereo && first.kind == player::kKindRight ? 1 : 0;
              // The frame-by-frame model: the position exact, back into the loop or silent at the end.
              uint64_t pos = uint64_t{v.offset} << 24;
              bool sounding = true;
              auto settle = [&] {
                const uint64_t at = pos >> 16;
                if (at < v.length) return;
                if (!v.loop) {
                  sounding = false;
                  return;
                }
                pos = ((v.loopStart + (at - v.loopStart) % (v.length - v.loopStart)) << 16) | (pos & 0xFFFF);
              };
              for (size_t t = 0; t < r.mix.size(); ++t) {
                for (size_t k = side; k < want[t].size(); k += sides) {
                  settle();
                  if (!sounding) break;
                  const uint8_t b = data[pos >> 16];
                  const int sample = isSigned ? static_cast<int8_t>(b) : b - 128;
                  want[t][k] = static_cast<uint16_t>(want[t][k] + ((first.volume * sample) >> 6));
                  pos += first.step;
                }
                // The channel's own position after the tick, taken back into the loop the same way.
                const player::ChannelState& after = r.ticks[t].ch[c];
                if (v.loop) {
                  uint64_t p = after.position;
                  std::swap(p, pos);
                  settle();
                  std::swap(p, pos);
                  settle();
                  EXPECT_EQ(p, pos) << what << ", channel " << c << ", tick " << t;
                } else if (!sounding && t + 1 < r.mix.size()) {
                  EXPECT_FALSE(r.ticks[t + 1].ch[c].playing) << what << ", channel " << c << ", tick " << t;
                }
              }
              if (c > 0) {  // the note at the top of the range: the highest step for this rate and C2
                const double minPeriod = 113 * 8363 / rate.c2;  // whole periods
                EXPECT_NEAR(first.step / 65536.0, 8363.0 * 1712 / (minPeriod * rate.mixRate), 0.01) << what;
              }
            }
            for (size_t t = 0; t < r.mix.size(); ++t) {
              ASSERT_EQ(r.mix[t], want[t]) << what << ", tick " << t;
            }
          }
        }
      }
    }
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
