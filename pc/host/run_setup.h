// What the Linux executable and the browser's entry set up alike around a run: the port trace,
// the machine's configuration from the host options, and the run's scripted keys, time limit and
// trace observer.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "pc/core/machine.h"
#include "pc/devices/sb/card.h"
#include "pc/host/host_loop.h"
#include "pc/host/options.h"
#include "pc/services/system.h"

namespace pc {

// Writes every port access as one line: virtual time in seconds, direction, port, value.
class PortTrace {
 public:
  PortTrace(FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  ~PortTrace() {
    std::string ignored;
    Close(&ignored);
  }
  PortTrace(const PortTrace&) = delete;
  PortTrace& operator=(const PortTrace&) = delete;
  void operator()(const PortAccess& a);
  // Closes the file; false (with "FILE: reason" in `error`) when any of the trace did not reach
  // it, as on a full disk.
  bool Close(std::string* error);

 private:
  FILE* file_;
  std::string path_;
  int errno_ = 0;  // of the first write that failed
};

// The trace file --trace-ports asks for; none without the option. `*failed` says the file cannot
// be written (the reason is on `err`, after the program's label).
std::unique_ptr<PortTrace> OpenPortTrace(const HostOptions& options, const std::string& label,
                                         std::ostream& err, bool* failed);

// The machine as the options describe it (processor, memory, card, environment edits); the
// host's own parts (COMSPEC, the console mirror) are the caller's.
SystemConfig MachineConfig(const HostOptions& options);

// The keys of --keys at their virtual times, --seconds, and the port trace's observer.
void ArmRun(Machine& machine, const HostOptions& options, PortTrace* trace);

// The host glue at the machine's ticks: its service, its pacing when it paces to its own sound,
// and its wait for a person; then the loop as the machine's host.
template <typename Glue>
void ConnectHost(Machine& machine, HostLoop& loop, Glue& host, bool paced) {
  loop.AddTicker([&host](uint64_t nowNs) { host.Service(nowNs); });
  if (host.PacesToAudio()) loop.SetPacer([&host](uint64_t nowNs) { host.Pace(nowNs); });
  loop.SetWaiter([&host](int timeoutMs) { host.Wait(timeoutMs); });
  machine.SetHost(&loop, paced ? HostLoop::kTickNs : HostLoop::kUnpacedTickNs);
}

// After the program: a run the host ended (--seconds, Ctrl-C) may stop the card in mid-block, so
// the recording and the speaker get what it played up to the end; then the trace and the host
// are let go.
void EndRun(Machine& machine, SoundBlaster* card);

}  // namespace pc
