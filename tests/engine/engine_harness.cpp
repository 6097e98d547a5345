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

namespace kirvel::test {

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

s3m::Module Workout() {
  using s3m::Cmd;
  using s3m::Note;
  s3m::Module m(4);
  m.name = "workout";
  m.orders = {0, 1, 254, 0, 255};
  m.globalVolume = 60;
  m.instruments = {Sample(12000), Sample(20000, false, 16726, 48), Sample(3000, true, 11025, 40)};
  m.instruments[2].loopStart = 1000;
  m.patterns.resize(2);
  s3m::Pattern& a = m.patterns[0];
  a.Put(0, 0, Note(4, 0), 1, {}, Cmd('H'), 0x46)
      .Put(0, 1, Note(3, 7), 2, 50)
      .Put(0, 2, Note(5, 0), 3, {}, Cmd('J'), 0x37);
  a.Put(4, 1, Note(3, 2), 2, {}, Cmd('G'), 0x10)
      .Put(8, 0, {}, 0, {}, Cmd('D'), 0x04)
      .Put(8, 3, Note(2, 0), 2, 64, Cmd('Q'), 0x93);
  a.Put(12, 0, Note(4, 5), 1, {}, Cmd('R'), 0x48)
      .Put(12, 2, {}, 0, {}, Cmd('E'), 0x02)
      .Put(16, 1, Note(4, 0), 2, {}, Cmd('O'), 0x20);
  a.Put(20, 3, Note(5, 3), 1, {}, Cmd('S'), 0xD3)
      .Put(24, 0, s3m::kNoteOff, 0)
      .Put(24, 2, Note(6, 0), 3, {}, Cmd('S'), 0xC2);
  a.Put(28, 1, {}, 0, {}, Cmd('S'), 0xB0)
      .Put(31, 1, {}, 0, {}, Cmd('S'), 0xB1)
      .Put(32, 0, Note(4, 0), 1, {}, Cmd('T'), 0x60);
  a.Put(36, 3, Note(3, 0), 2, {}, Cmd('S'), 0xE1)
      .Put(40, 2, Note(4, 9), 3, {}, Cmd('L'), 0x02)
      .Put(44, 0, {}, 0, {}, Cmd('V'), 0x30);
  a.Put(48, 1, Note(5, 0), 2, {}, Cmd('U'), 0x88)
      .Put(52, 0, Note(4, 2), 1, {}, Cmd('K'), 0x0F)
      .Put(56, 3, {}, 0, {}, Cmd('C'), 0x00);
  s3m::Pattern& b = m.patterns[1];
  b.Put(0, 0, Note(3, 0), 1, {}, Cmd('A'), 4)
      .Put(0, 1, Note(4, 4), 3, 30, Cmd('F'), 0x04)
      .Put(6, 2, Note(2, 7), 2, 60);
  b.Put(10, 3, Note(5, 11), 1, {}, Cmd('Q'), 0x02)
      .Put(16, 0, {}, 0, {}, Cmd('V'), 0x40)
      .Put(16, 1, {}, 0, {}, Cmd('T'), 0x7D);
  b.Put(20, 0, {}, 0, {}, Cmd('B'), 3);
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

}  // namespace

TraceResult Trace(const s3m::Module& m, int ticks, const TraceOptions& options, bool keepMix) {
  TempDir dir("kirvel-engine");
  return Trace(dir.path(), dir.WriteModule(m), ticks, options, keepMix);
}

TraceResult Trace(const std::string& directory, const std::string& file, int ticks,
                  const TraceOptions& options, bool keepMix) {
  Pc pc({.emsKB = options.emsKB, .hostDirectory = directory});
  TraceResult result;
  Outcome out = pc.Run([&] {
    StartLibrary();
    if (!player::LoadModule(file.c_str())) return 10;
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
  Pc pc({.card = options.card, .emsKB = options.emsKB, .hostDirectory = directory, .recordAudio = true});
  SongRun run;
  Outcome out = pc.Run([&] {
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
  run.exitCode = out.exitCode;
  run.console = out.console;
  run.audio = pc.audio().Bytes();
  if (!pc.audio().chunks.empty()) run.format = pc.audio().chunks.back().format;
  return run;
}

SongRun PlaySong(const s3m::Module& m, const SongOptions& options) {
  TempDir dir("kirvel-engine");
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

}  // namespace kirvel::test
