#include "pc/host/host_main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "pc/devices/sb/card.h"
#include "pc/host/host_io.h"
#include "pc/host/host_loop.h"
#include "pc/host/options.h"
#include "pc/host/terminal_input.h"
#include "pc/services/system.h"

namespace pc {
namespace {

// Writes every port access as one line: virtual time in seconds, direction, port, value.
class PortTrace {
 public:
  explicit PortTrace(FILE* file) : file_(file) {}
  ~PortTrace() { std::fclose(file_); }
  void operator()(const PortAccess& a) const {
    std::fprintf(file_, "%llu.%09llu %-3s %04X %02X\n", static_cast<unsigned long long>(a.timeNs / kSecond),
                 static_cast<unsigned long long>(a.timeNs % kSecond), a.write ? "out" : "in", a.port,
                 a.value);
  }

 private:
  FILE* file_;
};

bool MirrorUtf8(MirrorChoice choice, int fd) {
  return choice == MirrorChoice::kUtf8 || (choice == MirrorChoice::kAuto && isatty(fd));
}

}  // namespace

int HostMain(int argc, char** argv, const platform::ProgramInfo& program, HostNeeds needs) {
  HostOptions options;
  ParseResult parsed = ParseHostOptions(argc, argv, program, options, std::cout, std::cerr, needs);
  if (!parsed.run) return parsed.exitCode;

  std::unique_ptr<PortTrace> trace;
  if (!options.tracePortsFile.empty()) {
    FILE* f = std::fopen(options.tracePortsFile.c_str(), "w");
    if (f == nullptr) {
      std::cerr << argv[0] << ": --trace-ports: cannot write '" << options.tracePortsFile << "'\n";
      return kExitBadOption;
    }
    trace = std::make_unique<PortTrace>(f);
  }
  // The text screen on the terminal replaces the console mirror on standard output.
  VideoChoice video = ResolveVideo(options.video, stdout);

  SystemConfig config;
  config.cpu = options.cpu;
  config.convKB = options.convKB;
  config.emsKB = options.emsKB;
  config.loadSegment = options.loadSegment;
  config.blaster = BlasterFor(options.card);
  const char* shell = std::getenv("SHELL");
  config.comspec = shell != nullptr && *shell != '\0' ? shell : "/bin/sh";
  config.envEdits = options.envEdits;
  // programPath stays empty: the loader names the program C:\NAME.EXE.
  config.execFootprintKB = options.execKB;
  if (options.mirror != MirrorChoice::kNone) {
    config.mirrorOut = stdout;
    config.mirrorErr = stderr;
    config.mirrorUtf8 = MirrorUtf8(options.mirror, STDOUT_FILENO);
    config.mirrorErrUtf8 = MirrorUtf8(options.mirror, STDERR_FILENO);
    // Standard error stays: the machine's own messages go there (and what a program writes to
    // handle 2 lands where the screen shows it too).
    if (video == VideoChoice::kText) config.mirrorOut = nullptr;
  }
  System system(config);
  Machine& machine = system.machine();

  bool paced = !options.fast && needs.paced;
  HostIoOptions io;
  io.title = program.name;
  io.video = video;
  io.audio = options.audio;
  io.paced = paced;
  io.wavPath = options.wavFile;
  io.analogLive = options.analog;
  io.wavAnalog = options.wavAnalog;
  if (options.screenshot) io.screenshots.push_back(*options.screenshot);
  HostIo host(io);
  std::string error;
  if (!host.Start(machine, &error)) {
    std::cerr << argv[0] << ": " << error << "\n";
    return kExitBadOption;
  }
  if (options.card.type != CardSpec::kNone) {
    auto card = std::make_shared<SoundBlaster>(machine, options.card);
    card->AddSink(&host);
    // The analog stage only where its output is used: live sound, or a WAV that asks for it.
    if ((options.analog && host.PacesToAudio()) || options.wavAnalog)
      card->AddAnalogSink(host.AnalogInput(), options.wavAnalog);
    system.Own(card);
  }

  HostSignals signals;
  TerminalInput input(machine.keyboard(), !host.HasWindow());  // a window takes the keys
  host.SetPollInput([&input](int timeoutMs) { input.Poll(timeoutMs); });
  HostLoop loop(machine, &input, paced);
  loop.AddTicker([&host](uint64_t nowNs) { host.Service(nowNs); });
  if (host.PacesToAudio()) loop.SetPacer([&host](uint64_t nowNs) { host.Pace(nowNs); });
  loop.SetWaiter([&host](int timeoutMs) { host.Wait(timeoutMs); });
  machine.SetHost(&loop, paced ? HostLoop::kTickNs : HostLoop::kUnpacedTickNs);
  system.beforeChild = [&input, &host] {
    host.ChildStarts();
    input.Suspend();
  };
  system.afterChild = [&input, &host] {
    input.Resume();
    host.ChildEnded();
  };

  for (const ScriptedKey& k : options.keys) {
    machine.clock().Schedule(k.atNs, [&machine, key = k.key] {
      machine.keyboard().Push(key);
      machine.keyboard().ScriptedDelivered();
    });
  }
  machine.keyboard().AddScripted(static_cast<int>(options.keys.size()));
  if (options.timeLimitNs) machine.SetTimeLimit(*options.timeLimitNs);
  if (trace) machine.bus().SetObserver([t = trace.get()](const PortAccess& a) { (*t)(a); });

  int code = RunProgram(system, program, options.dosCommandLine);
  machine.bus().SetObserver(nullptr);
  machine.SetHost(nullptr);
  std::fflush(stdout);
  if (!host.Finish(&error)) {
    std::cerr << argv[0] << ": " << error << "\n";
    if (code == 0) code = 1;  // the run's files are not what was asked for
  }
  return code;
}

}  // namespace pc
