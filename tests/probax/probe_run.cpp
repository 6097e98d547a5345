#include "tests/probax/probe_run.h"

#include <cctype>

#include "tests/support/temp_dir.h"
#include "tools/scanner/probax.h"

namespace fs = std::filesystem;

namespace kirvel::test {

ProbeOutcome RunProbax(const std::string& commandLine, const Probe& probe) {
  TempDir dir("probax");
  if (probe.logTarget) fs::create_symlink(*probe.logTarget, dir.Path(probe.logName));
  ProbeOutcome out;
  {
    PcSetup setup = probe;
    setup.hostDirectory = dir.path();
    Pc pc(setup);
    if (probe.before) probe.before(pc.machine());
    static_cast<Outcome&>(out) = pc.Run(kProbaxProgram, commandLine);
    if (probe.after) probe.after(pc.machine());
  }
  // DOS matches names without regard to case; so does the look-up here.
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& entry : fs::directory_iterator(dir.dir())) {
    if (probe.logTarget || lower(entry.path().filename().string()) != lower(probe.logName)) continue;
    out.log = ReadFile(entry.path());
  }
  return out;
}

}  // namespace kirvel::test
