// The card's output as the host glue (live audio, WAV) and tests receive it: chunks of sample
// frames in the card's own rate and format, stamped with the virtual time of their first frame.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc {

struct AudioFormat {
  uint32_t rateHz = 0;   // frames per second as the card plays them
  uint8_t channels = 1;  // 1 mono, 2 stereo (left first)
  uint8_t bits = 8;      // 8 or 16 (16-bit samples little-endian)
  bool isSigned = false;
  // Levels the DAC holds (direct output, the test tone) rather than a DMA transfer: a stream of
  // the emulation's own rate, which says nothing about the program's sound format.
  bool held = false;
  bool operator==(const AudioFormat&) const = default;
  uint32_t FrameBytes() const { return channels * (bits / 8u); }
};

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // `frames` frames of `format`, the first of which sounds at virtual time `startNs`. Between
  // chunks the card is silent (speaker off, paused, idle, starved).
  virtual void Play(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames) = 0;
  // True while the sink plays the sound as it comes (live audio): the card then hands it over
  // every millisecond of virtual time. Otherwise the card may hold it back until a program looks
  // at the transfer (a DMA register read, a DSP command) or the block ends, in fewer, longer
  // chunks.
  virtual bool Streams() const { return false; }
};

}  // namespace pc
