// The host side of a run: what the machine calls every few milliseconds of virtual time (key
// input, break requests, other host parts) and, unless the run is unpaced, a pacer that keeps
// virtual time in step with the wall clock.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/core/machine.h"

namespace pc {

class TerminalInput;

class HostLoop : public HostLink {
 public:
  static constexpr uint64_t kTickNs = 4 * kMillisecond;
  // Unpaced, virtual time runs far ahead of the wall clock, and what a tick serves (the window,
  // the terminal, the progress line) goes by the wall clock: a tick every 16 ms of virtual time
  // is still hundreds a second of wall time.
  static constexpr uint64_t kUnpacedTickNs = 16 * kMillisecond;

  HostLoop(Machine& machine, TerminalInput* input, bool paced);
  void SetPaced(bool paced);
  bool Paced() const { return paced_; }
  // Called at every tick after the keys are in (a window's events, a progress line).
  void AddTicker(std::function<void(uint64_t nowNs)> ticker) { tickers_.push_back(std::move(ticker)); }
  // The host glue's pacing (to the audio device's clock) in place of the wall clock's.
  void SetPacer(std::function<void(uint64_t nowNs)> pacer) { pacer_ = std::move(pacer); }
  // The host glue's wait for a person (a window's events as well as the terminal's), in place of
  // the terminal poll; given the longest wait in milliseconds.
  void SetWaiter(std::function<void(int timeoutMs)> waiter) { waiter_ = std::move(waiter); }
  // Where the host's own words to the user go (one line, without the program's name).
  void SetNote(std::function<void(const std::string& text)> note) { note_ = std::move(note); }

  void Tick(uint64_t nowNs) override;
  void IdleWait(uint64_t nowNs) override;

 private:
  using WallClock = std::chrono::steady_clock;
  // Virtual time ahead of the wall clock since the pacer's origin (negative: behind).
  int64_t AheadNs(uint64_t nowNs) const;
  void Rebase(uint64_t nowNs);
  void Pace(uint64_t nowNs);
  void DeliverBreak();

  Machine& machine_;
  TerminalInput* input_;
  bool paced_;
  uint64_t originVirtualNs_ = 0;
  WallClock::time_point originWall_;
  bool based_ = false;
  bool biosBreakSent_ = false;
  bool unheededSaid_ = false;  // the program was told of a break it did not take
  std::vector<std::function<void(uint64_t)>> tickers_;
  std::function<void(uint64_t)> pacer_;
  std::function<void(int)> waiter_;
  std::function<void(const std::string&)> note_;
};

}  // namespace pc
