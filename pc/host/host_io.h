// The host glue of a run: the window or the terminal screen, live sound and the pacing of
// virtual time to the audio device, the WAV recording, screenshots and the progress line. The
// command line builds one HostIo, starts it on the machine, hooks it into its HostLoop (a ticker,
// the pacer when sound plays live, the waiter) and finishes it when the run has ended, however
// it ended. The HostIo is also the card's AudioSink.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/core/audio.h"
#include "pc/core/machine.h"
#include "pc/host/options.h"

namespace pc {

class LiveAudio;
class Pacer;
class ProgressLine;
class TerminalScreen;
class WavRecorder;
class Window;
struct Frame;

struct HostIoOptions {
  std::string title;  // the window's: the program name
  std::string label;  // what the host's notes start with: the program's short name ("veldra")
  VideoChoice video = VideoChoice::kAuto;
  AudioChoice audio = AudioChoice::kAuto;
  bool paced = true;  // false (--fast, programs without sound): no live sound; a progress line
  std::string wavPath;
  std::vector<ScreenshotRequest> screenshots;
  FILE* status = stderr;    // notes, the progress line
  FILE* terminal = stdout;  // the text screen (--video text)
  // The card's analog output (AnalogInput) rather than its digital stream plays live / goes to
  // the WAV.
  bool analogLive = false;
  bool wavAnalog = false;
  // The console mirror's side, when there is one: where a note goes (the console starts it on a
  // line of its own), and whether the program's output stands at the start of a line (the
  // progress line is drawn only then, never over a prompt).
  std::function<void(const std::string& line)> say;
  std::function<bool()> atLineStart;
};

// --video auto: a window when there is a display, else the terminal when `terminal` is one, else
// nothing. The console mirror must stay off the terminal when the text screen is drawn there.
VideoChoice ResolveVideo(VideoChoice choice, FILE* terminal);

class HostIo : public AudioSink {
 public:
  explicit HostIo(HostIoOptions options);
  ~HostIo() override;
  HostIo(const HostIo&) = delete;
  HostIo& operator=(const HostIo&) = delete;

  // What the run shows: the resolved choice, and after Start what could be had.
  VideoChoice video() const { return video_; }
  // The command line's terminal or standard input, waited on for up to `timeoutMs` when only a
  // person can end a wait.
  void SetPollInput(std::function<void(int timeoutMs)> poll) { pollInput_ = std::move(poll); }
  bool HasWindow() const { return window_ != nullptr; }

  // Opens what the options ask for. Fails with the reason when an explicit choice (--video sdl,
  // --audio sdl) or the WAV file cannot be had; an automatic choice falls back (no window: no
  // screen; no audio device: a note, and the wall clock paces) .
  bool Start(Machine& machine, std::string* error);
  // After the run: screenshots due at the end, the WAV completed to the run's length, the sound
  // played out, the terminal and the window given back. Reports what failed on the way.
  bool Finish(std::string* error);

  // At every tick: the window's events and picture, the terminal screen, the progress line. A
  // closed window asks for a break as Ctrl-C does (RequestBreak); asked again, it stops the run.
  void Service(uint64_t nowNs);
  // Whether virtual time follows the audio device (live sound plays), and the pacing itself.
  bool PacesToAudio() const { return pacer_ != nullptr; }
  void Pace(uint64_t nowNs);
  // Only a person can end the machine's wait: the window's events and the terminal, for up to
  // `timeoutMs`.
  void Wait(int timeoutMs);

  void Play(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames) override;
  bool Streams() const override { return live_ != nullptr && pacer_ != nullptr && !finished_; }
  // Where the card's analog output stage delivers (SoundBlaster::AddAnalogSink).
  AudioSink* AnalogInput() { return &analogInput_; }

  // Around a host program started by the DOS program (MORELLA's shell), which has the terminal
  // meanwhile: the terminal screen is brought up to date and released, the progress line
  // erased, and neither is drawn until the program has ended; then the screen is drawn again whole.
  void ChildStarts();
  void ChildEnded();

  // A word of the host to the user on the status stream, after the program's short name; below
  // the text screen when that is on the terminal (where it stays after the run).
  void Note(const std::string& text);
  // A message that would land inside the text screen on the terminal: held back until the screen
  // is finished. Otherwise written to the status stream at once.
  void HoldNote(const std::string& text);
  // The program is about to write to the console: the progress line makes way.
  void BeforeProgramOutput();

  // For tests and the benchmark.
  Window* window() { return window_.get(); }
  LiveAudio* liveAudio() { return live_.get(); }
  const Pacer* pacer() const { return pacer_.get(); }

 private:
  void Service(uint64_t nowNs, uint64_t wallNs);
  void ShowScreen(uint64_t nowNs, uint64_t wallNs);
  void TakeScreenshot(size_t index);
  void PlayAnalog(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames);
  void PlayLive(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames);

  class AnalogInputSink : public AudioSink {
   public:
    explicit AnalogInputSink(HostIo& io) : io_(io) {}
    void Play(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames) override {
      io_.PlayAnalog(startNs, format, data, frames);
    }
    bool Streams() const override { return io_.Streams(); }

   private:
    HostIo& io_;
  };
  AnalogInputSink analogInput_{*this};

  HostIoOptions options_;
  VideoChoice video_;
  std::function<void(int)> pollInput_;
  Machine* machine_ = nullptr;
  std::unique_ptr<Window> window_;
  std::unique_ptr<TerminalScreen> terminal_;
  std::unique_ptr<LiveAudio> live_;
  std::unique_ptr<Pacer> pacer_;
  std::unique_ptr<WavRecorder> wav_;
  std::unique_ptr<ProgressLine> progress_;
  std::unique_ptr<Frame> frame_;
  std::vector<uint8_t> shownState_, state_;  // what the shown picture was made from
  std::vector<bool> shotTaken_;
  std::vector<Clock::EventId> shotEvents_;
  std::string errors_;
  std::string heldNotes_;
  uint64_t startWallNs_ = 0;
  uint64_t lastInputWallNs_ = 0, lastFrameWallNs_ = 0, lastTerminalWallNs_ = 0;
  uint64_t closeWallNs_ = 0;  // when the window was first closed
  bool inService_ = false;
  bool serviced_ = false;  // the run has had a tick
  bool finished_ = false;
  bool childRunning_ = false;  // a host program has the terminal
};

}  // namespace pc
