#include "blaster/config.h"

#include "platform/program.h"
#include "platform/runtime/runtime.h"

namespace blaster {

namespace rt = platform::runtime;

DOS_STATE CardConfig cardConfig{};

namespace {

constexpr uint16_t kMinRate = 4000;

struct TypeLimits {
  uint16_t maxMonoRate;
  uint16_t maxStereoRate;
};
// Types 1 to 6; index 0 unused.
constexpr TypeLimits kLimits[7] = {{0, 0},         {22050, 0},     {44100, 22050}, {44100, 0},
                                   {44100, 22050}, {44100, 22050}, {45454, 45454}};

constexpr uint8_t kUnset = 255;
constexpr uint16_t kUnsetPort = 0xFFFF;
constexpr uint8_t kMaxBlasterText = 128;

// The upper-cased BLASTER text and its fields.
struct Blaster {
  const char* text;
  uint8_t length;

  // Position just after the first occurrence of `letter`, or -1.
  int After(char letter) const {
    for (uint8_t i = 0; i < length; ++i) {
      if (text[i] == letter) return i + 1;
    }
    return -1;
  }

  // The `count` characters after the first `letter` as a whole decimal number: leading blanks
  // are skipped, the field ends at the end of the text, and any other character makes it invalid.
  bool Field(char letter, uint8_t count, uint16_t& value) const {
    int at = After(letter);
    if (at < 0) return false;
    uint8_t end = static_cast<uint8_t>(at + count < length ? at + count : length);
    uint8_t i = static_cast<uint8_t>(at);
    while (i < end && text[i] == ' ') ++i;
    if (i == end) return false;
    uint16_t v = 0;
    for (; i < end; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = static_cast<uint16_t>(v * 10 + (text[i] - '0'));
    }
    value = v;
    return true;
  }
};

// Waits for one of the keys in `accepted`; every other key is ignored without output. An
// extended key (Alt+M, the arrows) is dropped whole, so its scan code never passes for a digit.
char WaitForKey(const char* accepted) {
  for (;;) {
    char key = rt::ReadKey();
    if (key == '\0') {
      rt::ReadKey();
      continue;
    }
    for (const char* a = accepted; *a != '\0'; ++a) {
      if (*a == key) return key;
    }
  }
}

char AskDigit(const char* accepted) {
  char key = WaitForKey(accepted);
  rt::WriteChar(key);
  rt::WriteLn();
  return key;
}

}  // namespace

void SetCardDefaults() {
  CardConfig& c = cardConfig;
  c.baseKnown = c.dmaKnown = false;
  c.canStereo = c.can16Bit = false;
  c.stereoOn = c.use16Bit = false;
  c.signedData = false;
  c.dspMajor = c.dspMinor = 0;
  c.cardType = sb::kTypeNone;
  c.irq = 7;
  c.basePort = 0x220;
  c.dma8 = 1;
  c.dma16 = 5;
}

void SetCardConfig(uint8_t type, uint8_t dma8, uint8_t dma16, uint8_t irq, uint16_t port) {
  CardConfig& c = cardConfig;
  c.baseKnown = c.dmaKnown = true;
  c.stereoOn = c.use16Bit = false;
  c.canStereo = sb::HasStereo(type);
  c.can16Bit = type == sb::kTypeSb16;
  c.cardType = type;
  c.dma8 = dma8;
  c.dma16 = dma16;
  c.irq = irq;
  c.basePort = port;
  if (type >= sb::kTypeSb1 && type <= sb::kTypeSb16) {
    c.maxMonoRate = kLimits[type].maxMonoRate;
    c.maxStereoRate = kLimits[type].maxStereoRate;
  }
}

bool ParseBlaster(const char* value) {
  char text[kMaxBlasterText];
  uint8_t length = 0;
  while (value[length] != '\0' && length < kMaxBlasterText) {
    char ch = value[length];
    text[length] = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
    ++length;
  }
  if (length == 0) return false;

  // Each letter's first occurrence; a field that is absent or invalid leaves its value unset.
  Blaster b{text, length};
  uint8_t type = kUnset, dma8 = kUnset, dma16 = kUnset, irq = kUnset;
  uint16_t port = kUnsetPort;
  uint8_t counted = 0;
  uint16_t n = 0;

  // Type digits without a rate limit of their own (0, 7 to 9) would leave the rate clamp at 0,
  // which the card set-up divides by: they count as invalid.
  if (b.Field('T', 1, n) && n >= sb::kTypeSb1 && n <= sb::kTypeSb16) {
    type = static_cast<uint8_t>(n);
    ++counted;
  }
  if (b.Field('D', 1, n) && (n == 0 || n == 1 || n == 3)) {
    dma8 = static_cast<uint8_t>(n);
    ++counted;
  }
  // Two characters, or one when the second one after the I is a blank.
  int at = b.After('I');
  uint8_t irqChars = (at >= 0 && at + 1 < length && text[at + 1] == ' ') ? 1 : 2;
  if (b.Field('I', irqChars, n) && (n == 2 || n == 5 || n == 7 || n == 10)) {
    irq = static_cast<uint8_t>(n);
    ++counted;
  }
  if (b.Field('H', 1, n) && n >= 5 && n <= 7) dma16 = static_cast<uint8_t>(n);
  // Three decimal digits read as hexadecimal ones: A220 is port 220h. The hundreds digit must be
  // 2 and the tens digit 2 to 8; the units digit is not looked at.
  if (b.Field('A', 3, n) && n / 100 == 2 && (n / 10) % 10 >= 2 && (n / 10) % 10 <= 8) {
    port = static_cast<uint16_t>((n / 100) * 0x100 + ((n / 10) % 10) * 0x10 + n % 10);
    ++counted;
  }

  if (counted != 4) return false;
  SetCardConfig(type, dma8, dma16 == kUnset ? kNoDma16 : dma16, irq, port);
  return true;
}

bool ReadBlasterEnv() {
  char value[kMaxBlasterText + 1];
  if (!rt::GetEnv("BLASTER", value, sizeof value)) return false;
  return ParseBlaster(value);
}

bool AskCardSetup() {
  rt::Write("\r\n Soundblaster typ ? ");
  rt::WriteLn();
  rt::WriteLn(" 0) none ");
  rt::WriteLn(" 1) Soundblaster 1.0/1.5                   .....  8 bit mono   (max 24kHz)");
  rt::WriteLn(" 2) Soundblaster 2.0/2.5/junior            .....  8 bit mono   (max 44kHz)");
  rt::WriteLn(" 3) Soundblaster Pro/Pro3.0/PRO 4.0/micro  .....  8 bit stereo (max 22kHz)");
  rt::WriteLn(" 4) Soundblaster 16/16 ASP                 ..... 16 bit stereo (max 45kHz)");
  char key = WaitForKey("01234");
  if (key == '0') return false;
  constexpr uint8_t kTypeOfKey[4] = {sb::kTypeSb1, sb::kTypeSb2, sb::kTypeSbPro2, sb::kTypeSb16};
  uint8_t type = kTypeOfKey[key - '1'];

  rt::Write("\r\n Soundblaster baseport 2X0h ?");
  rt::WriteLn();
  rt::Write(" X = ");
  uint16_t port = static_cast<uint16_t>(0x200 + 0x10 * (AskDigit("0123456789") - '0'));

  rt::Write("\r\n 8 bit DMA channel (0,1,3) ? ");
  uint8_t dma8 = static_cast<uint8_t>(AskDigit("013") - '0');

  uint8_t dma16 = cardConfig.dma16;
  if (type == sb::kTypeSb16) {
    rt::Write("\r\n 16 bit DMA (5,6,7) ? ");
    dma16 = static_cast<uint8_t>(AskDigit("567") - '0');
  }

  rt::Write("\r\n IRQ (2,5,7) ? ");
  uint8_t irq = static_cast<uint8_t>(AskDigit("257") - '0');

  SetCardConfig(type, dma8, dma16, irq, port);
  return true;
}

void ClampRate(uint16_t& rate, bool& stereo) {
  const CardConfig& c = cardConfig;
  if (!c.canStereo) stereo = false;
  if (rate < kMinRate) rate = kMinRate;
  uint16_t limit = stereo ? c.maxStereoRate : c.maxMonoRate;
  if (rate > limit) rate = limit;
}

}  // namespace blaster
