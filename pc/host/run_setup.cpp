#include "pc/host/run_setup.h"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace pc {

void PortTrace::operator()(const PortAccess& a) {
  if (std::fprintf(file_, "%llu.%09llu %-3s %04X %02X\n", static_cast<unsigned long long>(a.timeNs / kSecond),
                   static_cast<unsigned long long>(a.timeNs % kSecond), a.write ? "out" : "in", a.port,
                   a.value) < 0 &&
      errno_ == 0)
    errno_ = errno;
}

bool PortTrace::Close(std::string* error) {
  if (file_ == nullptr) return true;
  const bool failed = std::fflush(file_) != 0 || std::ferror(file_) != 0;
  if (failed && errno_ == 0) errno_ = errno;
  if (std::fclose(file_) != 0 && errno_ == 0) errno_ = errno;
  file_ = nullptr;
  if (errno_ == 0) return true;
  *error = path_ + ": " + std::strerror(errno_);
  return false;
}

std::unique_ptr<PortTrace> OpenPortTrace(const HostOptions& options, const std::string& label,
                                         std::ostream& err, bool* failed) {
  *failed = false;
  if (options.tracePortsFile.empty()) return nullptr;
  FILE* f = std::fopen(options.tracePortsFile.c_str(), "w");
  if (f == nullptr) {
    err << label << ": --trace-ports: cannot write '" << options.tracePortsFile
        << "': " << std::strerror(errno) << "\n";
    *failed = true;
    return nullptr;
  }
  return std::make_unique<PortTrace>(f, options.tracePortsFile);
}

SystemConfig MachineConfig(const HostOptions& options) {
  SystemConfig config;
  config.cpu = options.cpu;
  config.convKB = options.convKB;
  config.emsKB = options.emsKB;
  config.loadSegment = options.loadSegment;
  config.blaster = BlasterFor(options.card);
  config.envEdits = options.envEdits;
  // programPath stays empty: the loader names the program C:\NAME.EXE.
  config.execFootprintKB = options.execKB;
  return config;
}

void ArmRun(Machine& machine, const HostOptions& options, PortTrace* trace) {
  for (const ScriptedKey& k : options.keys) {
    machine.clock().Schedule(k.atNs, [&machine, key = k.key] {
      machine.keyboard().Push(key);
      machine.keyboard().ScriptedDelivered();
    });
  }
  machine.keyboard().AddScripted(static_cast<int>(options.keys.size()));
  if (options.timeLimitNs) machine.SetTimeLimit(*options.timeLimitNs);
  if (trace != nullptr) machine.bus().SetObserver([trace](const PortAccess& a) { (*trace)(a); });
}

void EndRun(Machine& machine, SoundBlaster* card) {
  if (card != nullptr) card->SendOutPlayed();
  machine.bus().SetObserver(nullptr);
  machine.SetHost(nullptr);
}

}  // namespace pc
