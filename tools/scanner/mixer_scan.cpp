// The mixer evaluation (which registers react to a write, and their values after a mixer reset)
// and the three mixer sections of the log: index scan, bit scan, defaults scan.
#include "tools/scanner/probax.h"

namespace probax {
namespace {

constexpr uint8_t kStatusRegister = 0x01;  // bit 7 set after an access to an invalid index
constexpr uint8_t kInvalidIndexBit = 0x80;

DOS_STATE MixerEntry mixer[256] = {};

// The evaluation and the bit scan do not probe register 0, the mixer reset.
int16_t FirstProbed() { return Settings().mixFirst > 1 ? Settings().mixFirst : int16_t{1}; }

bool Detected(uint8_t r) { return (mixer[r].flags & (kStatusDetected | kValueDetected)) != 0; }

void CountItem(uint8_t& items, uint8_t perLine) {
  if (++items >= perLine) {
    LogText("\n");
    items = 0;
  }
}

void EndItems(uint8_t items) {
  if (items != 0) LogText("\n");
}

char BitMark(uint8_t hi, uint8_t lo, uint8_t bit) {
  bool high = (hi & bit) != 0, low = (lo & bit) != 0;
  if (high && !low) return '*';  // follows what is written
  if (high) return '1';
  if (!low) return '0';
  return '?';
}

}  // namespace

const MixerEntry& Mixer(uint8_t r) { return mixer[r]; }

void EvaluateMixer() {
  const ProbeSettings& s = Settings();
  ConsoleText("Evaluating MIXER ...     ");
  mixer[0].flags = kValueDetected;
  for (int16_t r = FirstProbed(); r <= s.mixLast; ++r)
    mixer[r].savedValue = MixerRead(static_cast<uint8_t>(r));
  // Every register, inside the range or not, goes back to its reset value here.
  MixerReset();
  for (int16_t r = FirstProbed(); r <= s.mixLast; ++r) {
    const uint8_t index = static_cast<uint8_t>(r);
    MixerEntry& e = mixer[r];
    ConsoleProgress(index);
    uint8_t v = MixerRead(index);
    e.defaultValue = v;
    MixerWrite(index, static_cast<uint8_t>(~v & 0x7F));
    e.flags = (MixerRead(kStatusRegister) & kInvalidIndexBit) == 0 ? kStatusDetected : 0;
    if (MixerRead(index) != v) e.flags |= kValueDetected;
    MixerWrite(index, e.savedValue);
    MixerRead(index);
  }
  for (int16_t r = FirstProbed(); r <= s.mixLast; ++r)
    MixerWrite(static_cast<uint8_t>(r), mixer[r].savedValue);
  ConsoleText("\b\b\b\b\b  Done\n");
}

void MixerIndexSection() {
  const ProbeSettings& s = Settings();
  LogSection("MIXER INDEX SCAN\n\n");
  uint8_t items = 0;
  for (int16_t r = s.mixFirst; r <= s.mixLast; ++r) {
    const uint8_t f = mixer[r].flags;
    if (!Detected(static_cast<uint8_t>(r))) continue;
    const bool status = (f & kStatusDetected) != 0, value = (f & kValueDetected) != 0;
    LogF("%c%02X", status && value ? '+' : status ? '*' : ' ', r);
    CountItem(items, 26);
  }
  EndItems(items);
  LogText("\n* STATUS DETECTED   + BOTH DETECTED\n");
}

void MixerBitSection() {
  const ProbeSettings& s = Settings();
  ConsoleText("Bitscanning MIXER...      ");
  LogSection("MIXER BIT SCAN\n\n");
  uint8_t items = 0;
  for (int16_t r = FirstProbed(); r <= s.mixLast; ++r) {
    const uint8_t index = static_cast<uint8_t>(r);
    ConsoleProgress(index);
    if (!Detected(index)) continue;
    uint8_t old = MixerRead(index);
    MixerWrite(index, 0xFF);
    uint8_t hi = MixerRead(index);
    MixerWrite(index, 0x00);
    uint8_t lo = MixerRead(index);
    MixerWrite(index, old);
    LogF(" %02X:", r);
    for (int8_t bit = 7; bit >= 0; --bit) {
      LogF("%c", BitMark(hi, lo, static_cast<uint8_t>(1u << bit)));
      if (bit == 4) LogText("|");
    }
    LogText(" ");
    CountItem(items, 5);
  }
  EndItems(items);
  ConsoleText("\b\b\b\b\b  Done\n");
}

void MixerDefaultsSection() {
  const ProbeSettings& s = Settings();
  LogSection("MIXER DEFAULTS SCAN\n\n");
  uint8_t items = 0;
  for (int16_t r = s.mixFirst; r <= s.mixLast; ++r) {
    LogF(" %02X%c%02X", r, Detected(static_cast<uint8_t>(r)) ? '=' : '+', mixer[r].defaultValue);
    CountItem(items, 13);
  }
  EndItems(items);
  LogText("\n= DETECTED   + UNDETECTED\n");
}

}  // namespace probax
