// The channel-frames a render of a module mixes: frames of channels that play at a volume above 0,
// counted over the first SECONDS of the song at 45454 Hz stereo (looping, as the players play it).
// render-vs-peers divides a whole process's CPU by it. The engine renders each tick in two
// blocks (its first frame, which runs the tick's row step and per-tick effects, then the rest),
// so that no block spans a change of the channels and the count after each block is exact.
//
//   channel_frames MODULE SECONDS
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "blaster/config.h"
#include "engine/buffers.h"
#include "engine/channel.h"
#include "engine/mixer.h"
#include "engine/playback.h"
#include "engine/state.h"
#include "module/module.h"
#include "module/s3m_reader.h"
#include "tests/engine/engine_harness.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: channel_frames MODULE SECONDS\n");
    return 2;
  }
  const std::filesystem::path module = std::filesystem::absolute(argv[1]);
  const double seconds = std::atof(argv[2]);
  constexpr uint32_t kRate = 45454;
  uint64_t channelFrames = 0;
  bool loaded = false;
  kirvel::test::Pc pc({.emsKB = 4096, .hostDirectory = module.parent_path().string()});
  const std::string name = module.filename().string();
  pc.Run([&] {
    kirvel::test::StartLibrary();
    if (!player::LoadModule(name.c_str()) || !player::AllocateBuffers()) return 1;
    loaded = true;
    player::EngineState& e = player::engine;
    blaster::cardConfig.stereoOn = true;
    e.mixRate = kRate;
    player::BuildVolumeTable();
    player::BuildOutputTable(false);
    e.loopSong = true;
    player::ResetSongPosition();
    uint64_t left = static_cast<uint64_t>(seconds * kRate);
    while (left > 0 && !e.songEnded) {
      const uint64_t frames =
          e.tickSamplesLeft == 0 ? 1 : std::min<uint64_t>({e.tickSamplesLeft, left, 2048});
      e.blockLength = static_cast<uint16_t>(2 * frames);
      player::MixBlock();
      uint64_t sounding = 0;
      for (uint8_t i = 0; i < player::module.channelCount; ++i) {
        const player::ChannelState& ch = player::channels[i];
        const bool mixed = ch.kind == player::kKindLeft || ch.kind == player::kKindRight;
        sounding += mixed && ch.playing && ch.volume > 0 ? 1 : 0;
      }
      channelFrames += frames * sounding;
      left -= frames;
    }
    return 0;
  });
  if (!loaded) {
    std::fprintf(stderr, "channel_frames: cannot load %s\n", module.c_str());
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(channelFrames));
  return 0;
}
