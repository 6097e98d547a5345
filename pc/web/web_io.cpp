#include "pc/web/web_io.h"

#include <emscripten.h>

#include <algorithm>

#include "pc/host/pacer.h"
#include "pc/host/screen.h"
#include "pc/host/wav.h"

// The page's side (web/kirvel.js provides Module.kirvelHost).
EM_JS(double, kirvel_js_clock_ms, (), { return Module.kirvelHost.clockMs(); });
// Pixels in the canvas's byte order (R, G, B, A), which the page shows from the wasm memory.
EM_JS(void, kirvel_js_frame, (const uint8_t* rgba, int width, int height),
      { Module.kirvelHost.frame(rgba, width, height); });
EM_JS(void, kirvel_js_screenshot, (int index, const uint8_t* rgba, int width, int height),
      { Module.kirvelHost.screenshot(index, rgba, width, height); });
EM_JS(void, kirvel_js_sound,
      (double atMs, int rateHz, int channels, int bits, int isSigned, const uint8_t* data, int frames),
      { Module.kirvelHost.sound(atMs, rateHz, channels, bits, isSigned, data, frames); });

namespace pc {
namespace {

double g_busyMs = 0, g_resumedMs = -1;

// The same pacing as the SDL host's, with a longer lead: the page's timers are coarser than a
// sleeping thread, and sound goes to the page in pieces of kSoundPieceNs.
constexpr uint64_t kLeadNs = 80 * kMillisecond;
constexpr uint64_t kSlackNs = 8 * kMillisecond;
constexpr uint64_t kMaxBehindNs = 200 * kMillisecond;
constexpr uint64_t kMaxLeadNs = 300 * kMillisecond;
constexpr uint64_t kSoundPieceNs = 20 * kMillisecond;
constexpr double kFrameEveryMs = 1000.0 / 60;
constexpr double kYieldEveryMs = 25;  // unpaced: the page gets the processor this often

// The page's reference clock: the audio context's once sound runs, the page's own before (it
// is continuous across the change, web/kirvel.js).
class PageClock : public ReferenceClock {
 public:
  uint64_t NowNs() override { return static_cast<uint64_t>(kirvel_js_clock_ms() * 1e6); }
  void SleepNs(uint64_t ns) override {
    PageYield(static_cast<unsigned>(std::max<uint64_t>(ns / 1000000, 1)));
  }
};

double WallMs() { return emscripten_get_now(); }

// 0x00RRGGBB words to the canvas's bytes R, G, B, A (the little-endian word 0xAABBGGRR).
const uint8_t* CanvasBytes(const Frame& frame, std::vector<uint32_t>& out) {
  out.resize(frame.pixels.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const uint32_t w = frame.pixels[i];
    out[i] = 0xFF000000u | (w & 0xFF) << 16 | (w & 0xFF00) | (w >> 16 & 0xFF);
  }
  return reinterpret_cast<const uint8_t*>(out.data());
}

}  // namespace

void PageYield(unsigned ms) {
  double now = WallMs();
  if (g_resumedMs >= 0) g_busyMs += now - g_resumedMs;
  emscripten_sleep(ms);
  g_resumedMs = WallMs();
}

double BusyMs() {
  if (g_resumedMs >= 0) {
    double now = WallMs();
    g_busyMs += now - g_resumedMs;
    g_resumedMs = now;
  }
  return g_busyMs;
}

WebIo::WebIo(WebIoOptions options) : options_(std::move(options)), frame_(std::make_unique<Frame>()) {}

WebIo::~WebIo() {
  std::string ignored;
  Finish(&ignored);
}

bool WebIo::Start(Machine& machine, std::string* error) {
  machine_ = &machine;
  lastYieldMs_ = WallMs();
  if (!options_.wavPath.empty()) {
    wav_ = WavRecorder::Create(options_.wavPath, error);
    if (!wav_) return false;
  }
  machine.keyboard().SetLiveSource(true);  // the page's keys
  if (options_.paced) {
    clock_ = std::make_unique<PageClock>();
    pacer_ = std::make_unique<Pacer>(*clock_, kLeadNs, kSlackNs, kMaxBehindNs);
  }
  shotTaken_.assign(options_.screenshots.size(), false);
  shotEvents_.assign(options_.screenshots.size(), 0);
  for (size_t i = 0; i < options_.screenshots.size(); ++i) {
    if (options_.screenshots[i].atNs) {
      shotEvents_[i] =
          machine.clock().Schedule(*options_.screenshots[i].atNs, [this, i] { TakeScreenshot(i); });
    }
  }
  return true;
}

void WebIo::TakeScreenshot(size_t index) {
  shotEvents_[index] = 0;
  shotTaken_[index] = true;
  Frame shot;
  RenderScreen(machine_->vga(), machine_->memory(), machine_->vga().FrameNumber(machine_->clock().Now()),
               shot);
  std::vector<uint32_t> rgba;
  kirvel_js_screenshot(static_cast<int>(index), CanvasBytes(shot, rgba), shot.width, shot.height);
}

void WebIo::ShowScreen(uint64_t nowNs) {
  // Unpaced, virtual time may stand still while a person is waited for: blink by the wall clock.
  uint64_t frameNumber = !options_.paced ? static_cast<uint64_t>(WallMs()) * kVgaFramesPerKiloSecond / 1000000
                                         : machine_->vga().FrameNumber(nowNs);
  ScreenState(machine_->vga(), machine_->memory(), frameNumber, state_);
  if (state_ == shownState_) return;
  RenderScreen(machine_->vga(), machine_->memory(), frameNumber, *frame_);
  kirvel_js_frame(CanvasBytes(*frame_, canvas_), frame_->width, frame_->height);
  std::swap(state_, shownState_);
}

void WebIo::Service(uint64_t nowNs) {
  if (inService_ || finished_) return;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{inService_};
  inService_ = true;
  double wall = WallMs();
  if (wall >= lastFrameMs_ + kFrameEveryMs) {
    lastFrameMs_ = wall;
    ShowScreen(nowNs);
  }
  // Not inside a video memory access: the functions under it are left out of ASYNCIFY
  // (asyncify_remove.json); a later tick yields.
  if (!pacer_ && wall >= lastYieldMs_ + kYieldEveryMs && !machine_->InMemoryAccess()) {
    PageYield(0);
    lastYieldMs_ = WallMs();
  }
}

void WebIo::Pace(uint64_t nowNs) {
  if (!pacer_ || finished_ || machine_->InMemoryAccess()) return;  // as in Service
  pacer_->Pace(nowNs, [&] {
    if (!inService_) Service(nowNs);
  });
}

void WebIo::Wait(int timeoutMs) {
  if (finished_) return;
  if (timeoutMs > 0) {
    PageYield(static_cast<unsigned>(std::min(timeoutMs, 20)));
    lastYieldMs_ = WallMs();
  }
  Service(machine_->clock().Now());
}

void WebIo::SendSound() {
  if (pending_.empty()) return;
  size_t frames = pending_.size() / pendingFormat_.FrameBytes();
  double atMs = static_cast<double>(pacer_->ReferenceTimeOf(pendingStartNs_)) / 1e6;
  kirvel_js_sound(atMs, static_cast<int>(pendingFormat_.rateHz), pendingFormat_.channels, pendingFormat_.bits,
                  pendingFormat_.isSigned ? 1 : 0, pending_.data(), static_cast<int>(frames));
  pending_.clear();
}

void WebIo::Play(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames) {
  if (finished_) return;
  if (wav_) wav_->Play(startNs, format, data, frames);
  if (!pacer_ || !options_.audio || frames == 0) return;
  uint64_t now = machine_->clock().Now();
  if (!pacer_->Started()) pacer_->Rebase(now);
  // Sound that arrives after its time needs more lead, or the page will have passed its place.
  uint64_t late = now > startNs ? now - startNs : 0;
  uint64_t needed = late + kSoundPieceNs + 20 * kMillisecond;
  if (needed > pacer_->Lead()) pacer_->SetLead(std::min(needed, kMaxLeadNs));
  // Pieces of one format that follow each other are joined.
  bool follows = !pending_.empty() && format == pendingFormat_ && startNs >= pendingEndNs_ &&
                 startNs - pendingEndNs_ < kMillisecond;
  if (!pending_.empty() && !follows) SendSound();
  if (pending_.empty()) {
    pendingFormat_ = format;
    pendingStartNs_ = startNs;
  }
  pending_.insert(pending_.end(), data, data + frames * format.FrameBytes());
  pendingEndNs_ = startNs + FramesToNs(frames, format.rateHz);
  if (pendingEndNs_ - pendingStartNs_ >= kSoundPieceNs) SendSound();
}

bool WebIo::Finish(std::string* error) {
  if (finished_ || machine_ == nullptr) {
    *error = "";
    return true;
  }
  if (pacer_ && options_.audio) SendSound();
  finished_ = true;
  uint64_t end = machine_->clock().Now();
  for (size_t i = 0; i < options_.screenshots.size(); ++i) {
    if (shotTaken_[i]) continue;
    if (shotEvents_[i] != 0) machine_->clock().Cancel(shotEvents_[i]);
    TakeScreenshot(i);
  }
  // The last picture, whatever the frame rate let through.
  ShowScreen(end);
  if (wav_) {
    std::string why;
    if (!wav_->Finish(end, &why)) errors_ += (errors_.empty() ? "" : "\n") + why;
  }
  *error = errors_;
  return errors_.empty();
}

}  // namespace pc
