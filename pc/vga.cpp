#include "pc/vga.h"

namespace pc {
namespace {

constexpr uint64_t kLineNs = 31778;  // 31.469 kHz
constexpr uint64_t kLinesPerFrame = 449;
constexpr uint64_t kFrameNs = kLineNs * kLinesPerFrame;  // 14.268 ms, 70.086 Hz
constexpr uint64_t kRetraceFirst = 412, kRetraceLast = 414;
constexpr uint64_t kActiveLines = 400;
constexpr uint64_t kHorizontalActiveNs = 25422;  // about 6 us of each line is blanking

constexpr Rgb6 kEgaColours[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0x2A}, {0x00, 0x2A, 0x00}, {0x00, 0x2A, 0x2A},
    {0x2A, 0x00, 0x00}, {0x2A, 0x00, 0x2A}, {0x2A, 0x15, 0x00}, {0x2A, 0x2A, 0x2A},
    {0x15, 0x15, 0x15}, {0x15, 0x15, 0x3F}, {0x15, 0x3F, 0x15}, {0x15, 0x3F, 0x3F},
    {0x3F, 0x15, 0x15}, {0x3F, 0x15, 0x3F}, {0x3F, 0x3F, 0x15}, {0x3F, 0x3F, 0x3F}};

// The mode 13h default DAC: 16 EGA colours, a 16-step grey ramp, then nine colour wheels of 24
// (three saturations at three intensities), then 8 black entries, as the VGA BIOS loads it.
void DefaultDac(std::array<Rgb6, 256>& dac) {
  for (int i = 0; i < 16; ++i) dac[i] = kEgaColours[i];
  static constexpr uint8_t kGrey[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                        0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
  for (int i = 0; i < 16; ++i) dac[16 + i] = Rgb6{kGrey[i], kGrey[i], kGrey[i]};
  // Each wheel walks blue -> magenta -> red -> yellow -> green -> cyan -> blue between a low and
  // a high level.
  static constexpr uint8_t kLevels[9][2] = {{0x00, 0x3F}, {0x1F, 0x3F}, {0x2D, 0x3F},
                                            {0x00, 0x1C}, {0x0E, 0x1C}, {0x14, 0x1C},
                                            {0x00, 0x10}, {0x08, 0x10}, {0x0B, 0x10}};
  int at = 32;
  for (const auto& lv : kLevels) {
    uint8_t lo = lv[0], hi = lv[1];
    uint8_t steps[5];
    for (int s = 0; s < 5; ++s) steps[s] = static_cast<uint8_t>(lo + (hi - lo) * s / 4);
    // 24 entries: rising red, falling blue, rising green, falling red, rising blue, falling green.
    for (int s = 0; s < 4; ++s) dac[at++] = Rgb6{steps[s], lo, hi};
    for (int s = 4; s > 0; --s) dac[at++] = Rgb6{hi, lo, steps[s]};
    for (int s = 0; s < 4; ++s) dac[at++] = Rgb6{hi, steps[s], lo};
    for (int s = 4; s > 0; --s) dac[at++] = Rgb6{steps[s], hi, lo};
    for (int s = 0; s < 4; ++s) dac[at++] = Rgb6{lo, hi, steps[s]};
    for (int s = 4; s > 0; --s) dac[at++] = Rgb6{lo, steps[s], hi};
  }
  for (; at < 256; ++at) dac[at] = Rgb6{0, 0, 0};
}

}  // namespace

Vga::Vga(IoBus& bus, Clock& clock, Memory& memory) : clock_(clock), memory_(memory) {
  ports_ = bus.Claim(0x3C0, 0x20, this);
  SetMode(0x03);
}

void Vga::SetMode(uint8_t mode) {
  bool keep = (mode & 0x80) != 0;
  mode &= 0x7F;
  mode_ = mode == 0x13 ? 0x13 : 0x03;
  DefaultDac(dac_);
  // Attribute palette: text mode maps the 16 attributes to the EGA colours' DAC entries
  // (0-5, 14h, 7, 38h-3Fh); mode 13h uses identity. Overscan 0, mode control as the BIOS sets.
  static constexpr uint8_t kTextPalette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                               0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
  for (int i = 0; i < 16; ++i) attr_[i] = mode_ == 0x03 ? kTextPalette[i] : static_cast<uint8_t>(i);
  attr_[0x10] = mode_ == 0x03 ? 0x0C : 0x41;
  attr_[0x11] = 0;
  attr_[0x12] = 0x0F;
  attr_[0x13] = mode_ == 0x03 ? 0x08 : 0x00;
  attr_[0x14] = 0;
  if (mode_ == 0x03) {
    // Text mode DAC entries 14h and 38h-3Fh get the EGA colours the attribute palette names.
    dac_[0x14] = kEgaColours[6];
    for (int i = 0; i < 8; ++i) dac_[0x38 + i] = kEgaColours[8 + i];
  }
  paletteSource_ = true;
  attrFlipFlopData_ = false;
  cursorRow_ = cursorColumn_ = 0;
  if (!keep) {
    if (mode_ == 0x13) {
      memory_.Fill(0xA0000, 0, 0x10000);
    } else {
      for (uint32_t i = 0; i < 80 * 25; ++i) memory_.Write16(0xB8000 + 2 * i, 0x0720);
    }
  }
}

bool Vga::InVerticalRetrace(uint64_t nowNs) const {
  uint64_t line = (nowNs % kFrameNs) / kLineNs;
  return line >= kRetraceFirst && line <= kRetraceLast;
}

uint64_t Vga::FrameNumber(uint64_t nowNs) const { return nowNs / kFrameNs; }

uint8_t Vga::Read(uint16_t port) {
  switch (port) {
    case 0x3DA: {
      attrFlipFlopData_ = false;
      uint64_t now = clock_.Now();
      uint64_t inFrame = now % kFrameNs;
      uint64_t line = inFrame / kLineNs;
      bool blank = line >= kActiveLines || (inFrame % kLineNs) >= kHorizontalActiveNs;
      return static_cast<uint8_t>((blank ? 0x01 : 0) | (InVerticalRetrace(now) ? 0x08 : 0));
    }
    case 0x3C0:
      return static_cast<uint8_t>(attrIndex_ | (paletteSource_ ? 0x20 : 0));
    case 0x3C1:
      return attr_[attrIndex_];
    case 0x3C6:
      return pixelMask_;
    case 0x3C7:
      return 0x03;  // DAC state: in read mode
    case 0x3C8:
      return dacWriteIndex_;
    case 0x3C9: {
      const Rgb6& c = dac_[dacReadIndex_];
      uint8_t v = dacComponent_ == 0 ? c.r : dacComponent_ == 1 ? c.g : c.b;
      if (++dacComponent_ == 3) {
        dacComponent_ = 0;
        ++dacReadIndex_;
      }
      return v;
    }
    case 0x3CC:
      return 0x63;  // miscellaneous output as the BIOS sets it for colour modes
    default:
      return 0xFF;
  }
}

void Vga::Write(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x3C0:
      if (!attrFlipFlopData_) {
        attrIndex_ = value & 0x1F;
        paletteSource_ = (value & 0x20) != 0;  // clear: the screen shows only the border colour
      } else {
        attr_[attrIndex_] = value;
      }
      attrFlipFlopData_ = !attrFlipFlopData_;
      break;
    case 0x3C6:
      pixelMask_ = value;
      break;
    case 0x3C7:
      dacReadIndex_ = value;
      dacComponent_ = 0;
      break;
    case 0x3C8:
      dacWriteIndex_ = value;
      dacComponent_ = 0;
      break;
    case 0x3C9: {
      Rgb6& c = dac_[dacWriteIndex_];
      uint8_t v = value & 0x3F;
      if (dacComponent_ == 0) c.r = v;
      else if (dacComponent_ == 1) c.g = v;
      else c.b = v;
      if (++dacComponent_ == 3) {
        dacComponent_ = 0;
        ++dacWriteIndex_;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace pc
