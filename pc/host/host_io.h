// The host side of a run: the window or the terminal screen, live sound and the pacing of
// virtual time to it, the WAV recording, screenshots and the progress line. The command line
// builds one HostIo, starts it on the machine (it becomes the machine's HostLink and an
// AudioSink for the card) and finishes it when the run has ended, however it ended.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/audio.h"
#include "pc/machine.h"

namespace pc {

class LiveAudio;
class Pacer;
class ProgressLine;
class ReferenceClock;
class TerminalScreen;
class WavRecorder;
class Window;
struct Frame;

enum class VideoChoice { kAuto, kSdl, kText, kNone };
enum class AudioChoice { kAuto, kSdl, kNone };

struct Screenshot {
  std::string path;
  std::optional<uint64_t> atNs;  // none: when the program ends
};

struct HostIoOptions {
  std::string title;  // the window's: the program name
  VideoChoice video = VideoChoice::kAuto;
  AudioChoice audio = AudioChoice::kAuto;
  bool fast = false;  // unpaced: no live sound, a progress line instead
  std::string wavPath;
  std::vector<Screenshot> screenshots;
  FILE* status = stderr;    // notes, the progress line
  FILE* terminal = stdout;  // the text screen (--video text)
  // The command line's terminal or standard input: polled while the machine runs, and waited on
  // for up to `timeoutMs` when only a person can end a wait.
  std::function<void(int timeoutMs)> pollInput;
};

// A run stopped by closing the window when the program's Ctrl-Break routine did not end it.
constexpr int kExitWindowClosed = 130;

// --video auto: a window when there is a display, else the terminal when `terminal` is one, else
// nothing. The console mirror must stay off the terminal when the text screen is drawn there.
VideoChoice ResolveVideo(VideoChoice choice, FILE* terminal);

class HostIo : public HostLink, public AudioSink {
 public:
  explicit HostIo(HostIoOptions options);
  ~HostIo() override;
  HostIo(const HostIo&) = delete;
  HostIo& operator=(const HostIo&) = delete;

  VideoChoice video() const { return video_; }

  // Opens what the options ask for and becomes the machine's host. Fails with the reason when
  // an explicit choice (--video sdl, --audio sdl) or the WAV file cannot be had; an automatic
  // choice falls back (no window: nothing; no audio device: the wall clock) with a note.
  bool Start(Machine& machine, std::string* error);
  // After the run: screenshots due at the end, the WAV completed to the run's length, the sound
  // played out, the terminal and the window given back. Reports what failed on the way.
  bool Finish(std::string* error);

  void Tick(uint64_t nowNs) override;
  void IdleWait(uint64_t nowNs) override;
  void Play(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames) override;

  // For tests and the benchmark.
  Window* window() { return window_.get(); }
  LiveAudio* liveAudio() { return live_.get(); }
  const Pacer* pacer() const { return pacer_.get(); }

 private:
  void Service(uint64_t nowNs, uint64_t wallNs);
  void ShowScreen(uint64_t nowNs, uint64_t wallNs);
  void HandleClose(uint64_t wallNs);
  void TakeScreenshot(size_t index);
  void Note(const std::string& text);

  HostIoOptions options_;
  VideoChoice video_;
  Machine* machine_ = nullptr;
  std::unique_ptr<Window> window_;
  std::unique_ptr<TerminalScreen> terminal_;
  std::unique_ptr<LiveAudio> live_;
  std::unique_ptr<ReferenceClock> wallClock_;
  std::unique_ptr<Pacer> pacer_;
  std::unique_ptr<WavRecorder> wav_;
  std::unique_ptr<ProgressLine> progress_;
  std::unique_ptr<Frame> frame_;
  std::vector<uint8_t> shownState_, state_;  // what the shown picture was made from
  std::vector<bool> shotTaken_;
  std::vector<Clock::EventId> shotEvents_;
  std::string errors_;
  uint64_t startWallNs_ = 0;
  uint64_t lastInputWallNs_ = 0, lastFrameWallNs_ = 0, lastTerminalWallNs_ = 0;
  bool inTick_ = false;
  bool breakRaised_ = false;
  uint64_t breakWallNs_ = 0;
  bool finished_ = false;
};

}  // namespace pc
