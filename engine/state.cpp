#include "engine/state.h"

#include "engine/channel.h"
#include "engine/waveforms.h"
#include "module/module.h"
#include "platform/cpu.h"
#include "platform/program.h"

namespace player {

DOS_STATE EngineState engine{};
DOS_STATE int16_t PlayerStatus = 0;
DOS_STATE bool cardReady = false;
DOS_STATE ChannelState channels[kMaxChannels]{};

namespace {

void SetGlobalVolume(uint8_t volume) { engine.globalVolume = volume; }

void SetChannel(uint8_t channel, bool enabled, uint8_t kind) {
  channels[channel].playing = enabled;
  channels[channel].kind = kind;
}

}  // namespace

void InitEngineState() {
  engine = EngineState{};
  engine.refillBusy = false;
  engine.cpuOk = CpuIs386();
  BuildWaveforms();
  loadTarget = LoadTarget{SetGlobalVolume, SetChannel};
}

bool CpuIs386() {
  constexpr uint16_t kNtIopl = 0x7000;  // bits 12 to 14
  uint16_t saved = platform::ReadFlags();
  // The interrupt flag is kept as it is, so the test opens no window for an interrupt.
  platform::WriteFlags(static_cast<uint16_t>(kNtIopl | (saved & 0x0FFF)));
  bool kept = (platform::ReadFlags() & kNtIopl) != 0;
  platform::WriteFlags(saved);
  return kept;
}

}  // namespace player
