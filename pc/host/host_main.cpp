#include "pc/host/host_main.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pc/devices/sb/card.h"
#include "pc/host/host_io.h"
#include "pc/host/host_loop.h"
#include "pc/host/options.h"
#include "pc/host/run_setup.h"
#include "pc/host/stdio_stream.h"
#include "pc/host/terminal_input.h"
#include "pc/services/console.h"
#include "pc/services/system.h"

namespace pc {
namespace {

bool MirrorUtf8(MirrorChoice choice, int fd) {
  return choice == MirrorChoice::kUtf8 || (choice == MirrorChoice::kAuto && isatty(fd));
}

// A standard stream the caller closed (`>&-`) is opened on /dev/null: else the first file the run
// opens (the WAV file, the port trace) would get its number and the console's text with it.
void OpenClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

// Whether all that was written to standard output reached it; if not (a full disk, a pipe whose
// reader has gone while SIGPIPE is ignored), says why on standard error. `failure`: the errno
// that an earlier write met, if any.
bool StandardOutputWritten(const std::string& label, int failure = 0) {
  if (std::fflush(stdout) != 0 && failure == 0) failure = errno;
  if (failure == 0 && std::ferror(stdout) == 0) return true;
  const std::string line =
      label + ": standard output: " + (failure != 0 ? std::strerror(failure) : "write error") + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return false;
}

}  // namespace

int HostMain(int argc, char** argv, const platform::ProgramInfo& program, HostNeeds needs) {
  OpenClosedStandardStreams();
  // A lone --version: its line and nothing else.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    const std::string line = VersionLine(program, argv[0]) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return StandardOutputWritten(ProgramLabel(program, argv[0])) ? 0 : 1;
  }
  HostOptions options;
  ParseResult parsed = ParseHostOptions(argc, argv, program, options, stdout, stderr, needs);
  const std::string label = ProgramLabel(program, argc > 0 ? argv[0] : nullptr);
  if (!parsed.run) return parsed.exitCode == 0 && !StandardOutputWritten(label) ? 1 : parsed.exitCode;
  // The host's messages on standard error, after the label. Not through an std::ostream: its
  // set-up builds the locale, which a run without messages never needs.
  auto say = [&label](const std::string& message) {
    const std::string line = label + ": " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  };

  bool traceFailed = false;
  std::unique_ptr<PortTrace> trace;
  if (!options.tracePortsFile.empty()) {
    StdioStream err(stderr);
    trace = OpenPortTrace(options, label, err, &traceFailed);
  }
  if (traceFailed) return kExitBadOption;
  // The text screen on the terminal replaces the console mirror on standard output.
  VideoChoice video = ResolveVideo(options.video, stdout);

  SystemConfig config = MachineConfig(options);
  const char* shell = std::getenv("SHELL");
  config.comspec = shell != nullptr && *shell != '\0' ? shell : "/bin/sh";
  // A shell started by the program (MORELLA's) shows that it runs there: a variable to test, and
  // a prompt for shells that take theirs from the environment (a start-up file may set another).
  config.childDefaults = {"KIRVEL_SHELL=" + std::string(program.name),
                          "PS1=[" + std::string(program.name) + "] $ "};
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
  io.label = label;
  io.video = video;
  io.audio = options.audio;
  io.paced = paced;
  io.wavPath = options.wavFile;
  io.analogLive = options.analog;
  io.wavAnalog = options.wavAnalog;
  if (options.screenshot) io.screenshots.push_back(*options.screenshot);
  Console& console = system.console();
  if (config.mirrorErr != nullptr) io.say = [&console](const std::string& line) { console.Note(line); };
  if (config.mirrorOut != nullptr) io.atLineStart = [&console] { return console.OutAtLineStart(); };
  HostIo host(io);
  struct Unhook {  // the console outlives the host glue
    Console& console;
    ~Unhook() {
      console.SetBeforeMirror(nullptr);
      console.SetNoteSink(nullptr);
    }
  } unhook{console};
  console.SetBeforeMirror([&host] { host.BeforeProgramOutput(); });
  // The machine's own messages (a time limit, an interrupted run) would land inside a text
  // screen drawn on the terminal: they come after it.
  if (video == VideoChoice::kText)
    console.SetNoteSink([&host](const std::string& text) { host.HoldNote(text); });
  std::string error;
  if (!host.Start(machine, &error)) {
    say(error);
    return kExitBadOption;
  }
  for (const std::string& note : options.notes) host.Note(note);
  SoundBlaster* soundBlaster = nullptr;
  if (options.card.type != CardSpec::kNone) {
    auto card = std::make_shared<SoundBlaster>(machine, options.card);
    card->AddSink(&host);
    // The analog stage only where its output is used: live sound, or a WAV that asks for it.
    if ((options.analog && host.PacesToAudio()) || options.wavAnalog)
      card->AddAnalogSink(host.AnalogInput(), options.wavAnalog);
    system.Own(card);
    soundBlaster = card.get();
  }

  HostSignals signals;
  // Keys typed on the terminal count also while a window is open: they are not echoed there nor
  // left for the shell after the run.
  TerminalInput input(machine.keyboard(), host.HasWindow());
  host.SetPollInput([&input](int timeoutMs) { input.Poll(timeoutMs); });
  HostLoop loop(machine, &input, paced);
  loop.SetNote([&host](const std::string& text) { host.Note(text); });
  ConnectHost(machine, loop, host, paced);
  system.beforeChild = [&input, &host] {
    host.ChildStarts();
    input.Suspend();
  };
  system.breakRequested = [] { return BreakRequested(); };
  system.afterChild = [&input, &host] {
    input.Resume();
    host.ChildEnded();
  };

  ArmRun(machine, options, trace.get());

  int code = RunProgram(system, program, options.dosCommandLine);
  EndRun(machine, soundBlaster);
  std::fflush(stdout);
  if (!host.Finish(&error)) {
    say(error);
    if (code == 0) code = 1;  // the run's files are not what was asked for
  }
  if (trace && !trace->Close(&error)) {
    say(error);
    if (code == 0) code = 1;
  }
  // A reader that went away (SIGPIPE) ends the process by that signal, without a word.
  if (EndSignal() != SIGPIPE && !StandardOutputWritten(label, console.OutFailure()) && code == 0) code = 1;
  return code;
}

}  // namespace pc
