// kirvel_soak: long runs of VELDRA with everything watched, for scripts/soak (not a ctest).
//
//   kirvel_soak golden SECONDS MODULE HASHES
//     The reference: the engine's blocks rendered one after another in the order the card plays
//     them (the ring as StartPlayback leaves it, then each block as a block interrupt refills
//     it), with no card timing at all. Writes one hash per second of output to HASHES.
//   kirvel_soak play SECONDS MODULE HASHES [--live] [--wav FILE]
//     VELDRA itself through the host glue (unpaced, or with --live paced to live sound on SDL),
//     scope running, for SECONDS of virtual time. Checks that the card's output is the reference
//     second by second (no gap, no repeated or stale block), that its chunks follow each other
//     without a pause, that the card never runs more than one block ahead of the engine's block
//     interrupts, that the process's memory stays flat, and with --live that the audio device
//     never ran dry. Prints a report; exit code 1 on any failure.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "blaster/config.h"
#include "blaster/transfer.h"
#include "ems/ems.h"
#include "engine/buffers.h"
#include "engine/library.h"
#include "engine/playback.h"
#include "engine/refill.h"
#include "engine/state.h"
#include "module/memory.h"
#include "module/s3m_reader.h"
#include "pc/devices/sb/card.h"
#include "pc/host/audio_out.h"
#include "pc/host/host_io.h"
#include "pc/host/host_loop.h"
#include "pc/host/pacer.h"
#include "pc/services/system.h"
#include "platform/cpu.h"
#include "platform/far.h"
#include "tests/robustness/ring_watch.h"
#include "tests/support/temp_dir.h"

extern const platform::ProgramInfo kVeldraProgram;

namespace fs = std::filesystem;

namespace kirvel::test {
namespace {

// VELDRA's wishes (its front-end variables); the reference must render what VELDRA asks for.
constexpr uint16_t kRequestedRate = 45454;
constexpr const char* kModuleName = "SOAK.S3M";

uint64_t Fnv(const uint8_t* data, size_t n, uint64_t h = 14695981039346656037ull) {
  for (size_t i = 0; i < n; ++i) {
    h ^= data[i];
    h *= 1099511628211ull;
  }
  return h;
}

// Cuts a byte stream into windows of one second and hashes each: kept in `hashes`, or with
// `compareWith` compared as they come (so that a long run keeps nothing that grows).
class SecondHashes {
 public:
  const std::vector<uint64_t>* compareWith = nullptr;
  size_t compared = 0, firstDiff = SIZE_MAX;

  void SetWindow(size_t bytes) { window_ = bytes; }
  size_t window() const { return window_; }
  void Add(const uint8_t* data, size_t n) {
    while (n > 0) {
      size_t take = std::min(n, window_ - filled_);
      hash_ = Fnv(data, take, hash_);
      filled_ += take;
      data += take;
      n -= take;
      if (filled_ == window_) {
        if (compareWith == nullptr) {
          hashes.push_back(hash_);
        } else if (compared < compareWith->size()) {
          if ((*compareWith)[compared] != hash_ && firstDiff == SIZE_MAX) firstDiff = compared;
          ++compared;
        }
        hash_ = 14695981039346656037ull;
        filled_ = 0;
      }
    }
  }
  std::vector<uint64_t> hashes;

 private:
  size_t window_ = 1;
  size_t filled_ = 0;
  uint64_t hash_ = 14695981039346656037ull;
};

bool WriteHashes(const std::string& path, const SecondHashes& h) {
  std::ofstream out(path);
  out << h.window() << "\n";
  for (uint64_t v : h.hashes) out << std::hex << v << "\n";
  return static_cast<bool>(out);
}

bool ReadHashes(const std::string& path, size_t& window, std::vector<uint64_t>& hashes) {
  std::ifstream in(path);
  if (!(in >> window)) return false;
  for (uint64_t v; in >> std::hex >> v;) hashes.push_back(v);
  return true;
}

// Bytes the host process has taken from the allocator and not given back.
long HeapKB() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

long RssKB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

pc::SystemConfig ConfigFor(const fs::path& dir) {
  pc::SystemConfig config;
  config.hostDirectory = dir.string();
  config.blaster = pc::BlasterFor(pc::CardSpec{});
  config.comspec = "/bin/true";
  return config;
}

// ---- golden ----

struct Golden {
  uint32_t seconds = 0;
  SecondHashes hashes;
  int status = 0;
};
Golden* g_golden = nullptr;

void TakeBlock(uint8_t block) {
  const player::EngineState& e = player::engine;
  const uint16_t bytes = static_cast<uint16_t>(e.blockLength << (e.halfRate ? 1 : 0));
  std::vector<uint8_t> data(bytes);
  const uint16_t start = static_cast<uint16_t>(e.blockOffset[block] << (e.halfRate ? 1 : 0));
  for (uint16_t i = 0; i < bytes; ++i) {
    data[i] = platform::PeekByte(player::engineBuffers.dmaBuffer + static_cast<uint16_t>(start + i));
  }
  g_golden->hashes.Add(data.data(), data.size());
}

int GoldenMain() {
  Golden& g = *g_golden;
  ems::EmsInit();
  blaster::SetCardDefaults();
  player::InitPlayerLibrary();
  if (!player::LoadModule(kModuleName)) return g.status = 10;
  if (!player::AllocateBuffers()) return g.status = 11;
  player::cardReady = blaster::ReadBlasterEnv();
  uint16_t rate = kRequestedRate;
  bool stereo = true, sixteen = false;
  player::SetupBlocks(rate, stereo);
  player::FindLastOrder(true);
  player::engine.loopSong = true;
  if (!player::StartPlayback(stereo, sixteen, false)) return g.status = 12;
  // The card goes at once (its first interrupt is a block away): from here the foreground plays
  // the part of the block interrupts, in their order.
  blaster::StopCard();
  player::EngineState& e = player::engine;
  g.hashes.SetWindow(static_cast<size_t>(e.outputRate) * (stereo ? 2 : 1));
  for (uint8_t b = 0; b < e.blockCount; ++b) TakeBlock(b);
  while (g.hashes.hashes.size() < g.seconds) {
    e.playBlock = static_cast<uint8_t>((e.playBlock + 1) & (e.blockCount - 1));
    player::RefillBlocks();
    TakeBlock(e.playBlock);
  }
  player::FreeModule();
  player::FreeBuffers();
  return 0;
}

int RunGolden(uint32_t seconds, const fs::path& dir, const std::string& out) {
  Golden g;
  g.seconds = seconds;
  g_golden = &g;
  pc::System system(ConfigFor(dir));
  system.Own(std::make_shared<pc::SoundBlaster>(system.machine(), pc::CardSpec{}));
  platform::ProgramInfo info{"GOLDEN", GoldenMain, nullptr, 0, {40000, 16000, 1024}};
  int code = pc::RunProgram(system, info, "");
  if (code != 0 || g.status != 0) {
    std::fprintf(stderr, "golden: the reference render failed (%d, %d)\n%s", code, g.status,
                 system.ConsoleOutput().c_str());
    return 1;
  }
  if (!WriteHashes(out, g.hashes)) return 1;
  std::printf("golden: %zu seconds of %zu bytes\n", g.hashes.hashes.size(), g.hashes.window());
  return 0;
}

// ---- play ----

class StreamWatch : public pc::AudioSink {
 public:
  void Play(uint64_t startNs, const pc::AudioFormat& format, const uint8_t* data, size_t frames) override {
    const uint64_t duration = frames * pc::kSecond / format.rateHz;
    if (chunks > 0) {
      // A chunk may start up to a frame off the previous end: times are whole nanoseconds.
      const uint64_t frame = pc::kSecond / format.rateHz + 1;
      if (startNs > endNs_ + frame) longestGapNs = std::max(longestGapNs, startNs - endNs_);
      if (!(format == format_)) ++formatChanges;
    }
    format_ = format;
    endNs_ = startNs + duration;
    ++chunks;
    hashes.Add(data, frames * format.FrameBytes());
  }
  SecondHashes hashes;
  uint64_t chunks = 0, longestGapNs = 0, formatChanges = 0;

 private:
  pc::AudioFormat format_;
  uint64_t endNs_ = 0;
};

int RunPlay(uint32_t seconds, const fs::path& dir, const std::string& goldenPath, bool live,
            const std::string& wav) {
  size_t window = 0;
  std::vector<uint64_t> golden;
  if (!ReadHashes(goldenPath, window, golden)) {
    std::fprintf(stderr, "play: cannot read %s\n", goldenPath.c_str());
    return 1;
  }
  pc::System system(ConfigFor(dir));
  pc::Machine& machine = system.machine();

  pc::HostIoOptions io;
  io.title = "VELDRA";
  io.video = pc::VideoChoice::kNone;
  io.audio = live ? pc::AudioChoice::kSdl : pc::AudioChoice::kNone;
  io.paced = live;
  io.wavPath = wav;
  pc::HostIo host(io);
  std::string error;
  if (!host.Start(machine, &error)) {
    std::fprintf(stderr, "play: %s\n", error.c_str());
    return 1;
  }
  auto card = std::make_shared<pc::SoundBlaster>(machine, pc::CardSpec{});
  StreamWatch stream;
  stream.hashes.SetWindow(window);
  stream.hashes.compareWith = &golden;
  card->AddSink(&host);
  card->AddSink(&stream);
  system.Own(card);
  pc::HostLoop loop(machine, nullptr, live);
  loop.AddTicker([&host](uint64_t nowNs) { host.Service(nowNs); });
  if (host.PacesToAudio()) loop.SetPacer([&host](uint64_t nowNs) { host.Pace(nowNs); });
  loop.SetWaiter([&host](int timeoutMs) { host.Wait(timeoutMs); });
  machine.SetHost(&loop, pc::HostLoop::kTickNs);

  // The prompt's key half a second in, the scope's key at the end.
  const uint64_t endNs = 500 * pc::kMillisecond + seconds * pc::kSecond;
  for (uint64_t at : {500 * pc::kMillisecond, endNs}) {
    machine.clock().Schedule(at, [&machine] {
      machine.keyboard().Push(pc::KeyEvent{0x01, 0x1B});
      machine.keyboard().ScriptedDelivered();
    });
  }
  machine.keyboard().AddScripted(2);
  machine.SetTimeLimit(endNs + 30 * pc::kSecond);

  RingWatch ring(machine);
  std::vector<std::pair<uint64_t, long>> rss;  // virtual second, KB
  std::vector<long> heap;                      // KB in use at the same samples
  rss.reserve(64);
  heap.reserve(64);
  const uint64_t rssEvery = std::clamp<uint64_t>(seconds / 30, 1, 60) * pc::kSecond;
  std::function<void()> sampleRss = [&] {
    rss.emplace_back(machine.Now() / pc::kSecond, RssKB());
    heap.push_back(HeapKB());
    machine.clock().Schedule(machine.Now() + rssEvery, sampleRss);
  };
  machine.clock().Schedule(rssEvery, sampleRss);

  int code = pc::RunProgram(system, kVeldraProgram, kModuleName);
  machine.SetHost(nullptr);
  pc::LiveAudio::Stats audio{};
  uint64_t rebases = 0;
  const bool liveSound = host.liveAudio() != nullptr;
  if (liveSound) audio = host.liveAudio()->stats();
  if (host.pacer() != nullptr) rebases = host.pacer()->Rebases();
  bool finished = host.Finish(&error);

  // ---- report ----
  int failures = 0;
  auto check = [&failures](bool ok, const std::string& what) {
    std::printf("  %s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
  };
  std::printf("play: %u s of virtual time, %s\n", seconds, live ? "live sound (paced)" : "unpaced");
  check(code == 0, "VELDRA ended with exit code " + std::to_string(code));
  check(finished, "the host glue finished" + (finished ? std::string() : ": " + error));
  const size_t compared = stream.hashes.compared, firstDiff = stream.hashes.firstDiff;
  check(compared >= seconds, "output compared with the reference: " + std::to_string(compared) + " s");
  check(firstDiff == SIZE_MAX, firstDiff == SIZE_MAX
                                   ? "output equals the reference second by second"
                                   : "output differs from second " + std::to_string(firstDiff));
  check(stream.longestGapNs == 0, "no pause between the card's chunks (longest " +
                                      std::to_string(stream.longestGapNs / 1000) + " us, " +
                                      std::to_string(stream.chunks) + " chunks)");
  check(stream.formatChanges == 0, "one output format throughout");
  check(ring.maxLag <= 1, "the card was at most " + std::to_string(ring.maxLag) +
                              " block ahead of playBlock (" + std::to_string(ring.blocksPlayed) +
                              " blocks, " + std::to_string(ring.interrupts) + " interrupts)");
  // Flat: after the first sample (the run has reached its steady state), the resident size grows
  // by less than 2 MB over the whole run.
  long first = rss.empty() ? 0 : rss.front().second, peak = first;
  for (const auto& [t, kb] : rss) peak = std::max(peak, kb);
  std::string samples;
  for (size_t i = 0; i < rss.size(); i += std::max<size_t>(1, rss.size() / 8)) {
    samples += " " + std::to_string(rss[i].first) + "s:" + std::to_string(rss[i].second);
  }
  check(rss.size() >= 2 && peak - first < 2048,
        "memory flat: " + std::to_string(first) + " KB at the first sample, peak " + std::to_string(peak) +
            " KB (" + std::to_string(rss.size()) + " samples:" + samples + ")");
  long heapFirst = heap.empty() ? 0 : heap.front(), heapPeak = heapFirst;
  for (long kb : heap) heapPeak = std::max(heapPeak, kb);
  check(heap.size() >= 2 && heapPeak - heapFirst < 1024,
        "heap flat: " + std::to_string(heapFirst) + " KB in use at the first sample, peak " +
            std::to_string(heapPeak) + " KB, " + std::to_string(heap.empty() ? 0 : heap.back()) +
            " KB at the last");
  if (live) {
    check(liveSound, "live sound on an SDL device");
    check(audio.framesLate == 0 && rebases == 0,
          "the device never ran dry: " + std::to_string(audio.framesLate) + " frames late, " +
              std::to_string(rebases) + " restarts of the pacing; " + std::to_string(audio.framesPlaced) +
              " frames placed, " + std::to_string(audio.framesTaken) + " taken");
  }
  std::printf("play: %s\n", failures == 0 ? "passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: kirvel_soak golden SECONDS MODULE HASHES\n"
               "       kirvel_soak play SECONDS MODULE HASHES [--live] [--wav FILE]\n");
  return 2;
}

}  // namespace

}  // namespace kirvel::test

using namespace kirvel::test;

int main(int argc, char** argv) {
  if (argc < 5) return Usage();
  const std::string mode = argv[1];
  const uint32_t seconds = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const fs::path module = fs::absolute(argv[3]);
  const std::string hashes = fs::absolute(argv[4]).string();
  bool live = false;
  std::string wav;
  for (int i = 5; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--live") {
      live = true;
    } else if (a == "--wav" && i + 1 < argc) {
      wav = fs::absolute(argv[++i]).string();
    } else {
      return Usage();
    }
  }
  if (seconds == 0 || !fs::exists(module)) return Usage();
  // The module under one name in a directory of its own: the DOS side's current directory.
  kirvel::test::TempDir temp("kirvel-soak");
  const fs::path dir = temp.dir();
  fs::copy_file(module, dir / kModuleName);
  return mode == "golden" ? RunGolden(seconds, dir, hashes)
         : mode == "play" ? RunPlay(seconds, dir, hashes, live, wav)
                          : Usage();
}
