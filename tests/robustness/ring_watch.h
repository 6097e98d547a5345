// Watches the player's block ring while the card plays it: the blocks the card has finished (from
// its DMA channel's position) against the block interrupts the engine has taken (playBlock's
// steps). One block ahead is an interrupt on its way; more means that the card is about to play
// blocks the engine has not refilled since they last played.
#pragma once
#include <algorithm>
#include <cstdint>

#include "blaster/config.h"
#include "engine/state.h"
#include "module/module.h"
#include "pc/core/machine.h"

namespace kirvel::test {

class RingWatch {
 public:
  // Samples every `periodNs` of virtual time from now on (blocks last about 14 ms).
  RingWatch(pc::Machine& machine, uint64_t periodNs = 2 * pc::kMillisecond)
      : machine_(machine), period_(periodNs) {
    machine_.clock().Schedule(machine_.Now() + period_, [this] { Sample(); });
  }
  RingWatch(const RingWatch&) = delete;
  RingWatch& operator=(const RingWatch&) = delete;

  int maxLag = 0;             // most blocks the card was ahead of the engine
  uint64_t blocksPlayed = 0;  // blocks the card finished while watched
  uint64_t interrupts = 0;    // playBlock's steps meanwhile

 private:
  void Sample() {
    const player::EngineState& e = player::engine;
    const blaster::CardConfig& c = blaster::cardConfig;
    pc::DmaControllers& dma = machine_.dma();
    const int ch = c.use16Bit ? c.dma16 : c.dma8;
    const bool playing =
        player::moduleLoaded && e.blockCount > 0 && ch < 8 && !dma.Masked(ch) && (dma.Mode(ch) & 0x10) != 0;
    if (playing) {
      const uint32_t unit = c.use16Bit ? 2 : 1;
      uint32_t blockBytes = static_cast<uint32_t>(e.blockLength) << (e.halfRate ? 1 : 0);
      if (c.use16Bit) blockBytes &= ~1u;  // the DSP counts whole words
      const uint32_t offset =
          static_cast<uint32_t>(static_cast<uint16_t>(dma.CurrentAddress(ch) - dma.BaseAddress(ch))) * unit;
      const uint8_t block = static_cast<uint8_t>(std::min<uint32_t>(offset / blockBytes, e.blockCount - 1u));
      const uint8_t mask = static_cast<uint8_t>(e.blockCount - 1);
      // In step, the card plays the block after playBlock (it starts on block 0 with playBlock on
      // the last one). The steps are also counted, for a lag of a whole ring or more.
      const int now = (block - e.playBlock - 1) & mask;
      if (watching_) {
        blocksPlayed += static_cast<uint8_t>((block - lastBlock_) & mask);
        interrupts += static_cast<uint8_t>((e.playBlock - lastPlay_) & mask);
      } else {
        watching_ = true;
        blocksPlayed = static_cast<uint64_t>(now);
        interrupts = 0;
      }
      const uint64_t behind = blocksPlayed - std::min(blocksPlayed, interrupts);
      maxLag = std::max<int>({maxLag, now, static_cast<int>(std::min<uint64_t>(behind, 1000))});
      lastBlock_ = block;
      lastPlay_ = e.playBlock;
    } else {
      watching_ = false;
    }
    machine_.clock().Schedule(machine_.Now() + period_, [this] { Sample(); });
  }

  pc::Machine& machine_;
  uint64_t period_;
  bool watching_ = false;
  uint8_t lastBlock_ = 0, lastPlay_ = 0;
};

}  // namespace kirvel::test
