#include "tests/engine/engine_harness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "blaster/config.h"
#include "blaster/transfer.h"
#include "ems/ems.h"
#include "engine/buffers.h"
#include "engine/library.h"
#include "engine/mixer.h"
#include "engine/playback.h"
#include "engine/state.h"
#include "module/memory.h"
#include "module/module.h"
#include "module/s3m_reader.h"
#include "pc/core/machine.h"
#include "pc/devices/sb/card.h"
#include "platform/cpu.h"

namespace enginetest {

using player::engine;

s3m::Instrument Sample(uint32_t length, bool loop, uint32_t c2Rate, uint8_t volume) {
  s3m::Instrument in;
  in.data.resize(length);
  for (uint32_t i = 0; i < length; ++i) in.data[i] = static_cast<uint8_t>(128 + ((i * 5) % 96) - 48);
  in.loop = loop;
  in.loopStart = 0;
  in.loopEnd = loop ? length : 0;
  in.c2Rate = c2Rate;
  in.volume = volume;
  return in;
}

s3m::Module OnePattern(int channels) {
  s3m::Module m(channels);
  m.orders = {0};
  m.patterns.resize(1);
  m.instruments = {Sample()};
  return m;
}

void StartLibrary() {
  ems::EmsInit();
  blaster::SetCardDefaults();
  player::InitPlayerLibrary();
}

namespace {

Tick Snapshot() {
  Tick t{};
  t.order = engine.orderIndex;
  t.row = engine.row;
  t.tickCounter = engine.tickCounter;
  t.speed = engine.speed;
  t.tempo = engine.tempo;
  t.globalVolume = engine.globalVolume;
  t.patternDelay = engine.patternDelay;
  t.samplesPerTick = engine.samplesPerTick;
  t.songEnded = engine.songEnded;
  for (int c = 0; c < player::kMaxChannels; ++c) t.ch[c] = player::channels[c];
  return t;
}

class Capture : public pc::AudioSink {
 public:
  void Play(uint64_t, const pc::AudioFormat& format, const uint8_t* data, size_t frames) override {
    this->format = format;
    bytes.insert(bytes.end(), data, data + frames * format.FrameBytes());
  }
  std::vector<uint8_t> bytes;
  pc::AudioFormat format;
};

}  // namespace

TraceResult Trace(const s3m::Module& m, int ticks, const TraceOptions& options, bool keepMix) {
  kirvel::test::TempDir dir("kirvel-engine");
  dir.WriteModule(m);
  kirvel::test::Pc pc({.emsKB = options.emsKB, .hostDirectory = dir.path()});
  TraceResult result;
  kirvel::test::Outcome out = pc.Run([&] {
    StartLibrary();
    if (!player::LoadModule("TEST.S3M")) return 10;
    if (!player::AllocateBuffers()) return 11;
    blaster::cardConfig.stereoOn = options.stereo;
    engine.halfRate = false;
    engine.mixRate = options.mixRate;
    engine.loopSong = options.loopSong;
    engine.stopAtEndMarker = options.stopAtEndMarker;
    player::BuildVolumeTable();
    player::BuildOutputTable(false);
    player::ResetSongPosition();
    if (options.prepare) options.prepare();
    const uint8_t c = options.stereo ? 2 : 1;
    for (int t = 0; t < ticks; ++t) {
      engine.blockLength = static_cast<uint16_t>(engine.samplesPerTick * c);
      if (engine.blockLength > player::kMixWorkBytes / 2) return 12;  // a tick longer than the mix buffer
      player::MixBlock();
      result.ticks.push_back(Snapshot());
      if (keepMix) {
        std::vector<uint16_t> words(engine.blockLength);
        for (uint16_t k = 0; k < engine.blockLength; ++k) {
          words[k] = platform::PeekWord(player::engineBuffers.mixWorkBlock + static_cast<uint16_t>(2 * k));
        }
        result.mix.push_back(std::move(words));
      }
    }
    return 0;
  });
  result.exitCode = out.exitCode;
  result.console = out.console;
  return result;
}

SongRun PlaySong(const std::string& directory, const std::string& file, const SongOptions& options) {
  kirvel::test::Pc pc({.card = options.card, .emsKB = options.emsKB, .hostDirectory = directory});
  Capture capture;
  if (pc.card() != nullptr) pc.card()->AddSink(&capture);
  SongRun run;
  kirvel::test::Outcome out = pc.Run([&] {
    StartLibrary();
    if (!player::LoadModule(file.c_str())) return 10;
    if (!player::AllocateBuffers()) return 11;
    player::cardReady = blaster::ReadBlasterEnv();
    uint16_t rate = options.rate;
    bool stereo = options.stereo, sixteen = options.sixteen;
    player::SetupBlocks(rate, stereo);
    player::FindLastOrder(true);
    engine.loopSong = options.loopSong;
    if (options.recordPorts) {
      pc.machine().bus().SetObserver([&](const pc::PortAccess& a) {
        if (a.rom) return;
        run.ports.push_back(a);
        run.portDepths.push_back(pc.machine().HandlerDepth());
      });
    }
    run.started = player::StartPlayback(stereo, sixteen, options.halfRate);
    run.stereoUsed = stereo;
    run.sixteenUsed = sixteen;
    if (!run.started) return 12;
    if (options.whilePlaying) options.whilePlaying();
    for (uint32_t left = options.playMs; left > 0;) {
      uint16_t ms = static_cast<uint16_t>(left < 60000 ? left : 60000);
      platform::DelayMs(ms);
      left -= ms;
    }
    if (options.recordPorts) pc.machine().bus().SetObserver(nullptr);
    if (options.afterWait) options.afterWait();
    blaster::StopCard();
    player::FreeModule();
    player::FreeBuffers();
    return 0;
  });
  if (pc.card() != nullptr) pc.card()->RemoveSink(&capture);
  run.exitCode = out.exitCode;
  run.console = out.console;
  run.audio = std::move(capture.bytes);
  run.format = capture.format;
  return run;
}

SongRun PlaySong(const s3m::Module& m, const SongOptions& options) {
  kirvel::test::TempDir dir("kirvel-engine");
  dir.WriteModule(m);
  return PlaySong(dir.path(), "TEST.S3M", options);
}

std::string Checksum(const std::vector<uint8_t>& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

}  // namespace enginetest
