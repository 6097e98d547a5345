// --wav: what the card played, as a WAV file in the card's own rate and format, with silence
// where the card was silent, so that the file is as long as the run's virtual time.
//
// The file takes the layout (rate, channels, bits) of the first sound the card plays by DMA:
// levels the DAC merely holds before it (a driver's silent start byte, say) wait and are
// converted, so that they do not decide the file's layout. When later DMA sound has more of any
// of the three (a player's music after its detection's short test transfer), the file widens to
// the larger of each and what it holds so far is converted into that; sound in a poorer layout is
// converted to the file's (resampled and remixed). So the file keeps one timeline, and sound in
// the file's own layout is written byte for byte: a program that plays one layout gets it
// exactly, and so does the richest sound of any run. 8-bit samples are
// stored unsigned and 16-bit ones signed, as WAV requires: a card playing signed 8-bit or
// unsigned 16-bit has its sign bit flipped, which loses nothing.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/core/audio.h"
#include "pc/host/converter.h"

namespace pc {

class WavRecorder : public AudioSink {
 public:
  // Creates (truncates) the file at once, so that a bad path is reported before the run.
  static std::unique_ptr<WavRecorder> Create(const std::string& path, std::string* error);
  ~WavRecorder() override;

  void Play(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames) override;
  // Pads the file with silence up to `endNs` (cutting sound the card fetched ahead of the end)
  // and completes it. Reports any write error of the run.
  bool Finish(uint64_t endNs, std::string* error);
  uint64_t SoundBytes() const;

  // The layout of a run in which the card never played.
  static constexpr AudioFormat kSilentRunFormat{22050, 1, 8, false};

 private:
  WavRecorder(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  bool Open(const AudioFormat& format);
  void Place(uint64_t startNs, uint64_t durationNs, const uint8_t* data, size_t frames, bool flipSign);
  void Append(const uint8_t* data, size_t frames, bool flipSign);
  // Writes what waits in the buffer: all of it, or (while more comes) up to the last boundary of
  // the writes in it.
  void WritePending(bool all = true);
  // How many of `bytes` more bytes at the end of the file reach the last boundary of the writes.
  size_t ToBoundary(size_t bytes) const;
  // Writes `bytes` at the end of the file, its blocks allocated ahead of it.
  void WriteAtEnd(const uint8_t* data, size_t bytes);
  void TruncateTo(uint64_t size, const char* what);
  void PadTo(uint64_t frames);
  void FlushConverter();
  void Fail(const std::string& what);
  void PlayHeldBack();
  // The file takes the larger rate, channel count and sample size of its layout and `format`;
  // what it holds is converted and rewritten.
  void Widen(const AudioFormat& format);

  // Held levels from before the first DMA sound, at most kMaxHeldFrames; past that they decide.
  struct Chunk {
    uint64_t startNs;
    AudioFormat format;
    std::vector<uint8_t> data;
    size_t frames;
  };
  std::vector<Chunk> heldBack_;
  size_t heldBackFrames_ = 0;
  static constexpr size_t kMaxHeldFrames = 10 * 44100;

  std::string path_;
  int fd_ = -1;
  bool open_ = false;     // the header is written and sound goes to fd_
  AudioFormat layout_{};  // as stored: 8-bit unsigned or 16-bit signed
  bool finished_ = false;
  uint64_t written_ = 0;  // frames in the file
  uint64_t endNs_ = 0;    // virtual time just after the last frame placed
  bool placed_ = false;
  std::unique_ptr<Converter> converter_;
  std::string error_;
  // Sound is written in pieces of about this size that end at multiples of it in the file (a
  // write that starts or ends within a page costs the system about twice as much); the card's
  // chunks are a block or a millisecond each.
  static constexpr size_t kWriteBytes = 256 * 1024;
  std::vector<uint8_t> pending_;
  // The file system's blocks are allocated this far ahead of the writes, in steps (where it can:
  // allocating as the writes come costs it about a third more), past the file's size, which
  // stays that of what was written; Finish gives back what the file does not use.
  static constexpr uint64_t kAllocateBytes = 4u << 20;
  uint64_t allocatedEnd_ = 0;
  bool allocate_ = true;
};

}  // namespace pc
