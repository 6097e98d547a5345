#include "pc/host/host_main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "pc/host/host_loop.h"
#include "pc/host/options.h"
#include "pc/host/program_table.h"
#include "pc/host/terminal_input.h"

#include "pc/sb/card.h"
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
                 static_cast<unsigned long long>(a.timeNs % kSecond), a.write ? "out" : "in", a.port, a.value);
  }

 private:
  FILE* file_;
};

std::string ProgramPath(const platform::ProgramInfo& program) { return std::string("C:\\") + program.name + ".EXE"; }

bool MirrorUtf8(MirrorChoice choice, int fd) {
  return choice == MirrorChoice::kUtf8 || (choice == MirrorChoice::kAuto && isatty(fd));
}

}  // namespace

int HostMain(int argc, char** argv, const platform::ProgramInfo& program) {
  HostOptions options;
  ParseResult parsed = ParseHostOptions(argc, argv, program, options, std::cout, std::cerr);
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
  if (!options.wavFile.empty()) std::cerr << argv[0] << ": --wav: WAV recording is not part of this build yet\n";
  if (options.screenshot) std::cerr << argv[0] << ": --screenshot: screenshots are not part of this build yet\n";

  SystemConfig config;
  config.cpu = options.cpu;
  config.convKB = options.convKB;
  config.emsKB = options.emsKB;
  config.loadSegment = options.loadSegment;
  config.blaster = BlasterFor(options.card);
  const char* shell = std::getenv("SHELL");
  config.comspec = shell != nullptr && *shell != '\0' ? shell : "/bin/sh";
  config.envEdits = options.envEdits;
  config.programPath = ProgramPath(program);
  config.execFootprintKB = options.execKB;
  if (options.mirror != MirrorChoice::kNone) {
    config.mirrorOut = stdout;
    config.mirrorErr = stderr;
    config.mirrorUtf8 = MirrorUtf8(options.mirror, STDOUT_FILENO);
  }
  System system(config);
  Machine& machine = system.machine();
  if (options.card.type != CardSpec::kNone) system.Own(std::make_shared<SoundBlaster>(machine, options.card));

  HostSignals signals;
  bool window = false;  // the SDL window, once the host glue opens one, takes the keys
  TerminalInput input(machine.keyboard(), !window);
  bool paced = !options.fast && TraitsFor(program.name).playsSound;
  HostLoop loop(machine, &input, paced);
  machine.SetHost(&loop, HostLoop::kTickNs);
  system.beforeChild = [&input] { input.Suspend(); };
  system.afterChild = [&input] { input.Resume(); };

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
  return code;
}

}  // namespace pc
