// libFuzzer target: the engine playing a fuzzed module through an emulated card for two seconds
// of virtual time. The input is the module file; its last byte picks the EMS size, the card type
// and the stereo, 16-bit, half-rate and rate wishes. A module the reader takes must start, play
// without the card getting ahead of the block interrupts, fill the whole time with sound (the
// card's chunks follow each other without a gap, except on DSP 1.xx whose blocks are re-armed one
// by one), and leave no EMS handle and no vector changed; the program must end by itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "engine/state.h"
#include "module/memory.h"
#include "module/s3m_reader.h"
#include "pc/devices/sb/card.h"
#include "pc/services/system.h"
#include "platform/cpu.h"
#include "tests/robustness/ring_watch.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace kirvel::test {
namespace {

constexpr uint16_t kPlayMs = 2000;

// A folder for the whole run, removed at its exit.
const fs::path& Scratch() {
  static const TempDir dir("engine-fuzz");
  static const fs::path path = dir.dir();
  return path;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "engine_fuzz: %s\n", what.c_str());
  std::abort();
}

struct Wishes {
  uint16_t rate;
  bool stereo, sixteen, halfRate;
};

struct Played {
  bool loaded = false, started = false;
  int heldHandles = -1;
};
Wishes g_wishes;
Played g_played;

int PlayMain() {
  ems::EmsInit();
  blaster::SetCardDefaults();
  player::InitPlayerLibrary();
  g_played.loaded = player::LoadModule("FUZZ.S3M");
  if (g_played.loaded && player::AllocateBuffers()) {
    player::cardReady = blaster::ReadBlasterEnv();
    uint16_t rate = g_wishes.rate;
    bool stereo = g_wishes.stereo, sixteen = g_wishes.sixteen;
    player::SetupBlocks(rate, stereo);
    player::FindLastOrder(true);
    player::engine.loopSong = true;
    g_played.started = player::StartPlayback(stereo, sixteen, g_wishes.halfRate);
    if (g_played.started) platform::DelayMs(kPlayMs);
    blaster::StopCard();
    player::FreeBuffers();
  }
  player::FreeModule();
  g_played.heldHandles = ems::HeldHandles();
  return 0;
}

// The card's output: chunks must follow each other.
class GapCheck : public pc::AudioSink {
 public:
  void Play(uint64_t startNs, const pc::AudioFormat& format, const uint8_t* data, size_t frames) override {
    (void)data;
    if (endNs_ != 0 && format == format_ && startNs > endNs_ + 2 * pc::kSecond / format.rateHz) {
      longestGapNs = std::max(longestGapNs, startNs - endNs_);
    }
    format_ = format;
    endNs_ = startNs + frames * pc::kSecond / format.rateHz;
    playedNs += frames * pc::kSecond / format.rateHz;
  }
  uint64_t longestGapNs = 0, playedNs = 0;

 private:
  pc::AudioFormat format_;
  uint64_t endNs_ = 0;
};

}  // namespace

}  // namespace kirvel::test

using namespace kirvel::test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint32_t kEmsSizes[] = {0, 64, 128, 4096};
  static const char* const kCards[] = {"sb16", "sbpro", "sb2", "sb1"};
  static const pc::CardSpec::Type kTypes[] = {pc::CardSpec::kSb16, pc::CardSpec::kSbPro, pc::CardSpec::kSb2,
                                              pc::CardSpec::kSb1};
  static const uint16_t kRates[] = {45454, 22050, 11025, 4000};
  uint8_t pick = size > 0 ? data[size - 1] : 0;
  {
    std::ofstream f(Scratch() / "FUZZ.S3M", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  g_wishes = {kRates[(pick >> 6) & 3], (pick & 0x10) != 0, (pick & 0x20) != 0, (pick & 0x0C) == 0x0C};
  g_played = {};
  pc::CardSpec cardSpec;
  cardSpec.type = kTypes[(pick >> 2) & 3];
  pc::SystemConfig config;
  config.hostDirectory = Scratch().string();
  config.emsKB = kEmsSizes[pick & 3];
  config.blaster = pc::BlasterFor(cardSpec);
  pc::System system(config);
  pc::Machine& m = system.machine();
  auto card = std::make_shared<pc::SoundBlaster>(m, cardSpec);
  system.Own(card);
  GapCheck gaps;
  card->AddSink(&gaps);
  kirvel::test::RingWatch watch(m);
  m.SetTimeLimit(30 * pc::kSecond);
  std::vector<uint8_t> vectors(0x400), after(0x400);
  m.memory().ReadBlock(0, vectors.data(), 0x400);

  platform::ProgramInfo info{"FUZZ", PlayMain, nullptr, 0, {40000, 16000, 1024}};
  int code = pc::RunProgram(system, info, "");
  card->RemoveSink(&gaps);
  std::string what = std::string(kCards[(pick >> 2) & 3]) + ", EMS " + std::to_string(config.emsKB) + " KB";
  if (code != 0)
    Fail("the program ended with " + std::to_string(code) + " (" + what + ")\n" + system.ConsoleOutput());
  if (g_played.heldHandles != 0) Fail("EMS handles left: " + what);
  m.memory().ReadBlock(0, after.data(), 0x400);
  if (vectors != after) Fail("an interrupt vector was not put back: " + what);
  if (!g_played.loaded) return 0;
  if (!g_played.started) Fail("a loaded module did not start: " + what);
  if (watch.maxLag > 1)
    Fail("the card ran " + std::to_string(watch.maxLag) + " blocks ahead of the engine: " + what);
  // A 16-bit transfer plays the ring's silence word: nothing is rendered, but the time is filled.
  if (gaps.playedNs < (kPlayMs - 100) * pc::kMillisecond) Fail("the card played too little: " + what);
  if (cardSpec.type != pc::CardSpec::kSb1 && gaps.longestGapNs > 0)
    Fail("a gap in the card's output: " + what);
  return 0;
}
