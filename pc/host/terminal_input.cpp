#include "pc/host/terminal_input.h"

#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "pc/host/keys.h"

namespace pc {
namespace {

// One terminal per process; the signal handlers reach it here.
struct TerminalState {
  int fd = -1;
  termios saved{};
  volatile sig_atomic_t raw = 0;      // raw mode is on now
  volatile sig_atomic_t wantRaw = 0;  // raw mode belongs on (off while suspended or a child runs)
};
TerminalState g_terminal;
volatile sig_atomic_t g_breakRequests = 0;  // 1: a break for the program; 2: end the run
volatile sig_atomic_t g_breakFromWindow = 0;
volatile sig_atomic_t g_childRunning = 0;
volatile sig_atomic_t g_endSignal = 0;    // SIGTERM, SIGHUP or SIGPIPE that asked for the run's end
volatile sig_atomic_t g_endSignalAt = 0;  // when, in seconds of the monotonic clock

volatile sig_atomic_t g_screenDrawn = 0;

void RestoreTerminal() {  // async-signal-safe
  if (g_screenDrawn) {
    // The text screen's colours and hidden cursor go, however the process ends.
    static const char kReset[] = "\x1b[0m\x1b[?25h";
    ssize_t ignored = write(STDOUT_FILENO, kReset, sizeof kReset - 1);
    (void)ignored;
    g_screenDrawn = 0;
  }
  if (g_terminal.raw) {
    tcsetattr(g_terminal.fd, TCSANOW, &g_terminal.saved);
    g_terminal.raw = 0;
  }
}

void EnterRaw() {
  if (g_terminal.fd < 0 || g_terminal.raw || !g_terminal.wantRaw) return;
  termios t = g_terminal.saved;
  // Keys as typed, no echo; Ctrl-C and Ctrl-Z stay signals, output processing stays on.
  t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
  t.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP));
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(g_terminal.fd, TCSANOW, &t) == 0) g_terminal.raw = 1;
}

constexpr int kHandled[] = {SIGINT,  SIGTSTP, SIGCONT, SIGTERM, SIGHUP, SIGQUIT,
                            SIGPIPE, SIGABRT, SIGSEGV, SIGBUS,  SIGFPE, SIGILL};
struct sigaction g_previous[sizeof kHandled / sizeof kHandled[0]];
int g_signalsInstalled = 0;

void OnSignal(int sig) {
  if (sig == SIGINT) {
    if (g_childRunning) return;  // the child (the shell) has the terminal and handles Ctrl-C
    if (g_breakRequests < 2) {
      // The first asks the program, the second the host (at its next tick, so that the
      // recording and the terminal are completed).
      g_breakRequests = g_breakRequests + 1;
      g_breakFromWindow = 0;
      return;
    }
    sig = SIGINT;  // a third: the host is stuck, end now
  } else if (sig == SIGTSTP) {
    RestoreTerminal();
    signal(SIGTSTP, SIG_DFL);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // blocked inside its own handler
    raise(SIGTSTP);                            // stops here until SIGCONT
    struct sigaction again {};
    again.sa_handler = OnSignal;
    sigemptyset(&again.sa_mask);
    sigaction(SIGTSTP, &again, nullptr);
    return;
  } else if (sig == SIGCONT) {
    if (!g_childRunning) EnterRaw();
    return;
  } else if (sig == SIGTERM || sig == SIGHUP || sig == SIGPIPE) {
    // The run ends at the host's next tick, as after a second Ctrl-C, so that the recording and
    // the trace are completed (SIGPIPE: the reader of standard output has gone, as `| head` does
    // when it has its lines); the process then ends by the signal. `timeout` sends its signal
    // twice at once (to the program, then to its process group): only one that comes two seconds
    // or more after the first, when the host seems stuck, ends the process at once.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (g_endSignal == 0) {
      g_endSignal = sig;
      g_endSignalAt = static_cast<sig_atomic_t>(now.tv_sec);
      g_breakRequests = 2;
      return;
    }
    if (now.tv_sec - g_endSignalAt < 2) return;
  }
  RestoreTerminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void RequestBreak(bool fromWindow) {
  if (g_breakRequests < 2) {
    g_breakRequests = g_breakRequests + 1;
    g_breakFromWindow = fromWindow ? 1 : 0;
  } else {
    RestoreTerminal();
    std::_Exit(130);
  }
}
void SetScreenDrawn(bool drawn) { g_screenDrawn = drawn ? 1 : 0; }
bool BreakRequested() { return g_breakRequests != 0; }
bool EndRequested() { return g_breakRequests >= 2; }
int EndSignal() { return g_endSignal; }
bool BreakFromWindow() { return g_breakFromWindow != 0; }
void ClearBreakRequest() {
  if (g_breakRequests == 1) g_breakRequests = 0;
}

HostSignals::HostSignals() {
  if (g_signalsInstalled++ != 0) return;
  static bool atExit = false;  // exit() skips destructors: the terminal comes back there too
  if (!atExit) {
    atExit = true;
    std::atexit(RestoreTerminal);
  }
  for (size_t i = 0; i < sizeof kHandled / sizeof kHandled[0]; ++i) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(kHandled[i], &action, &g_previous[i]);
  }
}

HostSignals::~HostSignals() {
  if (--g_signalsInstalled != 0) return;
  for (size_t i = 0; i < sizeof kHandled / sizeof kHandled[0]; ++i)
    sigaction(kHandled[i], &g_previous[i], nullptr);
  g_breakRequests = 0;
  if (const int sig = g_endSignal) {
    g_endSignal = 0;
    RestoreTerminal();
    signal(sig, SIG_DFL);
    raise(sig);
  }
}

TerminalInput::TerminalInput(Keyboard& keyboard, bool windowKeys)
    : keyboard_(keyboard), windowKeys_(windowKeys) {
  if (isatty(fd_)) {
    if (tcgetattr(fd_, &g_terminal.saved) != 0) return;
    mode_ = Mode::kTerminal;
    g_terminal.fd = fd_;
    g_terminal.wantRaw = 1;
    EnterRaw();
  } else {
    mode_ = Mode::kStream;
  }
  keyboard_.SetLiveSource(true);
}

TerminalInput::~TerminalInput() {
  if (mode_ == Mode::kTerminal) {
    g_terminal.wantRaw = 0;
    // Keys typed for the program and not yet taken are not left for the shell to run.
    tcflush(fd_, TCIFLUSH);
    RestoreTerminal();
    g_terminal.fd = -1;
  }
}

void TerminalInput::Poll(int timeoutMs) {
  if (mode_ == Mode::kNone || !keyboard_.LiveSource()) return;
  if (g_childRunning) {
    // A host program (MORELLA's shell) has the input: what is typed is its own, and a read from
    // the terminal's background would stop this process. The wait is kept, without the input.
    if (timeoutMs > 0) poll(nullptr, 0, timeoutMs);
    return;
  }
  // A pipe's bytes are offered one at a time, to a blocking read (or a long spell of looking for
  // a key): a program that merely looks for a waiting key between its work (a loader's Esc check)
  // takes none, and what it has not read stays in the pipe for a program it starts.
  if (mode_ == Mode::kStream && (keyboard_.HasKey() || !keyboard_.TakesStreamKeys())) return;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
  char bytes[64];
  ssize_t n = read(fd_, bytes, mode_ == Mode::kStream ? 1 : sizeof bytes);
  // A read that fails for good (standard input a directory, a terminal that is gone) ends the
  // input too: it would fail at every poll after this one.
  if (n == 0 || (n < 0 && ((p.revents & (POLLHUP | POLLERR)) != 0 || (errno != EINTR && errno != EAGAIN)))) {
    // End of input: no key can come from here any more (a window still gives keys).
    mode_ = Mode::kNone;
    if (!windowKeys_) keyboard_.SetLiveSource(false);
    return;
  }
  if (n < 0) return;
  if (mode_ == Mode::kStream) {
    keyboard_.Push(KeyForByte(static_cast<uint8_t>(bytes[0])));
    return;
  }
  for (const KeyEvent& key : DecodeTerminalBytes(std::string_view(bytes, static_cast<size_t>(n))))
    keyboard_.Push(key);
}

void TerminalInput::Suspend() {
  g_childRunning = 1;
  foreground_ = isatty(fd_) ? tcgetpgrp(fd_) : -1;
  if (mode_ == Mode::kTerminal) {
    g_terminal.wantRaw = 0;
    RestoreTerminal();
  }
}

void TerminalInput::Resume() {
  // An interactive shell puts itself in the terminal's foreground and may leave it so when it
  // ends: this process would then be stopped at its next use of the terminal. It takes the
  // foreground back first (SIGTTOU held off meanwhile, as for any background caller).
  if (foreground_ > 0 && tcgetpgrp(fd_) != foreground_) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(fd_, foreground_);
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  foreground_ = -1;
  if (mode_ == Mode::kTerminal) {
    g_terminal.wantRaw = 1;
    EnterRaw();
  }
  g_childRunning = 0;
}

}  // namespace pc
