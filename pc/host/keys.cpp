#include "pc/host/keys.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace pc {
namespace {

// Scan codes of the US keyboard's keys, and the characters each makes unshifted and shifted.
struct KeyCap {
  uint8_t scan;
  char plain;
  char shifted;
};
constexpr KeyCap kKeyCaps[] = {
    {0x02, '1', '!'}, {0x03, '2', '@'},  {0x04, '3', '#'}, {0x05, '4', '$'}, {0x06, '5', '%'},
    {0x07, '6', '^'}, {0x08, '7', '&'},  {0x09, '8', '*'}, {0x0A, '9', '('}, {0x0B, '0', ')'},
    {0x0C, '-', '_'}, {0x0D, '=', '+'},  {0x10, 'q', 'Q'}, {0x11, 'w', 'W'}, {0x12, 'e', 'E'},
    {0x13, 'r', 'R'}, {0x14, 't', 'T'},  {0x15, 'y', 'Y'}, {0x16, 'u', 'U'}, {0x17, 'i', 'I'},
    {0x18, 'o', 'O'}, {0x19, 'p', 'P'},  {0x1A, '[', '{'}, {0x1B, ']', '}'}, {0x1E, 'a', 'A'},
    {0x1F, 's', 'S'}, {0x20, 'd', 'D'},  {0x21, 'f', 'F'}, {0x22, 'g', 'G'}, {0x23, 'h', 'H'},
    {0x24, 'j', 'J'}, {0x25, 'k', 'K'},  {0x26, 'l', 'L'}, {0x27, ';', ':'}, {0x28, '\'', '"'},
    {0x29, '`', '~'}, {0x2B, '\\', '|'}, {0x2C, 'z', 'Z'}, {0x2D, 'x', 'X'}, {0x2E, 'c', 'C'},
    {0x2F, 'v', 'V'}, {0x30, 'b', 'B'},  {0x31, 'n', 'N'}, {0x32, 'm', 'M'}, {0x33, ',', '<'},
    {0x34, '.', '>'}, {0x35, '/', '?'},  {0x39, ' ', ' '},
};

constexpr KeyEvent kEsc{0x01, 0x1B}, kEnter{0x1C, 0x0D}, kBackspace{0x0E, 0x08}, kTab{0x0F, 0x09},
    kSpace{0x39, 0x20};
// Extended keys: character 00h, as the BIOS's 00h read gives them.
constexpr KeyEvent kUp{0x48, 0}, kDown{0x50, 0}, kLeft{0x4B, 0}, kRight{0x4D, 0}, kHome{0x47, 0},
    kEnd{0x4F, 0}, kInsert{0x52, 0}, kDelete{0x53, 0}, kPageUp{0x49, 0}, kPageDown{0x51, 0};
constexpr uint8_t kF1Scan = 0x3B, kF11Scan = 0x85;

struct NamedKey {
  std::string_view name;
  KeyEvent key;
};
constexpr NamedKey kNamedKeys[] = {
    {"esc", kEsc}, {"space", kSpace}, {"enter", kEnter}, {"backspace", kBackspace}, {"tab", kTab},
    {"up", kUp},   {"down", kDown},   {"left", kLeft},   {"right", kRight},
};

std::optional<uint8_t> ScanOf(char c) {
  for (const KeyCap& cap : kKeyCaps) {
    if (cap.plain == c || cap.shifted == c) return cap.scan;
  }
  return std::nullopt;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<KeyEvent> FunctionKey(int n) {  // F1..F12
  if (n >= 1 && n <= 10) return KeyEvent{static_cast<uint8_t>(kF1Scan + n - 1), 0};
  if (n == 11 || n == 12) return KeyEvent{static_cast<uint8_t>(kF11Scan + n - 11), 0};
  return std::nullopt;
}

// ESC [ <number> ~ forms of the VT220 editing and function keys.
std::optional<KeyEvent> TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kInsert;
    case 3:
      return kDelete;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPageUp;
    case 6:
      return kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return FunctionKey(n - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return FunctionKey(n - 11);
    case 23:
    case 24:
      return FunctionKey(n - 12);
    default:
      return std::nullopt;
  }
}

std::optional<KeyEvent> FinalKey(char final) {
  switch (final) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return FunctionKey(final - 'P' + 1);
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<KeyEvent> KeyByName(std::string_view name) {
  for (const NamedKey& k : kNamedKeys) {
    if (EqualNoCase(name, k.name)) return k.key;
  }
  if (name.size() == 1 && name[0] > 0x20 && name[0] < 0x7F) return KeyForByte(static_cast<uint8_t>(name[0]));
  return std::nullopt;
}

KeyEvent KeyForByte(uint8_t c) {
  switch (c) {
    case 0x08:
    case 0x7F:
      return kBackspace;
    case 0x09:
      return kTab;
    case 0x0A:
    case 0x0D:
      return kEnter;
    case 0x1B:
      return kEsc;
    case 0x00:
      return KeyEvent{0x03, 0x00};  // Ctrl+2
    case 0x1C:
      return KeyEvent{0x2B, c};  // Ctrl+backslash
    case 0x1D:
      return KeyEvent{0x1B, c};  // Ctrl+]
    case 0x1E:
      return KeyEvent{0x07, c};  // Ctrl+6
    case 0x1F:
      return KeyEvent{0x0C, c};  // Ctrl+-
    default:
      break;
  }
  if (c < 0x20) return KeyEvent{*ScanOf(static_cast<char>('a' + c - 1)), c};  // Ctrl+letter
  if (c < 0x7F) return KeyEvent{*ScanOf(static_cast<char>(c)), c};
  return KeyEvent{0, c};
}

std::optional<uint64_t> ParseVirtualTime(std::string_view text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<uint64_t> {
    if (error != nullptr) *error = "time '" + std::string(text) + "': " + why;
    return std::nullopt;
  };
  uint64_t unitNs;
  size_t decimalsMax;
  std::string_view number;
  if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
    unitNs = 1000000;
    decimalsMax = 6;
    number = text.substr(0, text.size() - 2);
  } else if (text.size() > 1 && text.back() == 's') {
    unitNs = 1000000000;
    decimalsMax = 9;
    number = text.substr(0, text.size() - 1);
  } else {
    return fail("needs a unit, s or ms (2s, 30.5s, 250ms)");
  }
  size_t point = number.find('.');
  std::string_view whole = number.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
  auto digitsOnly = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() || !digitsOnly(whole) || !digitsOnly(fraction) ||
      (point != std::string_view::npos && fraction.empty())) {
    return fail("not a number");
  }
  if (fraction.size() > decimalsMax) return fail("more decimals than nanoseconds");
  if (whole.size() > 12 - (decimalsMax - 6)) return fail("too large");
  uint64_t value = 0;
  for (char c : whole) value = value * 10 + static_cast<uint64_t>(c - '0');
  uint64_t ns = value * unitNs;
  uint64_t scale = unitNs;
  for (char c : fraction) {
    scale /= 10;
    ns += static_cast<uint64_t>(c - '0') * scale;
  }
  return ns;
}

std::optional<std::vector<ScriptedKey>> ParseKeyScript(std::string_view script, std::string* error) {
  std::vector<ScriptedKey> keys;
  size_t i = 0;
  while (i < script.size()) {
    if (std::isspace(static_cast<unsigned char>(script[i]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < script.size() && !std::isspace(static_cast<unsigned char>(script[end]))) ++end;
    std::string_view entry = script.substr(i, end - i);
    i = end;
    size_t colon = entry.find(':');
    if (colon == std::string_view::npos) {
      if (error != nullptr) *error = "key script entry '" + std::string(entry) + "': expected TIME:KEY";
      return std::nullopt;
    }
    std::string why;
    std::optional<uint64_t> at = ParseVirtualTime(entry.substr(0, colon), &why);
    if (!at) {
      if (error != nullptr) *error = "key script entry '" + std::string(entry) + "': " + why;
      return std::nullopt;
    }
    std::string_view name = entry.substr(colon + 1);
    std::optional<KeyEvent> key = KeyByName(name);
    if (!key) {
      if (error != nullptr) {
        *error = "key script entry '" + std::string(entry) + "': unknown key '" + std::string(name) +
                 "' (esc, space, enter, backspace, tab, up, down, left, right, or one character)";
      }
      return std::nullopt;
    }
    keys.push_back({*at, *key});
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.atNs < b.atNs; });
  return keys;
}

std::vector<KeyEvent> DecodeTerminalBytes(std::string_view bytes) {
  std::vector<KeyEvent> keys;
  size_t i = 0;
  while (i < bytes.size()) {
    uint8_t c = static_cast<uint8_t>(bytes[i]);
    if (c != 0x1B || i + 1 == bytes.size() || (bytes[i + 1] != '[' && bytes[i + 1] != 'O')) {
      keys.push_back(KeyForByte(c));
      ++i;
      continue;
    }
    // A control sequence: ESC [ parameters final, or ESC O final.
    bool csi = bytes[i + 1] == '[';
    size_t j = i + 2;
    int first = -1;  // the first parameter; later ones are modifiers (Shift, Ctrl)
    bool inFirst = true;
    while (csi && j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
      if (bytes[j] == ';') {
        inFirst = false;
      } else if (inFirst && first < 1000) {
        first = (first < 0 ? 0 : first) * 10 + (bytes[j] - '0');
      }
      ++j;
    }
    if (j == bytes.size()) break;  // cut off: dropped
    char final = bytes[j];
    std::optional<KeyEvent> key = final == '~' ? TildeKey(first) : FinalKey(final);
    if (key) keys.push_back(*key);
    i = j + 1;
  }
  return keys;
}

}  // namespace pc
