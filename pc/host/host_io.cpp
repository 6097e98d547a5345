#include "pc/host/host_io.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "pc/host/audio_out.h"
#include "pc/host/pacer.h"
#include "pc/host/png.h"
#include "pc/host/progress.h"
#include "pc/host/screen.h"
#include "pc/host/terminal_input.h"
#include "pc/host/terminal_screen.h"
#include "pc/host/wav.h"
#include "pc/host/window.h"

namespace pc {
namespace {

constexpr uint64_t kLeadNs = 30 * kMillisecond;  // sound placed this far ahead of the device
constexpr uint64_t kSlackNs = 8 * kMillisecond;
constexpr uint64_t kMaxBehindNs = 100 * kMillisecond;
constexpr uint64_t kMaxLeadNs = 200 * kMillisecond;  // for a card that delivers its sound late
constexpr uint64_t kInputEveryNs = 5 * kMillisecond;
constexpr uint64_t kFrameEveryNs = kSecond / 70;
constexpr uint64_t kTerminalEveryNs = 50 * kMillisecond;
constexpr uint64_t kCloseAgainNs = 300 * kMillisecond;  // closing again after this stops the run
constexpr int kExitWindowClosed = 130;                  // as for a run interrupted by Ctrl-C

uint64_t WallNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

bool IsTerminal(FILE* f) { return f != nullptr && isatty(fileno(f)) == 1; }

}  // namespace

VideoChoice ResolveVideo(VideoChoice choice, FILE* terminal) {
  if (choice != VideoChoice::kAuto) return choice;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display != nullptr && *display != 0) || (wayland != nullptr && *wayland != 0))
    return VideoChoice::kSdl;
  return IsTerminal(terminal) ? VideoChoice::kText : VideoChoice::kNone;
}

HostIo::HostIo(HostIoOptions options)
    : options_(std::move(options)),
      video_(ResolveVideo(options_.video, options_.terminal)),
      frame_(std::make_unique<Frame>()) {}

HostIo::~HostIo() {
  std::string ignored;
  Finish(&ignored);
}

void HostIo::Note(const std::string& text) {
  if (options_.status == nullptr) return;
  const std::string line = (options_.label.empty() ? "" : options_.label + ": ") + text;
  if (terminal_ && !finished_ && !childRunning_ && IsTerminal(options_.status)) {
    terminal_->AddStatus(line);  // below the text screen, which would hide it anywhere else
    if (progress_) progress_->SetRow(26 + static_cast<int>(terminal_->StatusLines().size()));
  } else if (options_.say) {
    if (progress_) progress_->Erase();
    options_.say(line + "\n");
  } else {
    if (progress_) progress_->Erase();
    std::fprintf(options_.status, "%s\n", line.c_str());
  }
}

void HostIo::HoldNote(const std::string& text) {
  if (terminal_ && !finished_) {
    heldNotes_ += text;
  } else if (options_.status != nullptr) {
    std::fputs(text.c_str(), options_.status);
    std::fflush(options_.status);
  }
}

void HostIo::BeforeProgramOutput() {
  if (progress_) progress_->Erase();
}

bool HostIo::Start(Machine& machine, std::string* error) {
  startWallNs_ = WallNs();
  if (!options_.wavPath.empty()) {
    wav_ = WavRecorder::Create(options_.wavPath, error);
    if (!wav_) return false;
  }
  // A screenshot that cannot be written is said before the run, as for the WAV file (without
  // making the file: the picture is taken later).
  for (const ScreenshotRequest& shot : options_.screenshots) {
    std::error_code ignored;
    const std::filesystem::path file(shot.file);
    const bool exists = std::filesystem::exists(file, ignored);
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    if (exists && std::filesystem::is_directory(file, ignored)) {
      *error = shot.file + ": " + std::strerror(EISDIR);
      return false;
    }
    if (exists ? ::access(shot.file.c_str(), W_OK) != 0 : ::access(folder.c_str(), W_OK) != 0) {
      *error = shot.file + ": " + std::strerror(errno);
      return false;
    }
    if (!exists && !std::filesystem::is_directory(folder, ignored)) {  // a file where the folder should be
      *error = shot.file + ": " + std::strerror(ENOTDIR);
      return false;
    }
  }
  // From here on Finish completes what was started.
  machine_ = &machine;
  shotTaken_.assign(options_.screenshots.size(), false);
  shotEvents_.assign(options_.screenshots.size(), 0);
  if (video_ == VideoChoice::kSdl) {
    std::string why;
    window_ = Window::Open(options_.title, &why);
    if (!window_) {
      if (options_.video == VideoChoice::kSdl) {
        *error = "cannot open a window: " + why;
        return false;
      }
      Note("no window (" + why + "): running without a screen");
      video_ = VideoChoice::kNone;
    }
  }
  if (video_ == VideoChoice::kText) terminal_ = std::make_unique<TerminalScreen>(options_.terminal);
  if (window_) machine.keyboard().SetLiveSource(true);

  if (options_.paced && options_.audio != AudioChoice::kNone) {
    std::string why;
    live_ = LiveAudio::Open(&why);
    if (live_) {
      pacer_ = std::make_unique<Pacer>(*live_, kLeadNs, kSlackNs, kMaxBehindNs);
    } else if (options_.audio == AudioChoice::kSdl) {
      *error = "cannot open an audio device: " + why;
      return false;
    } else {
      Note("no audio device (" + why + "): running in step with the wall clock, without sound");
    }
  }
  if (!options_.paced) {
    progress_ = std::make_unique<ProgressLine>(options_.status, IsTerminal(options_.status), startWallNs_);
    progress_->SetRecording(wav_ != nullptr);
    if (terminal_) progress_->SetRow(26);  // below the text screen (and the notes there)
  }

  for (size_t i = 0; i < options_.screenshots.size(); ++i) {
    if (options_.screenshots[i].atNs) {
      shotEvents_[i] =
          machine.clock().Schedule(*options_.screenshots[i].atNs, [this, i] { TakeScreenshot(i); });
    }
  }
  return true;
}

void HostIo::TakeScreenshot(size_t index) {
  shotEvents_[index] = 0;
  shotTaken_[index] = true;
  Frame shot;
  RenderScreen(machine_->vga(), machine_->memory(), machine_->vga().FrameNumber(machine_->clock().Now()),
               shot);
  std::string error;
  if (!WritePng(options_.screenshots[index].file, shot, &error))
    errors_ += (errors_.empty() ? "" : "\n") + error;
}

void HostIo::ShowScreen(uint64_t nowNs, uint64_t wallNs) {
  // Unpaced, virtual time may stand still while a person is waited for: blink by the wall clock.
  uint64_t frameNumber = !options_.paced
                             ? (wallNs - startWallNs_) / 1000000 * kVgaFramesPerKiloSecond / 1000000
                             : machine_->vga().FrameNumber(nowNs);
  ScreenState(machine_->vga(), machine_->memory(), frameNumber, state_);
  if (state_ != shownState_) {
    RenderScreen(machine_->vga(), machine_->memory(), frameNumber, *frame_);
    window_->Show(*frame_);
    std::swap(state_, shownState_);
  } else if (window_->NeedsRefresh()) {
    window_->Refresh();
  }
}

void HostIo::Service(uint64_t nowNs) {
  if (inService_ || finished_) return;
  Service(nowNs, WallNs());
}

void HostIo::Service(uint64_t nowNs, uint64_t wallNs) {
  serviced_ = true;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{inService_};
  inService_ = true;
  if (window_ && wallNs >= lastInputWallNs_ + kInputEveryNs) {
    lastInputWallNs_ = wallNs;
    window_->Pump(machine_->keyboard());
    if (window_->CloseRequested()) {
      // One click may bring several close events; a later one means it: stop the run now.
      window_->ClearCloseRequest();
      if (closeWallNs_ == 0) {
        closeWallNs_ = wallNs;
        RequestBreak(true);
      } else if (wallNs >= closeWallNs_ + kCloseAgainNs) {
        throw MachineStop{kExitWindowClosed, "window closed"};
      }
    }
  }
  if (window_ && wallNs >= lastFrameWallNs_ + kFrameEveryNs) {
    lastFrameWallNs_ = wallNs;
    ShowScreen(nowNs, wallNs);
  }
  if (childRunning_) return;  // the terminal belongs to the host program
  if (terminal_ && wallNs >= lastTerminalWallNs_ + kTerminalEveryNs) {
    lastTerminalWallNs_ = wallNs;
    terminal_->Update(machine_->vga(), machine_->memory());
  }
  // Never over a prompt the program has written without a line end (on its own row below a text
  // screen, always).
  if (progress_ && (terminal_ || !options_.atLineStart || options_.atLineStart())) {
    progress_->Update(nowNs, wav_ ? wav_->SoundBytes() : 0, wallNs);
  } else if (progress_) {
    progress_->Erase();
  }
}

void HostIo::ChildStarts() {
  if (finished_ || machine_ == nullptr) return;
  if (progress_) progress_->Erase();
  if (terminal_) {
    terminal_->Update(machine_->vga(), machine_->memory());
    terminal_->Release();
  }
  std::fflush(stdout);
  childRunning_ = true;
}

void HostIo::ChildEnded() {
  childRunning_ = false;
  if (finished_ || machine_ == nullptr) return;
  if (terminal_) {
    terminal_->Redraw();
    terminal_->Update(machine_->vga(), machine_->memory());
  }
}

void HostIo::Pace(uint64_t nowNs) {
  if (!pacer_ || finished_) return;
  std::fflush(stdout);  // a prompt without a line end shows before the machine sleeps
  pacer_->Pace(nowNs, [&] {
    if (!inService_) Service(nowNs, WallNs());
  });
}

void HostIo::Wait(int timeoutMs) {
  if (finished_) return;
  if (window_) {
    // Both sources, in turns: the window's events wake at once, the terminal is looked at between.
    window_->WaitAndPump(machine_->keyboard(), std::min(timeoutMs, 10));
    if (pollInput_) pollInput_(0);
    Service(machine_->clock().Now());
  } else if (pollInput_) {
    pollInput_(timeoutMs);
  } else if (timeoutMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  }
}

// The card's digital stream goes to the WAV and the live sound, unless the analog stage's
// output takes that place (options_.wavAnalog, options_.analogLive).
void HostIo::Play(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames) {
  if (finished_) return;
  if (wav_ && !options_.wavAnalog) wav_->Play(startNs, format, data, frames);
  if (!options_.analogLive) PlayLive(startNs, format, data, frames);
}

void HostIo::PlayAnalog(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames) {
  if (finished_) return;
  if (wav_ && options_.wavAnalog) wav_->Play(startNs, format, data, frames);
  if (options_.analogLive) PlayLive(startNs, format, data, frames);
}

void HostIo::PlayLive(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames) {
  if (!live_ || !pacer_) return;
  uint64_t now = machine_->clock().Now();
  if (!pacer_->Started()) pacer_->Rebase(now);
  // Sound that arrives after its time needs more lead, or the device will have passed its place.
  uint64_t late = now > startNs ? now - startNs : 0;
  uint64_t needed = late + FramesToNs(live_->PeriodFrames(), live_->RateHz()) + 10 * kMillisecond;
  if (needed > pacer_->Lead()) pacer_->SetLead(std::min(needed, kMaxLeadNs));
  live_->Write(pacer_->ReferenceTimeOf(startNs), format, data, frames);
}

bool HostIo::Finish(std::string* error) {
  if (finished_ || machine_ == nullptr) {
    *error = "";
    return true;
  }
  finished_ = true;
  uint64_t end = machine_->clock().Now();
  for (size_t i = 0; i < options_.screenshots.size(); ++i) {
    if (shotTaken_[i]) continue;
    if (shotEvents_[i] != 0) {
      machine_->clock().Cancel(shotEvents_[i]);
      char text[160];
      std::snprintf(text, sizeof text,
                    "%s: the run ended at %.2f s, before the screenshot's time; taken at the end",
                    options_.screenshots[i].file.c_str(), static_cast<double>(end) / 1e9);
      Note(text);
    }
    TakeScreenshot(i);
  }
  if (wav_) {
    std::string why;
    if (!wav_->Finish(end, &why)) errors_ += (errors_.empty() ? "" : "\n") + why;
  }
  if (progress_) progress_->Erase();
  if (terminal_) {
    if (terminal_->Started() || serviced_) {
      terminal_->Update(machine_->vga(), machine_->memory());
      terminal_->Finish();
    } else {
      // The program never ran (it did not fit): no screen, the notes as lines.
      for (const std::string& line : terminal_->StatusLines())
        std::fprintf(options_.status, "%s\n", line.c_str());
      terminal_->Finish();
    }
    std::fputs(heldNotes_.c_str(), options_.status);
    std::fflush(options_.status);
    heldNotes_.clear();
  }
  // Let the device play what was placed ahead of it before it closes.
  if (live_ && pacer_ && pacer_->Started()) {
    int64_t last = pacer_->ReferenceTimeOf(end);
    for (int i = 0; i < 50 && static_cast<int64_t>(live_->NowNs()) < last; ++i)
      live_->SleepNs(5 * kMillisecond);
  }
  live_.reset();
  window_.reset();
  *error = errors_;
  return errors_.empty();
}

}  // namespace pc
