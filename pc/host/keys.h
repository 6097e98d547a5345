// Keys as the BIOS keyboard buffer holds them (scan code and character), from names, from bytes
// of standard input or a terminal, and from a key script of keys at virtual times.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/devices/keyboard.h"

namespace pc {

// A named key (esc, space, enter, backspace, tab, up, down, left, right; names in any case) or a
// single printable ASCII character, case kept.
std::optional<KeyEvent> KeyByName(std::string_view name);
// The key that types byte `c` on a US keyboard: its character with the scan code of the key that
// makes it (control codes as Ctrl with a letter; LF as Enter). Bytes above 7Fh have no key: the
// character goes through with scan code 0, as the BIOS's Alt+keypad entry leaves it.
KeyEvent KeyForByte(uint8_t c);

// A virtual time: seconds with an `s` (decimals allowed: "30.5s") or milliseconds with `ms`
// ("250ms", "0.5ms"), exact to the nanosecond.
std::optional<uint64_t> ParseVirtualTime(std::string_view text, std::string* error);

struct ScriptedKey {
  uint64_t atNs;
  KeyEvent key;
  bool operator==(const ScriptedKey&) const = default;
};
// "2s:space 30s:esc 30.5s:p": blank-separated TIME:KEY entries, in time order (entries at the
// same time keep their order).
std::optional<std::vector<ScriptedKey>> ParseKeyScript(std::string_view script, std::string* error);

// Decodes what a terminal in raw mode sends: characters, and the escape sequences of the arrows,
// Home, End, Insert, Delete, Page Up/Down and F1-F12 (unknown sequences are dropped; a lone ESC is
// the Escape key). DEL is Backspace, CR and LF are Enter.
std::vector<KeyEvent> DecodeTerminalBytes(std::string_view bytes);

}  // namespace pc
