// Load-and-execute (4Bh 00h) of a host program: the DOS program waits while its interrupts keep
// running, paced to the wall clock, as a real PC keeps serving them while a child runs.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>

#include "pc/services/dos.h"
#include "pc/services/far_memory.h"
#include "pc/services/service_util.h"
#include "pc/services/system.h"

extern char** environ;

namespace pc {
namespace {

// The parent of process `p` as /proc gives it; -1 where it cannot be read.
pid_t ParentOf(pid_t p) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(p));
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  char line[512];
  const size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  line[n] = 0;
  // "pid (name) state ppid ...": the name may hold blanks and parentheses, so from its last ')'.
  const char* close = std::strrchr(line, ')');
  int parent = -1;
  char state = 0;
  if (close == nullptr || std::sscanf(close + 1, " %c %d", &state, &parent) != 2) return -1;
  return parent;
}

using platform::FarPtr;
using platform::Registers;

constexpr uint32_t kEnvironmentLimit = 0x8000;  // DOS environments are at most 32 KB
constexpr uint16_t kPspEnvironment = 0x2C;

// The command tail as host arguments: words split at blanks and tabs, double quotes group.
std::vector<std::string> SplitTail(const std::string& tail) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : tail) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// Signals the terminal sends to its foreground group go to the child alone while it runs, as
// with system(3).
class IgnoreTerminalSignals {
 public:
  IgnoreTerminalSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt_);
    sigaction(SIGQUIT, &ignore, &oldQuit_);
  }
  ~IgnoreTerminalSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGQUIT, &oldQuit_, nullptr);
  }

 private:
  struct sigaction oldInt_ {
  }, oldQuit_{};
};

}  // namespace

std::vector<std::string> Dos::ChildEnvironment(uint16_t envSegment, bool& ok) const {
  const pc::Memory& mem = machine_.memory();
  std::vector<std::string> env;
  std::set<std::string> names;
  uint32_t at = 0;
  ok = false;
  while (at < kEnvironmentLimit) {
    bool complete = false;
    std::string entry =
        ReadAsciiz(mem, FarPtr(envSegment, static_cast<uint16_t>(at)), kEnvironmentLimit - at, complete);
    if (!complete) return env;
    if (entry.empty()) {
      ok = true;
      break;
    }
    at += static_cast<uint32_t>(entry.size()) + 1;
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    names.insert(UpperAscii(entry.substr(0, eq)));
    env.push_back(entry);
  }
  if (!ok) return env;
  // The host's own variables (terminal, home, locale) come after, unless DOS has the name or an
  // --env edit removed it; before them the host's defaults for children.
  for (const auto& [name, value] : system_.config().envEdits) {
    if (!value) names.insert(UpperAscii(name));
  }
  for (const std::string& entry : system_.config().childDefaults) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos || !names.insert(UpperAscii(entry.substr(0, eq))).second) continue;
    env.push_back(entry);
  }
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq == std::string::npos || names.count(UpperAscii(entry.substr(0, eq))) != 0) continue;
    env.push_back(entry);
  }
  return env;
}

// The host's built-in stand-in for host programs, charged the same footprint.
void Dos::ExecuteBuiltin(Registers& r, const std::string& name, const std::string& tail) {
  uint32_t paragraphs = std::min<uint32_t>(system_.config().execFootprintKB * 64, 0xFFFF);
  uint16_t childSegment = 0, largest = 0;
  uint16_t status = arena_.Allocate(static_cast<uint16_t>(paragraphs), kOwnerDos, childSegment, largest);
  if (status != 0) return Fail(r, status);
  arena_.SetOwner(childSegment, childSegment);
  struct Release {
    Arena& arena;
    uint16_t segment;
    ~Release() { arena.Free(segment); }
  } release{arena_, childSegment};
  machine_.SetInterruptFlag(true);
  childExit_ = static_cast<uint16_t>(system_.config().builtinChild(name, tail) & 0xFF);
}

void Dos::Execute(Registers& r) {
  if (r.al() != 0x00) return Fail(r, kDosBadFunction);  // load-only and overlays are not offered
  pc::Memory& mem = machine_.memory();
  bool ok;
  std::string name = ReadName(FarPtr(r.ds, r.dx), ok);
  if (!ok) return Fail(r, kDosPathNotFound);
  FarPtr block(r.es, r.bx);
  uint16_t envSegment = FarRead16(mem, block);
  FarPtr tailAt(FarRead16(mem, block + 4), FarRead16(mem, block + 2));
  uint8_t length = std::min<uint8_t>(FarRead8(mem, tailAt), 127);
  std::string tail;
  for (uint8_t i = 0; i < length; ++i) {
    char c = static_cast<char>(FarRead8(mem, tailAt + static_cast<uint16_t>(1 + i)));
    if (c == '\r') break;
    tail += c;
  }

  if (system_.config().builtinChild) return ExecuteBuiltin(r, name, tail);

  DosPath path = ResolveDosPath(system_.config().hostDirectory, name, ems_.Present());
  if (path.error != 0) return Fail(r, path.error);
  if (path.device != DosDevice::kNone) return Fail(r, kDosAccessDenied);
  if (!path.exists) return Fail(r, kDosFileNotFound);
  struct stat st;
  if (::stat(path.hostPath.c_str(), &st) != 0) return Fail(r, kDosFileNotFound);
  if (S_ISDIR(st.st_mode) || ::access(path.hostPath.c_str(), X_OK) != 0) return Fail(r, kDosAccessDenied);

  if (envSegment == 0) envSegment = mem.Read16((static_cast<uint32_t>(currentPsp_) << 4) + kPspEnvironment);
  std::vector<std::string> env = ChildEnvironment(envSegment, ok);
  if (!ok) return Fail(r, kDosBadEnvironment);

  // The child is charged its stated footprint, taken from the largest free block as DOS would
  // load it there.
  uint32_t paragraphs = std::min<uint32_t>(system_.config().execFootprintKB * 64, 0xFFFF);
  uint16_t childSegment = 0, largest = 0;
  uint16_t status = arena_.Allocate(static_cast<uint16_t>(paragraphs), kOwnerDos, childSegment, largest);
  if (status != 0) return Fail(r, status);
  arena_.SetOwner(childSegment, childSegment);

  std::vector<std::string> args{path.hostPath};
  for (std::string& w : SplitTail(tail)) args.push_back(std::move(w));
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // Whatever way this ends (the child's end, or a machine stop while it runs), the terminal and
  // the memory come back.
  struct Child {
    Dos& dos;
    uint16_t segment;
    pid_t pid = -1;
    bool waited = false;
    pid_t foreground = -1;  // this process's group, when it had the terminal as the child started
    ~Child() {
      if (pid > 0 && !waited) {
        // A job-control shell runs its command in a group of its own and gives it the terminal:
        // that job would outlive the shell, so it gets the hangup that a closed terminal gives.
        // Only the shell's own job: a group whose leader the shell started (the terminal may
        // have passed to another job of the user's since).
        if (foreground > 0) {
          const pid_t now = ::tcgetpgrp(STDIN_FILENO);
          if (now > 0 && now != foreground && ParentOf(now) == pid) {
            ::kill(-now, SIGHUP);
            ::kill(-now, SIGCONT);
          }
        }
        // An interactive shell ignores SIGTERM: SIGHUP ends it as a closed terminal would, and
        // SIGKILL whatever still runs after two seconds, so that the run's end never waits on it.
        ::kill(pid, SIGTERM);
        ::kill(pid, SIGHUP);
        int ignored;
        for (int ms = 0;; ++ms) {
          const pid_t done = ::waitpid(pid, &ignored, WNOHANG);
          if (done == pid || (done < 0 && errno != EINTR)) break;
          if (ms == 2000) ::kill(pid, SIGKILL);
          struct timespec pause {
            0, 1000000
          };
          ::nanosleep(&pause, nullptr);
        }
      }
      if (dos.system_.afterChild) dos.system_.afterChild();
      dos.arena_.Free(segment);
    }
  };
  if (system_.beforeChild) system_.beforeChild();
  Child child{*this, childSegment};
  if (::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp()) child.foreground = ::getpgrp();
  IgnoreTerminalSignals quiet;
  int err = posix_spawn(&child.pid, path.hostPath.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    child.pid = -1;
    return Fail(r, err == ENOENT ? kDosFileNotFound : err == ENOEXEC ? kDosBadFormat : kDosAccessDenied);
  }

  machine_.SetInterruptFlag(true);  // the child runs with interrupts enabled
  auto wallStart = std::chrono::steady_clock::now();
  uint64_t virtualStart = machine_.Now();
  int waitStatus = 0;
  for (;;) {
    pid_t done = ::waitpid(child.pid, &waitStatus, WNOHANG);
    if (done == child.pid || (done < 0 && errno != EINTR)) break;
    struct timespec pause {
      0, 1000000
    };
    ::nanosleep(&pause, nullptr);
    auto wall =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wallStart);
    machine_.AdvanceTo(virtualStart + static_cast<uint64_t>(wall.count()));
  }
  child.waited = true;
  if (WIFEXITED(waitStatus)) {
    childExit_ = static_cast<uint16_t>(WEXITSTATUS(waitStatus) & 0xFF);
  } else {
    childExit_ = 0x0100;  // ended by a signal: as by Ctrl-C
  }
}

}  // namespace pc
