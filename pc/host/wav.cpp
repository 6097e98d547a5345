#include "pc/host/wav.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

// Whether `f` has more of rate, channels or sample size than `layout`.
bool Richer(const AudioFormat& f, const AudioFormat& layout) {
  return f.rateHz > layout.rateHz || f.channels > layout.channels || f.bits > layout.bits;
}

// Whether samples of `f` need their sign bit flipped to be stored as WAV stores them.
bool NeedsFlip(const AudioFormat& f) { return f.bits == 8 ? f.isSigned : !f.isSigned; }

constexpr size_t kHeaderBytes = 44;

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// The canonical 44-byte header of a PCM WAV file with `dataBytes` bytes of sound (an odd count is
// followed by a pad byte, which the RIFF size counts).
std::vector<uint8_t> Header(const AudioFormat& layout, uint64_t dataBytes) {
  std::vector<uint8_t> h(kHeaderBytes);
  const uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(dataBytes, 0xFFFFFFFFu - kHeaderBytes));
  std::memcpy(&h[0], "RIFF", 4);
  Put32(&h[4], static_cast<uint32_t>(kHeaderBytes - 8 + data + (data & 1)));
  std::memcpy(&h[8], "WAVEfmt ", 8);
  Put32(&h[16], 16);
  Put16(&h[20], 1);  // PCM
  Put16(&h[22], layout.channels);
  Put32(&h[24], layout.rateHz);
  Put32(&h[28], layout.rateHz * layout.FrameBytes());
  Put16(&h[32], layout.FrameBytes());
  Put16(&h[34], layout.bits);
  std::memcpy(&h[36], "data", 4);
  Put32(&h[40], data);
  return h;
}

bool WriteAll(int fd, const uint8_t* data, size_t bytes) {
  while (bytes > 0) {
    const ssize_t n = ::write(fd, data, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::unique_ptr<WavRecorder> WavRecorder::Create(const std::string& path, std::string* error) {
  // Read as well: a wider layout later in the run rewrites what was recorded.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
  // The header's sizes are written when the file is completed.
  const std::vector<uint8_t> header = Header(layout_, 0);
  if (!WriteAll(fd_, header.data(), header.size())) {
    Fail(std::strerror(errno));
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  open_ = true;
  // Room for the sound up to the first write and a few chunks past it, so that the buffer is not
  // moved as it grows (each move touches fresh pages); pages never written cost nothing.
  pending_.reserve(kWriteBytes + 64 * 1024);
#if defined(MADV_POPULATE_WRITE)
  // The first pages past the allocation's own are written at once by the silence before the
  // first sound: one call maps them, in place of a fault for each.
  constexpr uintptr_t kPageBytes = 4096;
  constexpr size_t kPrefaultBytes = 16 * 1024;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(pending_.data()) + kPageBytes - 1) & ~(kPageBytes - 1);
  ::madvise(reinterpret_cast<void*>(start), kPrefaultBytes, MADV_POPULATE_WRITE);
#endif
  return true;
}

void WavRecorder::Fail(const std::string& what) {
  if (error_.empty()) error_ = path_ + ": " + what;
}

void WavRecorder::Append(const uint8_t* data, size_t frames, bool flipSign) {
  if (!open_ || frames == 0) return;
  const size_t bytes = frames * layout_.FrameBytes();
  if (pending_.empty() && !flipSign && bytes >= kWriteBytes) {
    // A piece as large as a write: straight to the file up to a boundary of the writes, without
    // a copy; the rest waits in the buffer.
    const size_t direct = ToBoundary(bytes);
    WriteAtEnd(data, direct);
    pending_.insert(pending_.end(), data + direct, data + bytes);
    written_ += frames;
    return;
  }
  const size_t at = pending_.size();
  pending_.insert(pending_.end(), data, data + bytes);
  if (flipSign) {
    size_t step = layout_.bits / 8u;  // the sign bit is in the last byte of each sample
    for (size_t i = at + step - 1; i < pending_.size(); i += step) pending_[i] ^= 0x80;
  }
  written_ += frames;
  if (pending_.size() >= kWriteBytes) WritePending(false);
}

size_t WavRecorder::ToBoundary(size_t bytes) const {
  // The file's offset where the unwritten bytes start: after the header, what was written less
  // what waits in the buffer.
  const uint64_t at = kHeaderBytes + written_ * layout_.FrameBytes() - pending_.size();
  const uint64_t end = at + bytes;
  return static_cast<size_t>(end - end % kWriteBytes - at);
}

void WavRecorder::WritePending(bool all) {
  if (!open_ || pending_.empty()) return;
  const size_t bytes = all ? pending_.size() : ToBoundary(pending_.size());
  if (bytes == 0) return;
  WriteAtEnd(pending_.data(), bytes);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(bytes));
}

void WavRecorder::WriteAtEnd(const uint8_t* data, size_t bytes) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  // Where the bytes start: after the header, what was written less what waits in the buffer.
  const uint64_t end = kHeaderBytes + written_ * layout_.FrameBytes() - pending_.size() + bytes;
  if (allocate_ && end > allocatedEnd_) {
    const uint64_t to = (end / kAllocateBytes + 1) * kAllocateBytes;
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(allocatedEnd_),
                    static_cast<off_t>(to - allocatedEnd_)) == 0) {
      allocatedEnd_ = to;
    } else {
      allocate_ = false;  // not on this file system: the writes allocate as they go
    }
  }
#endif
  if (!WriteAll(fd_, data, bytes)) Fail(std::strerror(errno));
}

void WavRecorder::TruncateTo(uint64_t size, const char* what) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) Fail(what != nullptr ? what : std::strerror(errno));
  allocatedEnd_ = std::min(allocatedEnd_, size);  // blocks past the new end were given back
}

void WavRecorder::PadTo(uint64_t frames) {
  if (!open_ || frames <= written_) return;
  // The silence goes into the buffer in place, without a buffer of silence to copy from.
  const uint8_t silence = layout_.bits == 8 ? 0x80 : 0x00;
  const size_t frameBytes = layout_.FrameBytes();
  while (written_ < frames) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(frames - written_, 4096));
    pending_.insert(pending_.end(), n * frameBytes, silence);
    written_ += n;
    if (pending_.size() >= kWriteBytes) WritePending(false);
  }
}

void WavRecorder::Place(uint64_t startNs, uint64_t durationNs, const uint8_t* data, size_t frames,
                        bool flipSign) {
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
  if (!open_) {
    if (format.held && heldBackFrames_ + frames <= kMaxHeldFrames) {
      heldBack_.push_back(
          Chunk{startNs, format, std::vector<uint8_t>(data, data + frames * format.FrameBytes()), frames});
      heldBackFrames_ += frames;
      return;
    }
    if (!Open(format)) return;
    PlayHeldBack();
  }
  if (!format.held && Richer(format, layout_)) Widen(format);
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

void WavRecorder::Widen(const AudioFormat& format) {
  const AudioFormat wider{std::max(layout_.rateHz, format.rateHz),
                          std::max(layout_.channels, format.channels), std::max(layout_.bits, format.bits),
                          std::max(layout_.bits, format.bits) == 16};
  FlushConverter();
  WritePending();
  // What was recorded so far, in the file's layout until now, converted into the wider one.
  std::vector<uint8_t> before(static_cast<size_t>(written_ * layout_.FrameBytes()));
  size_t got = 0;
  while (got < before.size()) {
    ssize_t n =
        ::pread(fd_, before.data() + got, before.size() - got, static_cast<off_t>(kHeaderBytes + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != before.size()) {
    Fail("cannot read back the recording to widen its layout");
    return;
  }
  std::vector<uint8_t> after;
  if (written_ > 0) {
    Converter converter(layout_, wider);
    if (!converter.ok()) {
      Fail("cannot convert the card's sound");
      return;
    }
    converter.Put(before.data(), static_cast<size_t>(written_), after);
    converter.Drain(after);
  }
  if (::pwrite(fd_, after.data(), after.size(), kHeaderBytes) != static_cast<ssize_t>(after.size())) {
    Fail(std::strerror(errno));
  }
  TruncateTo(kHeaderBytes + after.size(), nullptr);
  if (::lseek(fd_, 0, SEEK_END) < 0) Fail(std::strerror(errno));
  layout_ = wider;
  written_ = after.size() / layout_.FrameBytes();
}

bool WavRecorder::Finish(uint64_t endNs, std::string* error) {
  if (finished_) return error_.empty();
  // Only held levels were played: they decide the layout after all.
  if (!open_ && !heldBack_.empty() && fd_ >= 0 && Open(heldBack_.front().format)) PlayHeldBack();
  finished_ = true;
  FlushConverter();
  WritePending();
  if (!open_ && fd_ >= 0 && error_.empty()) Open(kSilentRunFormat);
  if (open_) {
    uint64_t frames = NsToFrames(endNs, layout_.rateHz);
    if (written_ > frames) {
      // Sound the card had fetched for after the end never played.
      TruncateTo(kHeaderBytes + frames * layout_.FrameBytes(), "cannot cut the file to length");
      if (::lseek(fd_, 0, SEEK_END) < 0) Fail(std::strerror(errno));
      written_ = frames;
    }
    PadTo(frames);
    WritePending();
    const uint64_t bytes = written_ * layout_.FrameBytes();
    const uint8_t pad = 0;
    if ((bytes & 1) != 0 && !WriteAll(fd_, &pad, 1)) Fail(std::strerror(errno));
    // The blocks allocated past the end go back (the size stays).
    const uint64_t size = kHeaderBytes + bytes + (bytes & 1);
    if (allocatedEnd_ > size) TruncateTo(size, "cannot give back the blocks allocated ahead");
    const std::vector<uint8_t> header = Header(layout_, bytes);
    if (::pwrite(fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
      Fail("cannot complete the file");
    }
    open_ = false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  *error = error_;
  return error_.empty();
}

uint64_t WavRecorder::SoundBytes() const { return written_ * layout_.FrameBytes(); }

}  // namespace pc
