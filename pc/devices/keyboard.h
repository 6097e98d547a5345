// The keyboard as the BIOS sees it: a buffer of key events (scan code and character) that the BIOS
// keyboard service reads and the host fills (window, terminal, standard input, key script).
#pragma once
#include <cstdint>
#include <deque>

namespace pc {

struct KeyEvent {
  uint8_t scan = 0;
  uint8_t ascii = 0;
  bool operator==(const KeyEvent&) const = default;
};

class Keyboard {
 public:
  void Push(KeyEvent key) { keys_.push_back(key); }
  bool HasKey() const { return !keys_.empty(); }
  KeyEvent Peek() const { return keys_.front(); }
  KeyEvent Pop() {
    KeyEvent k = keys_.front();
    keys_.pop_front();
    return k;
  }

  // Key sources that may still deliver: scripted keys not yet pushed, and live sources (a window,
  // a terminal, standard input before its end). A blocking wait with neither can never end.
  void AddScripted(int n) { scriptedAhead_ += n; }
  void ScriptedDelivered() {
    if (scriptedAhead_ > 0) --scriptedAhead_;
  }
  void SetLiveSource(bool alive) { live_ = alive; }
  bool LiveSource() const { return live_; }
  bool CanEverCome() const { return HasKey() || scriptedAhead_ > 0 || live_; }

  // Whether the BIOS is in a blocking key wait (the program cannot go on without a key), as
  // opposed to a look at the buffer. Keys from a pipe are offered only then.
  void SetBlockingWait(bool waiting) { blockingWait_ = waiting; }
  bool BlockingWait() const { return blockingWait_; }

 private:
  std::deque<KeyEvent> keys_;
  int scriptedAhead_ = 0;
  bool live_ = false;
  bool blockingWait_ = false;
};

}  // namespace pc
