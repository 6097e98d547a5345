#include "tests/player_library/harness.h"

#include <stdexcept>

namespace libtest {

namespace {

std::function<int()> g_body;
int BodyMain() { return g_body(); }

}  // namespace

Pc::Pc(const Setup& setup) : setup_(setup) {
  std::string error;
  std::optional<pc::CardSpec> cardSpec = pc::ParseCardSpec(setup.card, &error);
  if (!cardSpec) throw std::invalid_argument(error);
  pc::SystemConfig config;
  config.cpu = setup.cpu;
  config.emsKB = setup.emsKB;
  config.convKB = setup.convKB;
  config.loadSegment = setup.loadSegment;
  config.blaster = setup.blaster ? *setup.blaster : pc::BlasterFor(*cardSpec);
  config.programPath = "C:\\TEST.EXE";
  config.hostDirectory = setup.hostDirectory;
  config.comspec = setup.comspec;
  system_ = std::make_unique<pc::System>(config);
  if (cardSpec->type != pc::CardSpec::kNone) {
    card_ = std::make_shared<pc::SoundBlaster>(system_->machine(), *cardSpec);
    system_->Own(card_);
  }
}

void Pc::Keys(const std::string& text) {
  for (char c : text) machine().keyboard().Push(pc::KeyEvent{0, static_cast<uint8_t>(c)});
}

Outcome Pc::Run(std::function<int()> body, const std::string& commandLine) {
  g_body = std::move(body);
  platform::ProgramInfo info{"TEST", BodyMain, nullptr, 0, {20000, 8000, setup_.heapBytes}};
  return Run(info, commandLine);
}

Outcome Pc::Run(const platform::ProgramInfo& program, const std::string& commandLine) {
  Outcome out;
  out.exitCode = pc::RunProgram(*system_, program, commandLine);
  out.console = system_->ConsoleOutput();
  return out;
}

std::vector<std::pair<uint16_t, uint8_t>> Writes(const std::vector<pc::PortAccess>& accesses,
                                                 const std::function<bool(uint16_t)>& keep) {
  std::vector<std::pair<uint16_t, uint8_t>> out;
  for (const pc::PortAccess& a : accesses) {
    if (a.write && (!keep || keep(a.port))) out.emplace_back(a.port, a.value);
  }
  return out;
}

}  // namespace libtest
