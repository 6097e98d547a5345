// Keys from the host's standard input: a terminal in raw mode (no echo, every key as typed), or a
// pipe or file (one byte a key; at its end the source is gone). The terminal gets its own mode
// back on every exit path: normal end, exceptions, fatal signals, suspension (Ctrl-Z), and around
// host child processes.
#pragma once
#include <cstdint>

#include "pc/devices/keyboard.h"

namespace pc {

class TerminalInput {
 public:
  enum class Mode { kNone, kTerminal, kStream };

  // kTerminal when standard input is a terminal (in raw mode also while a window is open, so that
  // keys typed there reach the program and are neither echoed nor left for the shell); kStream
  // when it is not a terminal. `windowKeys`: a window is the other live key source. Marks the
  // keyboard's live source.
  TerminalInput(Keyboard& keyboard, bool windowKeys);
  ~TerminalInput();
  TerminalInput(const TerminalInput&) = delete;
  TerminalInput& operator=(const TerminalInput&) = delete;

  Mode mode() const { return mode_; }
  // Takes what has arrived into the keyboard, waiting up to `timeoutMs` for the first byte. A
  // stream gives its next byte only to a blocking key wait, once the keyboard buffer is empty.
  void Poll(int timeoutMs);
  // Around a host child process (the shell): the terminal in its own mode, Ctrl-C the child's;
  // afterwards the terminal's foreground is this process's again.
  void Suspend();
  void Resume();

 private:
  Keyboard& keyboard_;
  Mode mode_ = Mode::kNone;
  int fd_ = 0;
  bool windowKeys_;      // a window is the other live key source
  int foreground_ = -1;  // the terminal's foreground process group before a child ran
};

// Ctrl-C on the terminal or a closed window asks the program to stop as on a Ctrl-Break. Safe to
// call from a signal handler. A second request while the first is still pending asks the host to
// end the run (EndRequested, at its next tick); a third ends the process at once.
void RequestBreak(bool fromWindow = false);
bool BreakRequested();
bool EndRequested();
int EndSignal();           // the signal (SIGTERM, SIGHUP, SIGPIPE) that asked for the end, or 0
bool BreakFromWindow();    // the pending request came from a closed window
void ClearBreakRequest();  // the program has taken its break (an end request stays)

// The text screen is drawn on standard output (colours set, the cursor maybe hidden): whatever ends
// the process resets them with the terminal's mode.
void SetScreenDrawn(bool drawn);

// Installs the handlers that keep the terminal sane (SIGINT as a break request; SIGTERM, SIGHUP
// and SIGPIPE end the run at the next tick, as a second Ctrl-C does, and the process by that signal
// when the handlers are put back, another one two seconds or more later at once; SIGQUIT and fatal
// signals restore the terminal and end as the signal would; SIGTSTP/SIGCONT leave and re-enter raw
// mode); the destructor puts the previous handlers back.
class HostSignals {
 public:
  HostSignals();
  ~HostSignals();
  HostSignals(const HostSignals&) = delete;
  HostSignals& operator=(const HostSignals&) = delete;
};

}  // namespace pc
