#include "pc/devices/sb/mixer.h"

namespace pc {
namespace {

// CT1345 registers, their writable bits and reset values. Reads give the writable bits with bits 4
// and 0 reading 1, as a CT1600 shows them (04h reads 99h at 4/4, 0Eh reads 11h/13h/31h/33h).
struct ProRegister {
  uint8_t index, mask, reset;
};
constexpr ProRegister kProRegisters[] = {
    {0x04, 0xEE, 0x88},  // voice L 7-5, R 3-1: 4/4
    {0x0A, 0x06, 0x00},  // mic
    {0x0C, 0x2E, 0x00},  // input filter, filter range, source
    {0x0E, 0x22, 0x00},  // bit 5 output filter off, bit 1 stereo
    {0x22, 0xEE, 0x88},  // master
    {0x26, 0xEE, 0x88},  // FM
    {0x28, 0xEE, 0x00},  // CD
    {0x2E, 0xEE, 0x00},  // line
};
constexpr uint8_t kProFixedBits = 0x11;

const ProRegister* FindPro(uint8_t index) {
  for (const ProRegister& r : kProRegisters) {
    if (r.index == index) return &r;
  }
  return nullptr;
}

// The Pro decodes index bits 5 and 3-0 below 40h: 00h-1Fh repeat 00h-0Fh, 20h-3Fh repeat
// 20h-2Fh, and 0Eh also answers at 0Fh. From 40h on nothing answers.
int ProIndex(uint8_t index) {
  if (index >= 0x40) return -1;
  uint8_t i = static_cast<uint8_t>(index & 0x2F);
  if (i == 0x0F) i = 0x0E;
  return i;
}

// CT1745: writable bits of the registers that hold values; reads give exactly those bits.
uint8_t Mask16(uint8_t index) {
  if (index >= 0x30 && index <= 0x3A) return 0xF8;  // 5-bit volumes
  if (index == 0x3B) return 0xC0;
  if (index == 0x3C) return 0x1F;
  if (index == 0x3D || index == 0x3E) return 0x7F;
  if (index >= 0x3F && index <= 0x42) return 0xC0;  // gains
  if (index == 0x43) return 0x01;
  if (index >= 0x44 && index <= 0x47) return 0xF0;  // treble, bass
  if (index == 0x80) return 0x0F;
  if (index == 0x81) return 0xEB;
  return 0x00;
}

// The Pro-compatible registers of the CT1745 are views of the left/right pairs of the new ones.
int PairOf(uint8_t index) {
  switch (index) {
    case 0x04:
      return 0x32;
    case 0x22:
      return 0x30;
    case 0x26:
      return 0x34;
    case 0x28:
      return 0x36;
    case 0x2E:
      return 0x38;
    default:
      return -1;
  }
}

uint8_t IrqBit(uint8_t irq) {
  switch (irq) {
    case 2:
      return 0x01;
    case 5:
      return 0x02;
    case 7:
      return 0x04;
    case 10:
      return 0x08;
    default:
      return 0;
  }
}

uint8_t DmaBits(uint8_t dma8, uint8_t dma16) {
  uint8_t bits = 0;
  if (dma8 <= 3) bits |= static_cast<uint8_t>(1u << dma8);
  if (dma16 >= 5 && dma16 <= 7) bits |= static_cast<uint8_t>(1u << dma16);
  return bits;
}

// The CT1745's interrupt status carries a chip revision in bits 4-7; sources differ, two give 20h
// for boards with DSP 4.05, which is what this card reports.
constexpr uint8_t kSb16Revision = 0x20;

}  // namespace

SbMixer::SbMixer(Chip chip, const CardSpec& cardSpec) : chip_(chip) {
  // The board's jumper settings; mixer reset leaves them alone.
  reg_[0x80] = IrqBit(cardSpec.irq);
  reg_[0x81] = DmaBits(cardSpec.dma8, cardSpec.dma16);
  Reset();
}

void SbMixer::Reset() {
  if (chip_ == Chip::kPro) {
    for (const ProRegister& r : kProRegisters) reg_[r.index] = r.reset;
    return;
  }
  for (int i = 0x30; i <= 0x35; ++i) reg_[i] = 0xC0;  // master, voice, MIDI at -12 dB
  for (int i = 0x36; i <= 0x3B; ++i) reg_[i] = 0x00;
  reg_[0x3C] = 0x1F;
  reg_[0x3D] = 0x15;
  reg_[0x3E] = 0x0B;
  for (int i = 0x3F; i <= 0x43; ++i) reg_[i] = 0x00;
  for (int i = 0x44; i <= 0x47; ++i) reg_[i] = 0x80;
}

void SbMixer::WriteIndex(uint8_t index) {
  previousIndex_ = index_;
  index_ = index;
}

uint8_t SbMixer::ReadData() { return chip_ == Chip::kPro ? ReadPro(index_) : Read16(index_); }

void SbMixer::WriteData(uint8_t value) {
  if (index_ == 0x00) {
    Reset();
  } else if (chip_ == Chip::kPro) {
    WritePro(index_, value);
  } else {
    Write16(index_, value);
  }
  if (onWrite) onWrite(index_);
}

uint8_t SbMixer::ReadPro(uint8_t index) const {
  int i = ProIndex(index);
  if (i < 0) return 0xFF;
  if (i == 0x00 || i == 0x01) i = 0x0E;  // the reset register reads like 0Eh, and so does 01h
  const ProRegister* r = FindPro(static_cast<uint8_t>(i));
  if (r == nullptr) return 0xFF;  // not on the chip (unconfirmed)
  return static_cast<uint8_t>((reg_[r->index] & r->mask) | kProFixedBits);
}

void SbMixer::WritePro(uint8_t index, uint8_t value) {
  int i = ProIndex(index);
  if (i < 0) return;
  if (i == 0x00) {
    Reset();  // 10h is a mirror of the reset register
    return;
  }
  const ProRegister* r = FindPro(static_cast<uint8_t>(i));
  if (r != nullptr) reg_[r->index] = static_cast<uint8_t>(value & r->mask);
}

bool SbMixer::Valid16(uint8_t index) {
  return index <= 0x01 || PairOf(index) >= 0 || index == 0x0A || (index >= 0x30 && index <= 0x47) ||
         (index >= 0x80 && index <= 0x82);
}

uint8_t SbMixer::Read16(uint8_t index) const {
  int pair = PairOf(index);
  if (pair >= 0) return static_cast<uint8_t>((reg_[pair] & 0xF0) | (reg_[pair + 1] >> 4));
  switch (index) {
    case 0x00:
      return 0x00;
    case 0x01:
      // Reported as the index selected before this one, bit 7 set when that index named no
      // register (a third-party register list; unconfirmed). Probes use bit 7 to find registers.
      return static_cast<uint8_t>((previousIndex_ & 0x7F) | (Valid16(previousIndex_) ? 0x00 : 0x80));
    case 0x0A:
      return static_cast<uint8_t>(reg_[0x3A] >> 5);
    case 0x80:
      return faults != nullptr && faults->noIrqSetupBits ? 0x00 : reg_[0x80];
    case 0x81:
      return faults != nullptr && faults->noDmaSetupBits ? 0x00 : reg_[0x81];
    case 0x82:
      return static_cast<uint8_t>(kSb16Revision | (interruptStatus ? interruptStatus() & 0x07 : 0));
    default:
      break;
  }
  uint8_t mask = Mask16(index);
  // Unimplemented indexes read FFh here (emulators differ: FFh or 0Ah; unconfirmed).
  if (mask == 0) return 0xFF;
  return static_cast<uint8_t>(reg_[index] & mask);
}

void SbMixer::Write16(uint8_t index, uint8_t value) {
  int pair = PairOf(index);
  if (pair >= 0) {
    // A 4-bit level goes into the top bits of the 5-bit register; its low bit is written as 0.
    reg_[pair] = static_cast<uint8_t>(value & 0xF0);
    reg_[pair + 1] = static_cast<uint8_t>((value << 4) & 0xF0);
    return;
  }
  if (index == 0x0A) {
    reg_[0x3A] = static_cast<uint8_t>((value & 0x07) << 5);
    return;
  }
  uint8_t mask = Mask16(index);
  if (mask != 0) reg_[index] = static_cast<uint8_t>(value & mask);
}

}  // namespace pc
