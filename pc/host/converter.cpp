#include "pc/host/converter.h"

#include <SDL.h>

#include "pc/host/sdl_lib.h"

namespace pc {
namespace {

SDL_AudioFormat SdlFormat(const AudioFormat& f) {
  if (f.bits == 8) return f.isSigned ? AUDIO_S8 : AUDIO_U8;
  return f.isSigned ? AUDIO_S16LSB : AUDIO_U16LSB;
}

}  // namespace

Converter::Converter(const AudioFormat& from, const AudioFormat& to) : from_(from), to_(to) {
  if (LoadSdl(nullptr) == nullptr) return;  // not ok(): the sound cannot be converted
  stream_ = Sdl().NewAudioStream(SdlFormat(from), from.channels, static_cast<int>(from.rateHz), SdlFormat(to),
                                 to.channels, static_cast<int>(to.rateHz));
}

Converter::~Converter() {
  if (stream_ != nullptr) Sdl().FreeAudioStream(stream_);
}

void Converter::Take(std::vector<uint8_t>& out) {
  int available = Sdl().AudioStreamAvailable(stream_);
  if (available <= 0) return;
  size_t at = out.size();
  out.resize(at + static_cast<size_t>(available));
  int got = Sdl().AudioStreamGet(stream_, out.data() + at, available);
  got = got < 0 ? 0 : got - got % static_cast<int>(to_.FrameBytes());
  out.resize(at + static_cast<size_t>(got));
  framesOut_ += static_cast<uint64_t>(got) / to_.FrameBytes();
}

void Converter::Put(const uint8_t* data, size_t frames, std::vector<uint8_t>& out) {
  if (stream_ == nullptr || frames == 0) return;
  Sdl().AudioStreamPut(stream_, data, static_cast<int>(frames * from_.FrameBytes()));
  framesIn_ += frames;
  Take(out);
}

void Converter::Drain(std::vector<uint8_t>& out) {
  if (stream_ == nullptr) return;
  uint64_t total = (framesIn_ * to_.rateHz + from_.rateHz / 2) / from_.rateHz;
  // Silence in the source format pushes the held-back frames out; what it adds is cut.
  uint8_t silenceByte = from_.bits == 8 && !from_.isSigned ? 0x80 : 0x00;
  std::vector<uint8_t> silence(from_.FrameBytes() * (from_.rateHz / 50 + 1), silenceByte);
  if (from_.bits == 16 && !from_.isSigned) {
    for (size_t i = 1; i < silence.size(); i += 2) silence[i] = 0x80;
  }
  size_t start = out.size();
  uint64_t before = framesOut_;
  for (int round = 0; round < 50 && framesOut_ < total; ++round) {
    Sdl().AudioStreamPut(stream_, silence.data(), static_cast<int>(silence.size()));
    Take(out);
  }
  uint64_t wanted = total > before ? total - before : 0;
  out.resize(start + static_cast<size_t>(std::min<uint64_t>(wanted, framesOut_ - before)) * to_.FrameBytes());
  Sdl().AudioStreamClear(stream_);
  framesIn_ = framesOut_ = 0;
}

}  // namespace pc
