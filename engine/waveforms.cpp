#include "engine/waveforms.h"

#include "engine/channel.h"
#include "module/module.h"
#include "platform/program.h"

namespace player {

DOS_STATE int8_t waveforms[kWaveTables][kWaveLength]{};

namespace {
// round(127 sin(i pi / 32)) for the first quarter and its peak, i = 0..16; the rest of the
// sine follows by symmetry.
constexpr int8_t kQuarterSine[17] = {0,  12,  25,  37,  49,  60,  71,  81, 90,
                                     98, 106, 112, 117, 122, 125, 126, 127};
}  // namespace

void BuildWaveforms() {
  for (uint8_t i = 0; i < kWaveLength; ++i) {
    uint8_t q = i % 32;
    int8_t s = kQuarterSine[q <= 16 ? q : 32 - q];
    waveforms[kWaveSine][i] = static_cast<int8_t>(i < 32 ? s : -s);
    waveforms[kWaveRamp][i] = static_cast<int8_t>(2 * i - 127);
    waveforms[kWaveSquare][i] = static_cast<int8_t>(i < 32 ? 127 : -127);
  }
}

void ResetWaveforms() {
  for (uint8_t c = 0; c < module.channelCount && c < kMaxChannels; ++c) {
    channels[c].vibratoWave = kWaveSine;
    channels[c].tremoloWave = kWaveSine;
  }
}

}  // namespace player
