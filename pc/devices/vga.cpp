#include "pc/devices/vga.h"

namespace pc {
namespace {

constexpr uint64_t kRetraceFirst = 412, kRetraceEnd = 414;  // CRTC 10h = 9Ch (+256), 11h ends at line xEh
constexpr uint64_t kActiveLines = 400;

// The 64 colours of the EGA's rgbRGB palette: bits 2-0 add 2Ah to red, green, blue; bits 5-3
// add 15h.
constexpr Rgb6 EgaColour(int i) {
  return Rgb6{static_cast<uint8_t>((i >> 2 & 1) * 0x2A + (i >> 5 & 1) * 0x15),
              static_cast<uint8_t>((i >> 1 & 1) * 0x2A + (i >> 4 & 1) * 0x15),
              static_cast<uint8_t>((i & 1) * 0x2A + (i >> 3 & 1) * 0x15)};
}

// The 256-colour table the IBM VGA BIOS loads for mode 13h (the values as read back from its
// DAC): the 16 EGA colours, a 16-step grey ramp, then nine colour wheels of 24 entries (high,
// medium and low intensity, each at high, moderate and low saturation), then 8 black entries.
// Each wheel walks blue, magenta, red, yellow, green, cyan and back to blue between a low and a
// high level in these steps:
constexpr uint8_t kWheelSteps[9][5] = {
    {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F}, {0x2D, 0x31, 0x36, 0x3A, 0x3F},
    {0x00, 0x07, 0x0E, 0x15, 0x1C}, {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
    {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10}, {0x0B, 0x0C, 0x0D, 0x0F, 0x10}};
constexpr uint8_t kGreyRamp[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                   0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
// The EGA colour numbers of the 16 text colours (brown is 14h, the bright ones 38h-3Fh).
constexpr uint8_t kTextPalette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                      0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

void Mode13Dac(std::array<Rgb6, 256>& dac) {
  for (int i = 0; i < 16; ++i) dac[i] = EgaColour(kTextPalette[i]);
  for (int i = 0; i < 16; ++i) dac[16 + i] = Rgb6{kGreyRamp[i], kGreyRamp[i], kGreyRamp[i]};
  int at = 32;
  for (const auto& s : kWheelSteps) {
    const uint8_t lo = s[0], hi = s[4];
    for (int k = 0; k < 4; ++k) dac[at++] = Rgb6{s[k], lo, hi};  // red rises: blue to magenta
    for (int k = 4; k > 0; --k) dac[at++] = Rgb6{hi, lo, s[k]};  // blue falls: to red
    for (int k = 0; k < 4; ++k) dac[at++] = Rgb6{hi, s[k], lo};  // green rises: to yellow
    for (int k = 4; k > 0; --k) dac[at++] = Rgb6{s[k], hi, lo};  // red falls: to green
    for (int k = 0; k < 4; ++k) dac[at++] = Rgb6{lo, hi, s[k]};  // blue rises: to cyan
    for (int k = 4; k > 0; --k) dac[at++] = Rgb6{lo, s[k], hi};  // green falls: to blue
  }
  for (; at < 256; ++at) dac[at] = Rgb6{};
}

// Text mode: the EGA's 64 colours in entries 0-3Fh, which the attribute palette indexes; the
// entries above are cleared.
void TextDac(std::array<Rgb6, 256>& dac) {
  for (int i = 0; i < 256; ++i) dac[i] = i < 64 ? EgaColour(i) : Rgb6{};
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
  if (mode_ == 0x13) {
    Mode13Dac(dac_);
  } else {
    TextDac(dac_);
  }
  // Attribute registers as the BIOS's mode tables set them: text maps the 16 colours to their EGA
  // colour numbers; mode 13h uses the identity. Overscan 0 (black border) in both.
  for (int i = 0; i < 16; ++i) attr_[i] = mode_ == 0x03 ? kTextPalette[i] : static_cast<uint8_t>(i);
  attr_[0x10] = mode_ == 0x03 ? 0x0C : 0x41;  // text: blink, line graphics; 13h: graphics, 256 colours
  attr_[0x11] = 0;
  attr_[0x12] = 0x0F;
  attr_[0x13] = mode_ == 0x03 ? 0x08 : 0x00;
  attr_[0x14] = 0;
  paletteSource_ = true;
  attrFlipFlopData_ = false;
  pixelMask_ = 0xFF;
  cursorRow_ = cursorColumn_ = 0;
  if (!keep) {
    if (mode_ == 0x13) {
      memory_.Fill(0xA0000, 0, 0x10000);
    } else {
      uint8_t blank[80 * 25 * 2];  // spaces, light grey on black
      for (uint32_t i = 0; i < sizeof blank; i += 2) {
        blank[i] = 0x20;
        blank[i + 1] = 0x07;
      }
      memory_.WriteBlock(0xB8000, blank, sizeof blank);
    }
  }
}

uint8_t Vga::DacIndex(uint8_t value) const {
  // Colour select bits 3-2 give DAC index bits 7-6; bits 5-4 come from the palette value, or
  // from colour select bits 1-0 when mode control bit 7 says so.
  uint8_t select = attr_[0x14];
  uint8_t low =
      (attr_[0x10] & 0x80) ? static_cast<uint8_t>((value & 0x0F) | ((select & 0x03) << 4)) : (value & 0x3F);
  return static_cast<uint8_t>(((select & 0x0C) << 4) | low);
}

Rgb6 Vga::TextColour(uint8_t colour) const { return dac_[DacIndex(attr_[colour & 0x0F]) & pixelMask_]; }

bool Vga::InVerticalRetrace(uint64_t nowNs) const {
  uint64_t line = (nowNs % kVgaFrameNs) / kVgaLineNs;
  return line >= kRetraceFirst && line < kRetraceEnd;
}

uint64_t Vga::FrameNumber(uint64_t nowNs) const { return nowNs / kVgaFrameNs; }

uint8_t Vga::InputStatusNewLine(uint64_t nowNs) const {
  // One 64-bit remainder; the rest fits 32 bits (a frame is 14.3 ms).
  const uint32_t inFrame = static_cast<uint32_t>(nowNs % kVgaFrameNs);
  const uint32_t line = inFrame / static_cast<uint32_t>(kVgaLineNs);
  lineStartNs_ = nowNs - (inFrame - line * static_cast<uint32_t>(kVgaLineNs));
  const bool blank = line >= kActiveLines;
  const bool retrace = line >= kRetraceFirst && line < kRetraceEnd;
  lineBits_ = static_cast<uint8_t>((blank ? 0x01 : 0) | (retrace ? 0x08 : 0));
  return InputStatus(nowNs);
}

uint8_t Vga::Read(uint16_t port) {
  // The status comes first: programs read it far more than any other port (retrace waits, the
  // border colours' flip-flop reset).
  if (port == 0x3DA) [[likely]]
    return ReadInputStatus(clock_.Now());
  switch (port) {
    case 0x3C0:
      return static_cast<uint8_t>(attrIndex_ | (paletteSource_ ? 0x20 : 0));
    case 0x3C1:
      return attr_[attrIndex_];
    case 0x3C6:
      return pixelMask_;
    case 0x3C7:
      return dacReading_ ? 0x03 : 0x00;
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
      return mode_ == 0x13 ? 0x63 : 0x67;  // miscellaneous output: 25 MHz dots in 13h, 28 MHz in text
    default:
      return 0xFF;
  }
}

void Vga::Write(uint16_t port, uint8_t value) {
  if (port == 0x3C0) [[likely]] {  // the attribute controller (border colours, the palette)
    WriteAttributeController(value);
    return;
  }
  switch (port) {
    case 0x3C6:
      pixelMask_ = value;
      break;
    case 0x3C7:
      dacReadIndex_ = value;
      dacComponent_ = 0;
      dacReading_ = true;
      break;
    case 0x3C8:
      dacWriteIndex_ = value;
      dacComponent_ = 0;
      dacReading_ = false;
      break;
    case 0x3C9: {
      Rgb6& c = dac_[dacWriteIndex_];
      uint8_t v = value & 0x3F;
      if (dacComponent_ == 0) {
        c.r = v;
      } else if (dacComponent_ == 1) {
        c.g = v;
      } else {
        c.b = v;
      }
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
