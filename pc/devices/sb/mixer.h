// The card's mixer chip behind base+4 (index) and base+5 (data): the Pro's CT1345 or the 16's
// CT1745 register map, with reset values, read-back masks and the index mirroring of each.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "pc/devices/sb/card.h"

namespace pc {

class SbMixer {
 public:
  enum class Chip { kPro, kSb16 };
  SbMixer(Chip chip, const CardSpec& cardSpec);

  void WriteIndex(uint8_t index);
  uint8_t ReadIndex() const { return index_; }
  void WriteData(uint8_t value);
  uint8_t ReadData();
  // Every register back to its reset value (a write to register 00h does this).
  void Reset();

  // Pro: register 0Eh.
  bool Stereo() const { return chip_ == Chip::kPro && (reg_[0x0E] & 0x02) != 0; }
  bool OutputFilterOff() const { return chip_ == Chip::kPro && (reg_[0x0E] & 0x20) != 0; }
  // A register as the chip holds it (the output stage reads the levels from here).
  uint8_t Register(uint8_t index) const { return reg_[index]; }
  // SB16: registers 80h and 81h as the card uses them (not as faults make them read).
  uint8_t IrqSelect() const { return reg_[0x80]; }
  uint8_t DmaSelect() const { return reg_[0x81]; }

  // Wiring to the DSP: register 82h reads the DSP's interrupt status (bit 0 8-bit, bit 1 16-bit);
  // `onWrite` is told after every data write with the register index written.
  std::function<uint8_t()> interruptStatus;
  std::function<void(uint8_t index)> onWrite;
  const CardFaults* faults = nullptr;

 private:
  uint8_t ReadPro(uint8_t index) const;
  void WritePro(uint8_t index, uint8_t value);
  uint8_t Read16(uint8_t index) const;
  void Write16(uint8_t index, uint8_t value);
  static bool Valid16(uint8_t index);

  Chip chip_;
  uint8_t index_ = 0;
  uint8_t previousIndex_ = 0;
  std::array<uint8_t, 256> reg_{};
};

}  // namespace pc
