// Every chunk a sound card puts out, kept for a test to look at.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/core/audio.h"

namespace kirvel::test {

struct AudioRecorder : pc::AudioSink {
  struct Chunk {
    uint64_t startNs;
    pc::AudioFormat format;
    std::vector<uint8_t> data;
    size_t frames;
  };
  std::vector<Chunk> chunks;

  void Play(uint64_t startNs, const pc::AudioFormat& format, const uint8_t* data, size_t frames) override {
    chunks.push_back(
        Chunk{startNs, format, std::vector<uint8_t>(data, data + frames * format.FrameBytes()), frames});
  }
  // All bytes, chunk after chunk.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> all;
    for (const Chunk& c : chunks) all.insert(all.end(), c.data.begin(), c.data.end());
    return all;
  }
  // The formats in the order they came, each once for a run of chunks in it.
  std::vector<pc::AudioFormat> Formats() const {
    std::vector<pc::AudioFormat> formats;
    for (const Chunk& c : chunks) {
      if (formats.empty() || !(formats.back() == c.format)) formats.push_back(c.format);
    }
    return formats;
  }
  uint64_t Frames() const {
    uint64_t n = 0;
    for (const Chunk& c : chunks) n += c.frames;
    return n;
  }
};

}  // namespace kirvel::test
