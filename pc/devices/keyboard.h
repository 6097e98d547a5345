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
  // opposed to a look at the buffer.
  void SetBlockingWait(bool waiting) {
    blockingWait_ = waiting;
    pollingSinceNs_ = kNotPolling;
  }
  bool BlockingWait() const { return blockingWait_; }
  // A look at the buffer at virtual time `nowNs`. Looks that follow each other within
  // kPollGapNs are one spell of looking for a key.
  void NotePoll(uint64_t nowNs) {
    if (pollingSinceNs_ == kNotPolling || nowNs > lastPollNs_ + kPollGapNs) pollingSinceNs_ = nowNs;
    lastPollNs_ = nowNs;
  }
  // Whether keys from a pipe are offered now: to a blocking wait, and to a program that has done
  // nothing but look for a key for kPollSpellNs (an oscilloscope that runs until a key), never to
  // a loader's look for Esc between its reads, so that what the pipe holds stays for the program
  // the loader's program starts.
  bool TakesStreamKeys() const {
    return blockingWait_ || (pollingSinceNs_ != kNotPolling && lastPollNs_ >= pollingSinceNs_ + kPollSpellNs);
  }
  static constexpr uint64_t kPollGapNs = 100'000'000;      // 100 ms
  static constexpr uint64_t kPollSpellNs = 1'000'000'000;  // 1 s

 private:
  std::deque<KeyEvent> keys_;
  int scriptedAhead_ = 0;
  bool live_ = false;
  bool blockingWait_ = false;
  static constexpr uint64_t kNotPolling = ~uint64_t{0};
  uint64_t pollingSinceNs_ = kNotPolling, lastPollNs_ = 0;
};

}  // namespace pc
