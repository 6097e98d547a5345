// The WAV recorder's layout conversion in the browser, where there is no SDL: the live sound's
// linear resampler, then the target sample format. It is used only when a run's sound changes
// layout (the file widens); a run in one layout is written byte for byte as on Linux.
#include "pc/host/converter.h"

#include <algorithm>
#include <memory>

#include "pc/host/resampler.h"

// The converter's state behind the header's opaque stream pointer.
struct _SDL_AudioStream {
  explicit _SDL_AudioStream(const pc::AudioFormat& from, const pc::AudioFormat& to)
      : resampler(from, to.rateHz, to.channels) {}
  pc::Resampler resampler;
  std::vector<int16_t> samples;
};

namespace pc {
namespace {

void Encode(const std::vector<int16_t>& samples, const AudioFormat& to, std::vector<uint8_t>& out) {
  for (int16_t s : samples) {
    if (to.bits == 8) {
      out.push_back(static_cast<uint8_t>((s >> 8) + 128));
    } else {
      out.push_back(static_cast<uint8_t>(s & 0xFF));
      out.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
  }
}

}  // namespace

Converter::Converter(const AudioFormat& from, const AudioFormat& to)
    : from_(from), to_(to), stream_(new _SDL_AudioStream(from, to)) {}

Converter::~Converter() { delete stream_; }

void Converter::Take(std::vector<uint8_t>& out) {
  size_t at = out.size();
  Encode(stream_->samples, to_, out);
  stream_->samples.clear();
  framesOut_ += (out.size() - at) / to_.FrameBytes();
}

void Converter::Put(const uint8_t* data, size_t frames, std::vector<uint8_t>& out) {
  if (frames == 0) return;
  stream_->resampler.Put(data, frames, stream_->samples);
  framesIn_ += frames;
  Take(out);
}

void Converter::Drain(std::vector<uint8_t>& out) {
  uint64_t total = (framesIn_ * to_.rateHz + from_.rateHz / 2) / from_.rateHz;
  size_t start = out.size();
  uint64_t before = framesOut_;
  stream_->resampler.Drain(stream_->samples);
  Take(out);
  // Exactly the input's length at the new rate: cut what runs over, repeat the last frame short.
  uint64_t wanted = total > before ? total - before : 0;
  size_t frameBytes = to_.FrameBytes();
  size_t have = (out.size() - start) / frameBytes;
  if (have > wanted) {
    out.resize(start + static_cast<size_t>(wanted) * frameBytes);
  } else if (have > 0) {
    std::vector<uint8_t> last(out.end() - static_cast<std::ptrdiff_t>(frameBytes), out.end());
    for (; have < wanted; ++have) out.insert(out.end(), last.begin(), last.end());
  }
  framesIn_ = framesOut_ = 0;
}

}  // namespace pc
