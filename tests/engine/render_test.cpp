// The render kernels: every fast kernel (one or two voices, first group or not, mono, stereo and
// the run-time distance) renders the same mix words and leaves the same positions as the plain
// frame-by-frame reference, for steps from slow to the highest notes and passes of every length
// around the unrolled rounds.
#include "engine/render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pc/core/machine.h"
#include "platform/far.h"

namespace kirvel::test {
namespace {

using platform::FarPtr;
using platform::FarSegment;

constexpr uint16_t kMixSegment = 0x1000;
constexpr uint16_t kRowSegment = 0x2000;                   // two rows of 256 words
constexpr uint16_t kSampleSegments[2] = {0x3000, 0x4000};  // 64 KB each
constexpr uint16_t kSecondRow = kRowSegment + player::kRowParagraphs;

struct Lane {
  uint32_t position, step;
};

// Renders through `kernel` (or the reference when null) from the same start: the mix words and
// the voices' positions afterwards.
struct Result {
  std::vector<uint8_t> mix;
  std::vector<uint32_t> positions;
};
Result Render(player::GroupKernel kernel, const std::vector<Lane>& lanes, bool first, uint32_t at,
              uint32_t advance, uint16_t frames, const std::vector<uint8_t>& mixBefore) {
  for (uint16_t k = 0; k < player::kMixWorkBytes; ++k)
    platform::PokeByte(FarPtr(kMixSegment, k), mixBefore[k]);
  player::ChannelState channels[2] = {};
  player::Voice voices[2] = {};
  for (size_t i = 0; i < lanes.size(); ++i) {
    channels[i].position = lanes[i].position;
    channels[i].step = lanes[i].step;
    const uint16_t from = static_cast<uint16_t>(lanes[i].position >> 16);
    const auto reach =
        static_cast<uint32_t>(from + ((static_cast<uint64_t>(lanes[i].step) * frames) >> 16) + 1);
    voices[i] = {&channels[i],
                 kSampleSegments[i],
                 from,
                 static_cast<uint16_t>(reach),
                 i == 0 ? kRowSegment : kSecondRow,
                 0,
                 0,
                 false};
  }
  const FarSegment mix(kMixSegment, 0, player::kMixWorkBytes - 1);
  const uint8_t n = static_cast<uint8_t>(lanes.size());
  if (kernel == nullptr) {
    player::RenderEach(voices, n, first, mix, at, advance, frames);
  } else {
    kernel(voices, mix, at, advance, frames);
  }
  Result r;
  for (uint16_t k = 0; k < player::kMixWorkBytes; ++k)
    r.mix.push_back(platform::PeekByte(FarPtr(kMixSegment, k)));
  for (size_t i = 0; i < lanes.size(); ++i) r.positions.push_back(channels[i].position);
  return r;
}

TEST(RenderKernels, EveryFastKernelRendersAsTheReference) {
  pc::Machine machine;
  std::mt19937 random(20);
  auto next = [&] { return static_cast<uint32_t>(random()); };
  auto byte = [&] { return static_cast<uint8_t>(next()); };
  for (uint16_t seg : kSampleSegments)
    for (uint32_t k = 0; k < 0x10000; ++k) platform::PokeByte(FarPtr(seg, static_cast<uint16_t>(k)), byte());
  // Rows of signed words from -128 to 127, as the volume table holds them.
  for (uint16_t k = 0; k < 2 * player::kVolumeRowBytes; k += 2)
    platform::PokeWord(FarPtr(kRowSegment, k),
                       static_cast<uint16_t>(static_cast<int16_t>(byte() % 256 - 128)));
  ASSERT_TRUE(FarSegment(kMixSegment, 0, player::kMixWorkBytes - 1).Direct());
  ASSERT_TRUE(FarSegment(kSampleSegments[0], 0, 0xFFFF).Direct());

  std::vector<uint8_t> mixBefore(player::kMixWorkBytes);
  for (auto& b : mixBefore) b = byte();
  // Steps from a low note to the highest the engine reaches (about 45 at 22 kHz) and beyond.
  const uint32_t steps[] = {0x00004000, 0x00010000, 0x0001A3D7, 0x00028F5C,
                            0x00160000, 0x002D0F00, 0x00FF0001};
  const uint16_t frameCounts[] = {1, 7, 15, 16, 17, 31, 32, 33, 64, 650};
  int compared = 0;
  for (uint8_t sides : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    for (uint8_t n : {uint8_t{1}, uint8_t{2}}) {
      for (bool first : {false, true}) {
        const player::GroupKernel kernel = player::KernelFor(n, first, sides);
        for (uint16_t frames : frameCounts) {
          for (uint32_t step : steps) {
            // The kernels' positions stay below 65536 within a pass (a pass that wraps around its
            // segment goes through the reference).
            const uint32_t reachBytes =
                static_cast<uint32_t>((static_cast<uint64_t>(step) * frames) >> 16) + 2;
            if (reachBytes >= 0xFFFF) continue;
            std::vector<Lane> lanes;
            for (uint8_t i = 0; i < n; ++i) {
              const uint32_t room = 0xFFFF - reachBytes;
              lanes.push_back(
                  {(next() % (room + 1)) << 16 | (next() & 0xFFFF), i == 0 ? step : step / 3 + 0x1234});
            }
            const uint32_t advance = sides == 0 ? 2u * (1 + next() % 2) : 2u * sides;
            const uint32_t span = advance * frames;
            const uint32_t at =
                (next() % ((player::kMixWorkBytes - span) / 2 + 1)) * 2 + (sides == 2 ? 2 : 0) * (next() % 2);
            if (at + span > player::kMixWorkBytes) continue;
            const Result want = Render(nullptr, lanes, first, at, advance, frames, mixBefore);
            const Result got = Render(kernel, lanes, first, at, advance, frames, mixBefore);
            const std::string what = "sides " + std::to_string(sides) + " n " + std::to_string(n) +
                                     " first " + std::to_string(first) + " frames " + std::to_string(frames) +
                                     " step " + std::to_string(step);
            ASSERT_EQ(got.mix, want.mix) << what;
            ASSERT_EQ(got.positions, want.positions) << what;
            ++compared;
          }
        }
      }
    }
  }
  EXPECT_GT(compared, 700);
}

}  // namespace
}  // namespace kirvel::test
