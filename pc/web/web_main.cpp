#include "pc/web/web_main.h"

#include <emscripten.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "pc/devices/sb/card.h"
#include "pc/host/host_loop.h"
#include "pc/host/keys.h"
#include "pc/host/options.h"
#include "pc/host/run_setup.h"
#include "pc/host/terminal_input.h"
#include "pc/services/console.h"
#include "pc/services/system.h"
#include "pc/web/web_io.h"
#include "pc/web/web_shell.h"

EM_JS(void, kirvel_js_done, (int code, double busyMs, double virtualMs),
      { Module.kirvelHost.done(code, busyMs, virtualMs); });

namespace pc {
namespace {

Keyboard* g_keyboard = nullptr;  // the running machine's, for the page's key events
uint64_t g_endNs = 0;            // virtual time at the program's end

int Run(int argc, char** argv, const platform::ProgramInfo& program, HostNeeds needs) {
  HostOptions options;
  ParseResult parsed = ParseHostOptions(argc, argv, program, options, std::cout, std::cerr, needs);
  if (!parsed.run) return parsed.exitCode;
  const std::string label = ProgramLabel(program, argc > 0 ? argv[0] : nullptr);

  bool traceFailed = false;
  std::unique_ptr<PortTrace> trace = OpenPortTrace(options, label, std::cerr, &traceFailed);
  if (traceFailed) return kExitBadOption;

  SystemConfig config = MachineConfig(options);
  config.comspec = "C:\\COMMAND.COM";  // the page's built-in prompt (web_shell.cpp)
  if (options.mirror != MirrorChoice::kNone) {
    // The page's log panel shows the console as text.
    config.mirrorOut = stdout;
    config.mirrorErr = stderr;
    config.mirrorUtf8 = true;
  }
  System* running = nullptr;
  config.builtinChild = [&running, &program](const std::string&, const std::string&) {
    return RunBuiltinPrompt(*running, program.name);
  };
  System system(config);
  running = &system;
  Machine& machine = system.machine();

  bool paced = !options.fast && needs.paced;
  WebIoOptions io;
  io.paced = paced;
  io.audio = options.audio != AudioChoice::kNone;
  io.wavPath = options.wavFile;
  if (options.screenshot) io.screenshots.push_back(*options.screenshot);
  WebIo host(io);
  std::string error;
  if (!host.Start(machine, &error)) {
    std::cerr << label << ": " << error << "\n";
    return kExitBadOption;
  }
  SoundBlaster* soundBlaster = nullptr;
  if (options.card.type != CardSpec::kNone) {
    auto card = std::make_shared<SoundBlaster>(machine, options.card);
    card->AddSink(&host);
    system.Own(card);
    soundBlaster = card.get();
  }

  HostLoop loop(machine, nullptr, paced);
  loop.SetNote([&label](const std::string& text) { std::cerr << label << ": " << text << "\n"; });
  ConnectHost(machine, loop, host, paced);
  ArmRun(machine, options, trace.get());

  g_keyboard = &machine.keyboard();
  int code = RunProgram(system, program, options.dosCommandLine);
  g_keyboard = nullptr;
  g_endNs = machine.clock().Now();
  EndRun(machine, soundBlaster);
  trace.reset();
  std::fflush(stdout);
  if (!host.Finish(&error)) {
    std::cerr << label << ": " << error << "\n";
    if (code == 0) code = 1;
  }
  return code;
}

}  // namespace

int WebMain(int argc, char** argv, const platform::ProgramInfo& program, HostNeeds needs) {
  // The run's processor time counts from here (loading the wasm and the page's own work do not).
  PageYield(0);
  int code = Run(argc, argv, program, needs);
  double busy = BusyMs();
  std::fflush(stdout);
  std::fflush(stderr);
  kirvel_js_done(code, busy, static_cast<double>(g_endNs) / 1e6);
  return code;
}

}  // namespace pc

// The page's key events and its stop button.
extern "C" {

EMSCRIPTEN_KEEPALIVE void kirvel_web_key(int scan, int ascii) {
  if (pc::g_keyboard != nullptr)
    pc::g_keyboard->Push(pc::KeyEvent{static_cast<uint8_t>(scan), static_cast<uint8_t>(ascii)});
}

// A typed character, with the scan code of the US keyboard's key that makes it.
EMSCRIPTEN_KEEPALIVE void kirvel_web_char(int byte) {
  if (pc::g_keyboard != nullptr) pc::g_keyboard->Push(pc::KeyForByte(static_cast<uint8_t>(byte)));
}

// As Ctrl-C twice on the terminal: the run ends at the next tick, with its files completed.
EMSCRIPTEN_KEEPALIVE void kirvel_web_stop() {
  // A third request would end the process at once, without the run's files.
  while (!pc::EndRequested()) pc::RequestBreak(false);
}
}
