#include "pc/host/wav.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pc/host/pacer.h"

namespace pc {
namespace {

// Chunks that start within this of where the previous one ended continue it; anything later is
// a silence, which puts the sound back on the file's timeline.
constexpr uint64_t kJoinNs = 1000000;

bool SameLayout(const AudioFormat& a, const AudioFormat& b) {
  return a.rateHz == b.rateHz && a.channels == b.channels && a.bits == b.bits;
}

// Whether samples of `f` need their sign bit flipped to be stored as WAV stores them.
bool NeedsFlip(const AudioFormat& f) { return f.bits == 8 ? f.isSigned : !f.isSigned; }

}  // namespace

std::unique_ptr<WavRecorder> WavRecorder::Create(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<WavRecorder>(new WavRecorder(path, fd));
}

WavRecorder::~WavRecorder() {
  if (!finished_) {
    std::string ignored;
    Finish(endNs_, &ignored);
  }
}

bool WavRecorder::Open(const AudioFormat& format) {
  layout_ = AudioFormat{format.rateHz, format.channels, format.bits, format.bits == 16};
  SF_INFO info{};
  info.samplerate = static_cast<int>(layout_.rateHz);
  info.channels = layout_.channels;
  info.format = SF_FORMAT_WAV | (layout_.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
  file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_TRUE);
  if (file_ == nullptr) {
    Fail(sf_strerror(nullptr));
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  fd_ = -1;  // libsndfile closes it
  return true;
}

void WavRecorder::Fail(const std::string& what) {
  if (error_.empty()) error_ = path_ + ": " + what;
}

void WavRecorder::Append(const uint8_t* data, size_t frames, bool flipSign) {
  if (file_ == nullptr || frames == 0) return;
  const size_t at = pending_.size();
  pending_.insert(pending_.end(), data, data + frames * layout_.FrameBytes());
  if (flipSign) {
    size_t step = layout_.bits / 8u;  // the sign bit is in the last byte of each sample
    for (size_t i = at + step - 1; i < pending_.size(); i += step) pending_[i] ^= 0x80;
  }
  written_ += frames;
  if (pending_.size() >= kWriteBytes) WritePending();
}

void WavRecorder::WritePending() {
  if (file_ == nullptr || pending_.empty()) return;
  const sf_count_t bytes = static_cast<sf_count_t>(pending_.size());
  if (sf_write_raw(file_, pending_.data(), bytes) != bytes) Fail(sf_strerror(file_));
  pending_.clear();
}

void WavRecorder::PadTo(uint64_t frames) {
  if (file_ == nullptr || frames <= written_) return;
  std::vector<uint8_t> silence(4096 * layout_.FrameBytes(), layout_.bits == 8 ? 0x80 : 0x00);
  while (written_ < frames) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(frames - written_, 4096));
    Append(silence.data(), n, false);
  }
}

void WavRecorder::Place(uint64_t startNs, uint64_t durationNs, const uint8_t* data, size_t frames, bool flipSign) {
  bool joins = placed_ && startNs <= endNs_ + kJoinNs && startNs + kJoinNs >= endNs_;
  if (!joins) PadTo(NsToFrames(startNs, layout_.rateHz));
  Append(data, frames, flipSign);
  endNs_ = startNs + durationNs;
  placed_ = true;
}

void WavRecorder::FlushConverter() {
  if (converter_ == nullptr) return;
  std::vector<uint8_t> out;
  converter_->Drain(out);
  Append(out.data(), out.size() / layout_.FrameBytes(), false);
  converter_.reset();
}

void WavRecorder::PlayHeldBack() {
  std::vector<Chunk> chunks;
  chunks.swap(heldBack_);
  heldBackFrames_ = 0;
  for (const Chunk& c : chunks) Play(c.startNs, c.format, c.data.data(), c.frames);
}

void WavRecorder::Play(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames) {
  if (finished_ || frames == 0 || format.rateHz == 0) return;
  if (file_ == nullptr) {
    if (format.held && heldBackFrames_ + frames <= kMaxHeldFrames) {
      heldBack_.push_back(Chunk{startNs, format, std::vector<uint8_t>(data, data + frames * format.FrameBytes()), frames});
      heldBackFrames_ += frames;
      return;
    }
    if (!Open(format)) return;
    PlayHeldBack();
  }
  uint64_t durationNs = FramesToNs(frames, format.rateHz);
  if (SameLayout(format, layout_)) {
    FlushConverter();
    Place(startNs, durationNs, data, frames, NeedsFlip(format));
    return;
  }
  // Another layout: convert to the file's, through one converter for as long as the sound goes on.
  bool joins = converter_ != nullptr && converter_->from() == format && startNs <= endNs_ + kJoinNs &&
               startNs + kJoinNs >= endNs_;
  if (!joins) {
    FlushConverter();
    converter_ = std::make_unique<Converter>(format, layout_);
    if (!converter_->ok()) {
      Fail("cannot convert the card's sound");
      converter_.reset();
      return;
    }
    PadTo(NsToFrames(startNs, layout_.rateHz));
  }
  std::vector<uint8_t> out;
  converter_->Put(data, frames, out);
  Append(out.data(), out.size() / layout_.FrameBytes(), false);
  endNs_ = startNs + durationNs;
  placed_ = true;
}

bool WavRecorder::Finish(uint64_t endNs, std::string* error) {
  if (finished_) return error_.empty();
  // Only held levels were played: they decide the layout after all.
  if (file_ == nullptr && !heldBack_.empty() && Open(heldBack_.front().format)) PlayHeldBack();
  finished_ = true;
  FlushConverter();
  WritePending();
  if (file_ == nullptr && error_.empty()) Open(kSilentRunFormat);
  if (file_ != nullptr) {
    uint64_t frames = NsToFrames(endNs, layout_.rateHz);
    if (written_ > frames) {
      // Sound the card had fetched for after the end never played.
      sf_count_t keep = static_cast<sf_count_t>(frames);
      if (sf_command(file_, SFC_FILE_TRUNCATE, &keep, sizeof keep) != 0) Fail("cannot cut the file to length");
      written_ = frames;
    }
    PadTo(frames);
    WritePending();
    if (sf_close(file_) != 0) Fail("cannot complete the file");
    file_ = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  *error = error_;
  return error_.empty();
}

uint64_t WavRecorder::SoundBytes() const { return written_ * layout_.FrameBytes(); }

}  // namespace pc
