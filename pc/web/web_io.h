// The host glue of a run in a web page: the VGA picture on the page's canvas, the card's sound
// through Web Audio with virtual time paced to the audio clock (as the SDL host paces it to its
// device), the WAV recording and screenshots at virtual times. Waits yield to the browser, so
// that the page keeps drawing and taking keys while the program waits (ASYNCIFY).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/core/audio.h"
#include "pc/core/machine.h"
#include "pc/host/options.h"

namespace pc {

// Gives the browser the processor for about `ms` milliseconds (0: one turn of its event loop).
// The time between yields is the run's own processor time, which the page reports.
void PageYield(unsigned ms);
double BusyMs();

class Pacer;
class ReferenceClock;
class WavRecorder;
struct Frame;

struct WebIoOptions {
  bool paced = true;  // false (--fast, programs without sound): no live sound, full speed
  bool audio = true;  // --audio none: no live sound (paced to the page's clock all the same)
  std::string wavPath;
  std::vector<ScreenshotRequest> screenshots;
};

class WebIo : public AudioSink {
 public:
  explicit WebIo(WebIoOptions options);
  ~WebIo() override;
  WebIo(const WebIo&) = delete;
  WebIo& operator=(const WebIo&) = delete;

  bool Start(Machine& machine, std::string* error);
  bool Finish(std::string* error);

  // At every tick: the picture when the page can show a new one, and (unpaced) a yield to the
  // browser every few milliseconds of wall time.
  void Service(uint64_t nowNs);
  bool PacesToAudio() const { return pacer_ != nullptr; }
  void Pace(uint64_t nowNs);
  // The machine waits for a person: the browser runs meanwhile.
  void Wait(int timeoutMs);

  void Play(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames) override;
  bool Streams() const override { return pacer_ != nullptr && !finished_; }

 private:
  void ShowScreen(uint64_t nowNs);
  void TakeScreenshot(size_t index);
  void SendSound();

  WebIoOptions options_;
  Machine* machine_ = nullptr;
  std::unique_ptr<ReferenceClock> clock_;
  std::unique_ptr<Pacer> pacer_;
  std::unique_ptr<WavRecorder> wav_;
  std::unique_ptr<Frame> frame_;
  std::vector<uint8_t> shownState_, state_;
  std::vector<uint32_t> canvas_;  // the picture in the canvas's byte order
  std::vector<bool> shotTaken_;
  std::vector<Clock::EventId> shotEvents_;
  std::string errors_;
  double lastFrameMs_ = -1e9, lastYieldMs_ = 0;
  bool inService_ = false;
  bool finished_ = false;
  // Live sound is handed to the page in pieces of a few tens of milliseconds.
  AudioFormat pendingFormat_{};
  uint64_t pendingStartNs_ = 0, pendingEndNs_ = 0;
  std::vector<uint8_t> pending_;
};

}  // namespace pc
