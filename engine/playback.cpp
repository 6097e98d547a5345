#include "engine/playback.h"

#include "blaster/config.h"
#include "blaster/transfer.h"
#include "engine/buffers.h"
#include "engine/mixer.h"
#include "engine/refill.h"
#include "engine/state.h"
#include "engine/waveforms.h"
#include "module/module.h"
#include "platform/far.h"
#include "platform/hw/pic.h"
#include "platform/interrupt.h"

namespace player {

namespace {

constexpr uint32_t kMicroseconds = 1000000;
constexpr uint16_t kLowestRate = 4000;
constexpr uint8_t kLowestTempo = 32;
constexpr uint8_t kSixteenBitChannelFirst = 5, kSixteenBitChannelLast = 7;

}  // namespace

void SetupBlocks(uint16_t& rate, bool stereo) {
  EngineState& e = engine;
  blaster::ClampRate(rate, stereo);
  // A card type without rate limits (no card set up yet) clamps to 0: the lowest rate instead of
  // dividing by zero below.
  if (rate == 0) rate = kLowestRate;
  e.outputRate = rate;
  e.mixRate = e.halfRate ? static_cast<uint16_t>(rate / 2) : rate;
  const uint32_t d = kMicroseconds / e.mixRate;  // sample period in microseconds, truncated
  const uint32_t c = stereo ? 2 : 1;
  e.blockLength = static_cast<uint16_t>((kMicroseconds / (e.blocksPerSecond * d) + 1) * c);
  // q at full width: very short blocks (half rate below about 4600 Hz) would make an 8-bit q
  // wrap and the ring lose its size.
  const uint16_t q = static_cast<uint16_t>(kDmaBufferBytes / e.blockLength);
  uint16_t count = 1;
  while (count < q) count = static_cast<uint16_t>(count * 2);
  count = static_cast<uint16_t>(count / 2);  // the largest power of two strictly below q
  if (e.halfRate) count = static_cast<uint16_t>(count / 2);
  // blockOffset has room for 64 blocks: the mono rates up to about 4400 Hz, whose blocks are
  // shorter than 64 samples, get a ring of 64 blocks rather than writing past it.
  if (count > kMaxBlocks) count = kMaxBlocks;
  e.blockCount = static_cast<uint8_t>(count);
  for (uint8_t i = 0; i < e.blockCount; ++i) e.blockOffset[i] = static_cast<uint16_t>(i * e.blockLength);
}

void SetTempo(uint8_t value) {
  EngineState& e = engine;
  if (value >= kLowestTempo) e.tempo = value;
  if (e.tempo != 0) e.samplesPerTick = static_cast<uint16_t>(5u * e.mixRate / (2u * e.tempo));
}

void FindLastOrder(bool stopAtEndMarker) {
  EngineState& e = engine;
  e.stopAtEndMarker = stopAtEndMarker;
  const uint16_t n = module.orderCount < kMaxOrders ? module.orderCount : kMaxOrders;
  uint16_t i;
  if (stopAtEndMarker) {
    i = 0;
    while (i < n && module.orders[i] != kOrderEnd) ++i;
    // An end marker first leaves nothing to play: order 0 is the last, and the song ends on it
    // instead of running through entries beyond the list.
    e.lastOrder = static_cast<uint8_t>(i > 0 ? i - 1 : 0);
  } else {
    i = n > 0 ? static_cast<uint16_t>(n - 1) : 0;
    while (i > 0 && (module.orders[i] == kOrderMarker || module.orders[i] == kOrderEnd)) --i;
    e.lastOrder = static_cast<uint8_t>(i);
  }
}

void ResetSongPosition() {
  EngineState& e = engine;
  e.tickCounter = 1;  // the first tick rendered reads a row
  e.row = 0;
  e.orderIndex = 0;
  e.patternDelay = 0;
  e.patternLoopActive = false;
  e.patternLoopRow = 0;
  e.speed = module.initialSpeed;
  SetTempo(module.initialTempo);
  FindLastOrder(e.stopAtEndMarker);
  e.songEnded = false;
  e.tickSamplesLeft = 0;
  ResetWaveforms();
}

bool StartPlayback(bool& stereo, bool& sixteen, bool halfRate) {
  EngineState& e = engine;
  const blaster::CardConfig& card = blaster::cardConfig;
  PlayerStatus = kStatusOk;
  e.halfRate = halfRate;
  stereo = stereo && card.canStereo;
  // A 16-bit transfer needs a 16-bit DMA channel: without one it stays 8-bit, so that the flag
  // handed back, the output table and the refill agree with the transfer the driver sets up.
  sixteen = sixteen && card.can16Bit && card.dma16 >= kSixteenBitChannelFirst &&
            card.dma16 <= kSixteenBitChannelLast;
  if (!cardReady) {
    PlayerStatus = kStatusNoCard;
    return false;
  }
  if (!moduleLoaded) {
    PlayerStatus = kStatusNoModule;
    return false;
  }

  // Started again without the vector put back: the saved vector must stay the one from before
  // the first start, not become this handler.
  const uint8_t vector = hw::pic::IrqVector(card.irq);
  if (platform::ReadVector(vector) == platform::HandlerAddress(BlockInterrupt)) blaster::RestoreIrqHandler();
  blaster::InstallIrqHandler(BlockInterrupt);
  blaster::PrepareCard(e.outputRate, stereo, sixteen);
  uint16_t rate = e.outputRate;
  SetupBlocks(rate, stereo);
  BuildVolumeTable();
  BuildOutputTable(sixteen);

  ResetSongPosition();

  const uint16_t blockBytes = static_cast<uint16_t>(e.blockLength << (halfRate ? 1 : 0));
  const uint16_t ringBytes = static_cast<uint16_t>(e.blockCount * blockBytes);
  if (card.use16Bit) {
    // Nothing is rendered for a 16-bit transfer: the ring plays the 16-bit silence word, and the
    // transfer and the DSP count words over the same bytes.
    const uint8_t high = card.signedData ? 0x00 : 0x80;
    for (uint16_t k = 0; k < ringBytes; k = static_cast<uint16_t>(k + 2)) {
      platform::PokeByte(engineBuffers.dmaBuffer + k, 0x00);
      platform::PokeByte(engineBuffers.dmaBuffer + static_cast<uint16_t>(k + 1), high);
    }
    // The ring in whole DSP blocks of words: an odd block length leaves each block's last byte
    // out, so that the DSP's blocks and the DMA ring end together.
    blaster::ProgramDma(engineBuffers.dmaBuffer, static_cast<uint16_t>(e.blockCount * (blockBytes / 2)),
                        true);
  } else {
    // Block 0 plays first, before any refill: it holds the silence level, not the zero bytes of
    // a fresh buffer (full negative output), which would click at every start.
    platform::FarFill(engineBuffers.dmaBuffer, outputTable[kSilenceLevel], blockBytes);
    blaster::ProgramDma(engineBuffers.dmaBuffer, ringBytes, true);
  }

  e.playBlock = static_cast<uint8_t>(e.blockCount - 1);
  e.fillBlock = e.blockCount;
  RefillBlocks();  // blocks 1 to blockCount - 1; block 0 plays first
  blaster::StartAutoInit(card.use16Bit ? static_cast<uint16_t>(blockBytes / 2) : blockBytes);
  return true;
}

}  // namespace player
