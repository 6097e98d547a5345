// The command line after the log file's name: prefixed options with numbers, whole words, and
// the checks of the values.
#include "platform/runtime/runtime.h"
#include "tools/scanner/probax.h"

namespace probax {
namespace {

namespace rt = platform::runtime;

constexpr int32_t kNumberLimit = 0x7FFFFFFF;
constexpr uint8_t kMaxIrq = 15;

int8_t DigitValue(char c, uint8_t base) {
  int8_t v = -1;
  if (c >= '0' && c <= '9')
    v = static_cast<int8_t>(c - '0');
  else if (c >= 'A' && c <= 'F')
    v = static_cast<int8_t>(c - 'A' + 10);
  else if (c >= 'a' && c <= 'f')
    v = static_cast<int8_t>(c - 'a' + 10);
  return v >= 0 && v < base ? v : int8_t{-1};
}

struct Word {
  const char* word;
  uint8_t clears;  // scan mask bit; 0 for MIXER
};
constexpr Word kWords[] = {
    {"MIXER", 0},
    {"NODSPS", kDspScan},
    {"NODSPA", kDspAssociative},
    {"NODSPR", kDspReadScan},
    {"NOMIXS", kMixerIndexScan},
    {"NOMIXB", kMixerBitScan},
    {"NOMIXD", kMixerDefaultsScan},
};

// DSP:<min>-<max> and MIX:<min>-<max>. The ranges index 256-entry tables and go to the card as
// single bytes, so a bound outside 00h..FFh is refused like a reversed range.
bool ReadRange(const char* text, int16_t& first, int16_t& last) {
  const char* end = nullptr;
  int32_t min = ReadNumber(text, 16, &end);
  if (*end != '-') return false;
  int32_t max = ReadNumber(end + 1, 16, &end);
  if (max < min || min < 0 || max > 0xFF) return false;
  first = static_cast<int16_t>(min);
  last = static_cast<int16_t>(max);
  return true;
}

uint8_t Refuse(const char* message) {
  rt::Write(message);
  return 1;
}

// One parameter. Returns 0, or 1 after an invalid value's message.
uint8_t TakeOption(const char* p) {
  ProbeSettings& s = Settings();
  const char* end = nullptr;
  if (rt::StartsWithNoCase(p, "A:")) {
    s.basePort = static_cast<uint16_t>(ReadNumber(p + 2, 16, &end));
  } else if (rt::StartsWithNoCase(p, "I:")) {
    // An IRQ line is 0 to 15; a negative number is no line either.
    int32_t n = ReadNumber(p + 2, 10, &end);
    if (n < 0 || n > kMaxIrq) return Refuse(" ERROR: SoundBlaster IRQ invalid");
    s.irq = static_cast<uint8_t>(n);
  } else if (rt::StartsWithNoCase(p, "D:")) {
    int32_t n = ReadNumber(p + 2, 10, &end);
    if (n != 0 && n != 1 && n != 3) return Refuse(" ERROR: SoundBlaster DMA invalid");
    s.dma8 = static_cast<uint8_t>(n);
  } else if (rt::StartsWithNoCase(p, "DSP:")) {
    if (!ReadRange(p + 4, s.dspFirst, s.dspLast)) return Refuse(" ERROR: DSP range invalid");
  } else if (rt::StartsWithNoCase(p, "MIX:")) {
    if (!ReadRange(p + 4, s.mixFirst, s.mixLast)) return Refuse(" ERROR: Mixer range invalid");
  } else if (rt::StartsWithNoCase(p, "S:")) {
    s.seed = static_cast<uint8_t>(ReadNumber(p + 2, 16, &end));
  } else if (rt::StartsWithNoCase(p, "X:")) {
    s.xIndex = static_cast<uint8_t>(ReadNumber(p + 2, 16, &end));
  } else {
    for (const Word& w : kWords) {
      if (!rt::EqualTextNoCase(p, w.word)) continue;
      if (w.clears == 0) s.mixerPresent = true;
      s.scanMask = static_cast<uint8_t>(s.scanMask & ~w.clears);
      return 0;
    }
    ConsoleF(" WARNING: Unknown option \"%s\"; ignored\n\n", p);
  }
  return 0;
}

}  // namespace

int32_t ReadNumber(const char* text, uint8_t base, const char** end) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2], 16) >= 0) p += 2;
  const char* digits = p;
  int32_t value = 0;
  for (int8_t d; (d = DigitValue(*p, base)) >= 0; ++p) {
    value = value > (kNumberLimit - d) / base ? kNumberLimit : value * base + d;
  }
  if (p == digits) {
    *end = text;
    return 0;
  }
  *end = p;
  return negative ? -value : value;
}

uint8_t ReadOptions() {
  uint8_t count = rt::ParamCount();
  char param[kNameSize];
  for (uint16_t i = 2; i <= count; ++i) {
    rt::ParamStr(static_cast<uint8_t>(i), param, sizeof param);
    uint8_t code = TakeOption(param);
    if (code != 0) return code;
  }
  return 0;
}

}  // namespace probax
