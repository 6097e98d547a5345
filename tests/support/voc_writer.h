// Builds VOC files for tests: the standard 26-byte file header and one sound-data block (type 1,
// 8-bit unsigned PCM), so the samples start at byte 32.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kirvel::test {

constexpr size_t kVocHeaderBytes = 26;
constexpr size_t kVocBlockHeadBytes = 6;  // type, 24-bit length, time constant, packing

// `rateHz` becomes the block's time constant, 256 - 1000000 / rate.
std::vector<uint8_t> MakeVoc(const std::vector<uint8_t>& samples, uint32_t rateHz = 22050);

}  // namespace kirvel::test
