#include "tests/probax/probe_run.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "pc/services/system.h"
#include "tools/scanner/probax.h"

namespace fs = std::filesystem;

namespace probaxtest {

Outcome RunProbax(const std::string& commandLine, const Probe& probe) {
  std::string tmpl = (fs::temp_directory_path() / "probax-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("no temporary directory");
  const fs::path dir = tmpl;
  if (probe.logTarget) fs::create_symlink(*probe.logTarget, dir / probe.logName);

  std::string error;
  std::optional<pc::CardSpec> cardSpec = pc::ParseCardSpec(probe.card, &error);
  if (!cardSpec) throw std::invalid_argument(error);
  pc::SystemConfig config;
  config.hostDirectory = dir.string();
  config.blaster = probe.blaster ? *probe.blaster : pc::BlasterFor(*cardSpec);
  config.programPath = "C:\\PROBAX.EXE";
  Outcome out;
  {
    pc::System system(config);
    if (cardSpec->type != pc::CardSpec::kNone) {
      auto card = std::make_shared<pc::SoundBlaster>(system.machine(), *cardSpec, probe.faults);
      system.Own(card);
    }
    if (probe.before) probe.before(system.machine());
    out.exitCode = pc::RunProgram(system, kProbaxProgram, commandLine);
    if (probe.after) probe.after(system.machine());
    out.errors = system.ErrorOutput();
    out.console = system.ConsoleOutput();
  }
  // DOS matches names without regard to case; so does the look-up here.
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (probe.logTarget || lower(entry.path().filename().string()) != lower(probe.logName)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    out.log = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove_all(dir);
  return out;
}

}  // namespace probaxtest
