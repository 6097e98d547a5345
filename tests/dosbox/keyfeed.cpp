// KEYFEED: a resident key feeder for runs in DOSBox, where no person types. It takes a script in
// the host command line's form ("3s:esc 3.5s:space 4s:y 250ms:enter", times from now) and puts
// each key into the BIOS keyboard buffer when its time has come, counted in timer ticks from
// interrupt 1Ch. Then it stays resident, so that the programs run after it get the keys.
// `KEYFEED /WAIT 300ms` only waits that long and ends (DOSBox loses the sound still buffered
// when its session ends right after a program).
#include <cstdint>

#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/far.h"
#include "platform/interrupt.h"
#include "platform/program.h"
#include "platform/runtime/runtime.h"

namespace {

namespace rt = platform::runtime;
using platform::FarPtr;

constexpr uint8_t kMaxKeys = 64;
constexpr uint8_t kUserTick = 0x1C;

struct Key {
  uint32_t tick;  // ticks after installation
  uint16_t word;  // scan code high, character low
};

DOS_STATE Key keys[kMaxKeys] = {};
DOS_STATE uint8_t keyCount = 0;
DOS_STATE uint8_t nextKey = 0;
DOS_STATE uint32_t ticks = 0;
DOS_STATE FarPtr oldUserTick{};

// The BIOS keyboard buffer: head and tail offsets in segment 40h, ring bounds at 80h and 82h.
bool Push(uint16_t word) {
  const FarPtr head(0x40, 0x1A), tail(0x40, 0x1C), start(0x40, 0x80), end(0x40, 0x82);
  uint16_t first = platform::PeekWord(start), last = platform::PeekWord(end);
  if (first == 0 || last <= first) first = 0x1E, last = 0x3E;
  uint16_t t = platform::PeekWord(tail);
  uint16_t next = static_cast<uint16_t>(t + 2 >= last ? first : t + 2);
  if (next == platform::PeekWord(head)) return false;  // full: try again next tick
  platform::PokeWord(FarPtr(0x40, t), word);
  platform::PokeWord(tail, next);
  return true;
}

void OnUserTick() {
  ++ticks;
  while (nextKey < keyCount && keys[nextKey].tick <= ticks && Push(keys[nextKey].word)) ++nextKey;
  platform::CallInterruptRoutine(oldUserTick);
}

// Scan codes of the US layout, in rows: the character at index i has scan code first + i.
struct Row {
  uint8_t first;
  const char* plain;
  const char* shifted;
};
constexpr Row kRows[] = {{0x02, "1234567890-=", "!@#$%^&*()_+"},
                         {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
                         {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
                         {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"}};

struct Named {
  const char* name;
  uint16_t word;
};
constexpr Named kNamed[] = {{"esc", 0x011B},       {"space", 0x3920}, {"enter", 0x1C0D},
                            {"backspace", 0x0E08}, {"tab", 0x0F09},   {"up", 0x4800},
                            {"down", 0x5000},      {"left", 0x4B00},  {"right", 0x4D00}};

bool KeyWord(const char* name, uint16_t& word) {
  for (const Named& n : kNamed) {
    if (rt::EqualTextNoCase(name, n.name)) {
      word = n.word;
      return true;
    }
  }
  if (name[0] == 0 || name[1] != 0) return false;
  for (const Row& row : kRows) {
    for (uint8_t i = 0; row.plain[i] != 0; ++i) {
      if (row.plain[i] == name[0] || row.shifted[i] == name[0]) {
        word = static_cast<uint16_t>(((row.first + i) << 8) | static_cast<uint8_t>(name[0]));
        return true;
      }
    }
  }
  return false;
}

// "2s", "30.5s", "250ms" as ticks of 54.925 ms, to the nearest tick (counted from a tick edge).
bool Ticks(const char* text, uint16_t length, uint32_t& out) {
  uint32_t scale = 1000;
  if (length > 2 && text[length - 2] == 'm' && text[length - 1] == 's') {
    scale = 1, length = static_cast<uint16_t>(length - 2);
  } else if (length > 1 && text[length - 1] == 's') {
    length = static_cast<uint16_t>(length - 1);
  } else {
    return false;
  }
  uint32_t whole = 0, fraction = 0, divisor = 1;
  bool point = false, digits = false;
  for (uint16_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (point) {
        if (divisor < 1000) fraction = fraction * 10 + static_cast<uint32_t>(c - '0'), divisor *= 10;
      } else {
        whole = whole * 10 + static_cast<uint32_t>(c - '0');
      }
    } else {
      return false;
    }
  }
  if (!digits || whole > 3600000 / scale) return false;
  uint32_t ms = whole * scale + fraction * scale / divisor;
  out = (ms * 1000 + 27462) / 54925;
  return true;
}

void Fail(const char* word) {
  rt::Write(" KEYFEED: bad key event ");
  rt::WriteLn(word);
}

bool Wait(const char* time) {
  uint32_t n = 0;
  if (!Ticks(time, rt::Length(time), n)) return false;
  const FarPtr tick(0x40, 0x6C);
  uint32_t start = platform::PeekDword(tick);
  while (platform::PeekDword(tick) - start < n) {
  }
  return true;
}

int Main() {
  char word[40];
  if (rt::ParamCount() == 2 && rt::ParamStr(1, word, sizeof word) > 0 && rt::EqualTextNoCase(word, "/WAIT")) {
    rt::ParamStr(2, word, sizeof word);
    if (Wait(word)) return 0;
    Fail(word);
    return 1;
  }
  for (uint8_t p = 1; p <= rt::ParamCount(); ++p) {
    uint16_t n = rt::ParamStr(p, word, sizeof word);
    uint16_t colon = 0;
    while (colon < n && word[colon] != ':') ++colon;
    Key key{};
    if (colon == n || keyCount == kMaxKeys || !Ticks(word, colon, key.tick) ||
        !KeyWord(word + colon + 1, key.word)) {
      Fail(word);
      return 1;
    }
    // Keys are delivered in time order; equal times keep the script's order.
    uint8_t at = keyCount++;
    while (at > 0 && keys[at - 1].tick > key.tick) {
      keys[at] = keys[at - 1];
      --at;
    }
    keys[at] = key;
  }
  if (keyCount == 0) return 0;  // nothing to feed: ends without staying (a do-nothing program)
  // Start at a tick edge: the program run next starts right after it, so its time and the
  // script's agree to a few milliseconds.
  const FarPtr tick(0x40, 0x6C);
  for (uint32_t t = platform::PeekDword(tick); platform::PeekDword(tick) == t;) {
  }
  platform::DisableInterrupts();
  oldUserTick = dos::GetVector(kUserTick);
  dos::SetVector(kUserTick, platform::HandlerAddress(OnUserTick));
  platform::EnableInterrupts();
  // Give DOS back the run time's own vectors, then stay resident with everything up to the stack.
  rt::SwapVectors();
  platform::Registers r;
  r.ax = 0x3100;
  r.dx = static_cast<uint16_t>(platform::ProgramEndSegment() - dos::CurrentPsp());
  platform::Interrupt(0x21, r);
  return 1;
}

}  // namespace

extern const platform::ProgramInfo kKeyfeedProgram{"KEYFEED", Main, nullptr, 0, {8192, 2048, 0}};
