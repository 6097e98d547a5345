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
Result Render(player::GroupKernel kernel, const std::vector<Lane>& lanes, const uint16_t rows[2], bool first,
              uint32_t at, uint32_t advance, uint16_t frames, const std::vector<uint8_t>& mixBefore) {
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
    voices[i] = {&channels[i], kSampleSegments[i], from, static_cast<uint16_t>(reach), rows[i], 0, 0, false};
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

// Every fast kernel against the reference over sides, voices, first groups, pass lengths and
// steps; the voices read through `rows[i]` (row segments) at random positions.
void CompareEveryKernel(std::mt19937& random, const uint16_t rows[2], const std::string& label) {
  auto next = [&] { return static_cast<uint32_t>(random()); };
  auto byte = [&] { return static_cast<uint8_t>(next()); };
  std::vector<uint8_t> mixBefore(player::kMixWorkBytes);
  for (auto& b : mixBefore) b = byte();
  // Steps from a low note to the highest the engine reaches (about 45 at 22 kHz) and beyond.
  // (0x50000: the second voice's step below 2, the first's above 4.)
  const uint32_t steps[] = {0x00001800, 0x00004000, 0x00010000, 0x0001A3D7, 0x0001FFFF, 0x00028F5C,
                            0x0003FFFF, 0x00050000, 0x00160000, 0x002D0F00, 0x00FF0001};
  const uint16_t frameCounts[] = {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 650};
  int compared = 0;
  for (uint8_t sides : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    for (uint8_t n : {uint8_t{1}, uint8_t{2}}) {
      for (bool first : {false, true}) {
        const player::GroupKernel kernel = player::KernelFor(n, first, sides);
        for (uint16_t frames : frameCounts) {
          for (uint32_t step : steps) {
            // The kernels' positions stay below 65536 within a pass (a pass that wraps around its
            // segment goes through the reference).
            const uint32_t second = step / 3 + 0x1234, widest = step > second ? step : second;
            const uint32_t reachBytes =
                static_cast<uint32_t>((static_cast<uint64_t>(widest) * frames) >> 16) + 2;
            if (reachBytes >= 0xFFFF) continue;
            std::vector<Lane> lanes;
            for (uint8_t i = 0; i < n; ++i) {
              const uint32_t room = 0xFFFF - reachBytes;
              // Now and then at the very end of the segment, where a window cannot reach on.
              const uint32_t whole = next() % 4 == 0 ? room : next() % (room + 1);
              lanes.push_back({whole << 16 | (next() & 0xFFFF), i == 0 ? step : second});
            }
            const uint32_t advance = sides == 0 ? 2u * (1 + next() % 2) : 2u * sides;
            const uint32_t span = advance * frames;
            // Now and then right at the buffer's end, where the vector kernel's last block (the frames
            // after its whole blocks of eight) cannot go.
            const uint32_t at = next() % 4 == 0 ? player::kMixWorkBytes - span
                                                : (next() % ((player::kMixWorkBytes - span) / 2 + 1)) * 2 +
                                                      (sides == 2 ? 2 : 0) * (next() % 2);
            if (at + span > player::kMixWorkBytes) continue;
            const Result want = Render(nullptr, lanes, rows, first, at, advance, frames, mixBefore);
            const Result got = Render(kernel, lanes, rows, first, at, advance, frames, mixBefore);
            const std::string what = label + ": sides " + std::to_string(sides) + " n " + std::to_string(n) +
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
  EXPECT_GT(compared, 900) << label;
}

void FillSamples(std::mt19937& random) {
  for (uint16_t seg : kSampleSegments)
    for (uint32_t k = 0; k < 0x10000; ++k)
      platform::PokeByte(FarPtr(seg, static_cast<uint16_t>(k)), static_cast<uint8_t>(random()));
}

// Rows of random signed words from -128 to 127: the table lookup of every kernel.
TEST(RenderKernels, EveryFastKernelRendersAsTheReference) {
  pc::Machine machine;
  std::mt19937 random(20);
  FillSamples(random);
  for (uint16_t k = 0; k < 2 * player::kVolumeRowBytes; k += 2)
    platform::PokeWord(FarPtr(kRowSegment, k),
                       static_cast<uint16_t>(static_cast<int16_t>(random() % 256 - 128)));
  ASSERT_TRUE(FarSegment(kMixSegment, 0, player::kMixWorkBytes - 1).Direct());
  ASSERT_TRUE(FarSegment(kSampleSegments[0], 0, 0xFFFF).Direct());
  const uint16_t rows[2] = {kRowSegment, kSecondRow};
  CompareEveryKernel(random, rows, "random rows");
}

// The volume table as the engine builds it (row v: v x sample / 64), for signed and unsigned
// samples: the kernels that compute the rows' arithmetic instead of reading them (where the
// processor has the vector instructions) give the table's results, at every volume.
TEST(RenderKernels, KernelsOnTheBuiltVolumeTableRenderAsTheReference) {
  pc::Machine machine;
  std::mt19937 random(21);
  FillSamples(random);
  constexpr uint16_t kTable = 0x5000;  // 65 rows
  for (bool isSigned : {true, false}) {
    for (uint16_t v = 0; v <= 64; ++v) {
      for (uint16_t b = 0; b < 256; ++b) {
        const int32_t sample = isSigned ? static_cast<int8_t>(b) : static_cast<int32_t>(b) - 128;
        platform::PokeWord(FarPtr(static_cast<uint16_t>(kTable + v * player::kRowParagraphs), 2 * b),
                           static_cast<uint16_t>((v * sample) >> 6));
      }
    }
#if KIRVEL_VECTOR_RENDER
    player::arithmeticRows = {true, isSigned, kTable};
#endif
    // Volume pairs (high byte: the first voice's): the ends of the table and between.
    const std::vector<uint16_t> pairs =
        isSigned ? std::vector<uint16_t>{0x4000, 0x2A3F} : std::vector<uint16_t>{0x0130};
    for (uint16_t volumes : pairs) {
      const uint16_t rows[2] = {static_cast<uint16_t>(kTable + (volumes >> 8) * player::kRowParagraphs),
                                static_cast<uint16_t>(kTable + (volumes & 0xFF) * player::kRowParagraphs)};
      CompareEveryKernel(random, rows,
                         std::string(isSigned ? "signed" : "unsigned") + " volumes " +
                             std::to_string(volumes >> 8) + "/" + std::to_string(volumes & 0xFF));
    }
  }
#if KIRVEL_VECTOR_RENDER
  player::arithmeticRows = {};
#endif
}

}  // namespace
}  // namespace kirvel::test
