// The host glue's cost in a paced run: a stand-in card plays 22050 Hz 8-bit stereo in 1 ms
// slices (as the emulated card does) and the screen changes at every VGA frame, for a number of
// seconds with real pacing. Prints the CPU time per second of run and the live sound's figures.
//   host_load [--audio sdl|none] [--video sdl|none] [--mode text|13h] [--seconds N]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pc/core/machine.h"
#include "pc/host/audio_out.h"
#include "pc/host/host_io.h"
#include "pc/host/host_loop.h"
#include "pc/host/pacer.h"

namespace {

double CpuSeconds(int who = RUSAGE_SELF) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Card {
  pc::Machine& m;
  pc::AudioSink& sink;
  uint64_t frames = 0;
  std::vector<uint8_t> chunk;
  void Slice(uint64_t at) {
    const pc::AudioFormat format{22050, 2, 8, false};
    uint64_t upTo = pc::NsToFrames(at + pc::kMillisecond, 22050);
    size_t n = static_cast<size_t>(upTo - frames);
    chunk.resize(n * 2);
    for (size_t i = 0; i < n; ++i) {
      // A 441 Hz triangle, left and right in opposite phase.
      uint64_t f = frames + i;
      auto v = static_cast<uint8_t>(f % 50 < 25 ? 64 + 5 * (f % 25) : 189 - 5 * (f % 25));
      chunk[2 * i] = v;
      chunk[2 * i + 1] = static_cast<uint8_t>(255 - v);
    }
    uint64_t start = pc::FramesToNs(frames, 22050);
    frames = upTo;
    // Delivered at the end of its slice, as the card pulls it.
    sink.Play(start, format, chunk.data(), n);
    m.clock().Schedule(at + pc::kMillisecond, [this, at] { Slice(at + pc::kMillisecond); });
  }
};

}  // namespace

int main(int argc, char** argv) {
  pc::HostIoOptions options;
  options.title = "HOST LOAD";
  options.video = pc::VideoChoice::kNone;
  options.audio = pc::AudioChoice::kSdl;
  bool graphics = true;
  double seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--audio") options.audio = value == "none" ? pc::AudioChoice::kNone : pc::AudioChoice::kSdl;
    if (key == "--video") options.video = value == "none" ? pc::VideoChoice::kNone : pc::VideoChoice::kSdl;
    if (key == "--mode") graphics = value != "text";
    if (key == "--seconds") seconds = std::stod(value);
  }

  pc::Machine m;
  m.vga().SetMode(graphics ? 0x13 : 0x03);
  pc::HostLoop loop(m, nullptr, true);
  pc::HostIo io(options);
  std::string error;
  if (!io.Start(m, &error)) {
    std::fprintf(stderr, "host_load: %s\n", error.c_str());
    return 1;
  }
  loop.AddTicker([&io](uint64_t t) { io.Service(t); });
  if (io.PacesToAudio()) loop.SetPacer([&io](uint64_t t) { io.Pace(t); });
  loop.SetWaiter([&io](int ms) { io.Wait(ms); });
  m.SetHost(&loop, pc::HostLoop::kTickNs);

  // The screen changes at every VGA frame: a moving pattern over all of mode 13h, or a text line.
  std::function<void(uint64_t)> frame = [&](uint64_t n) {
    if (graphics) {
      for (uint32_t y = 0; y < 200; ++y) m.memory().Fill(0xA0000 + y * 320, static_cast<uint8_t>(y + n), 320);
    } else {
      m.memory().Write16(0xB8000 + static_cast<uint32_t>(n % 2000) * 2,
                         static_cast<uint16_t>(0x1E00 | (n & 0xFF)));
    }
    m.clock().Schedule((n + 1) * pc::kSecond * 1000 / 70086, [&frame, n] { frame(n + 1); });
  };
  frame(0);
  Card card{m, io, pc::NsToFrames(100 * pc::kMillisecond, 22050), {}};
  uint64_t firstSoundAhead = 0;
  m.clock().Schedule(100 * pc::kMillisecond, [&] {
    card.Slice(100 * pc::kMillisecond);
    if (io.liveAudio() != nullptr) {
      firstSoundAhead = static_cast<uint64_t>(io.pacer()->ReferenceTimeOf(100 * pc::kMillisecond)) -
                        io.liveAudio()->NowNs();
    }
  });

  double cpu0 = CpuSeconds(), thread0 = CpuSeconds(RUSAGE_THREAD);
  auto wall0 = std::chrono::steady_clock::now();
  m.AdvanceTo(static_cast<uint64_t>(seconds * 1e9));
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  double cpu = CpuSeconds() - cpu0, thread = CpuSeconds(RUSAGE_THREAD) - thread0;
  pc::LiveAudio::Stats stats;
  uint32_t period = 0, rate = 0;
  if (io.liveAudio() != nullptr) {
    stats = io.liveAudio()->stats();
    period = io.liveAudio()->PeriodFrames();
    rate = io.liveAudio()->RateHz();
  }
  uint64_t lead = io.pacer() != nullptr ? io.pacer()->Lead() : 0;
  io.Finish(&error);
  std::printf(
      "audio %-4s video %-4s mode %-4s  %5.2f s run in %5.2f s: %6.2f ms CPU per second (%.2f ms in the "
      "machine's thread)",
      options.audio == pc::AudioChoice::kNone ? "none" : "sdl",
      options.video == pc::VideoChoice::kNone ? "none" : "sdl", graphics ? "13h" : "text", seconds, wall,
      1000 * cpu / wall, 1000 * thread / wall);
  if (rate != 0) {
    std::printf(
        "  | device %u Hz, %u-frame periods, lead %.1f ms, first sound %.1f ms ahead of the device, "
        "%llu frames late of %llu",
        rate, period, static_cast<double>(lead) / 1e6, static_cast<double>(firstSoundAhead) / 1e6,
        static_cast<unsigned long long>(stats.framesLate),
        static_cast<unsigned long long>(stats.framesPlaced));
  }
  std::printf("\n");
  return 0;
}
