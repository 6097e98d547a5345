#include "tests/support/program_run.h"

#include <map>
#include <stdexcept>

namespace kirvel::test {

namespace {

std::function<int()> g_body;
int BodyMain() { return g_body(); }

}  // namespace

pc::CardSpec ParseCard(const std::string& card) {
  std::string error;
  std::optional<pc::CardSpec> cardSpec = pc::ParseCardSpec(card, &error);
  if (!cardSpec) throw std::invalid_argument("bad card " + card + ": " + error);
  return *cardSpec;
}

pc::KeyEvent KeyNamed(const std::string& name) {
  if (name == "esc") return {0x01, 0x1B};
  if (name == "space") return {0x39, ' '};
  static const std::map<char, uint8_t> scan = {
      {'p', 0x19}, {'r', 0x13}, {'x', 0x2D}, {'z', 0x2C}, {'a', 0x1E}};
  char c = name.at(0);
  char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  auto it = scan.find(lower);
  return {it != scan.end() ? it->second : uint8_t{0}, static_cast<uint8_t>(c)};
}

int RunBody(pc::System& system, std::function<int()> body, const BodyProgram& program,
            const std::string& commandLine) {
  g_body = std::move(body);
  platform::ProgramInfo info{program.name, BodyMain, program.dataImage, program.dataBytes, program.footprint};
  return pc::RunProgram(system, info, commandLine);
}

Pc::Pc(const PcSetup& setup) : setup_(setup), audio_(std::make_shared<AudioRecorder>()) {
  pc::CardSpec cardSpec = ParseCard(setup.card);
  pc::SystemConfig config;
  config.cpu = setup.cpu;
  config.emsKB = setup.emsKB;
  config.convKB = setup.convKB;
  config.loadSegment = setup.loadSegment;
  config.blaster = setup.blaster ? *setup.blaster : pc::BlasterFor(cardSpec);
  config.programPath = setup.programPath;
  config.hostDirectory = setup.hostDirectory;
  config.comspec = setup.comspec;
  system_ = std::make_unique<pc::System>(config);
  pc::Machine& m = system_->machine();
  if (cardSpec.type != pc::CardSpec::kNone) {
    // The recorder goes after the card that plays into it.
    if (setup.recordAudio) system_->Own(audio_);
    card_ = std::make_shared<pc::SoundBlaster>(m, cardSpec, setup.faults);
    if (setup.recordAudio) card_->AddSink(audio_.get());
    system_->Own(card_);
  }
  Keys(setup.typed);
  if (!setup.keys.empty()) m.keyboard().AddScripted(static_cast<int>(setup.keys.size()));
  for (const TimedKey& k : setup.keys) {
    m.clock().Schedule(static_cast<uint64_t>(k.seconds * 1e9), [&m, key = k.key] {
      m.keyboard().Push(key);
      m.keyboard().ScriptedDelivered();
    });
  }
  if (setup.limitSeconds > 0) m.SetTimeLimit(static_cast<uint64_t>(setup.limitSeconds * 1e9));
}

void Pc::Keys(const std::string& text) {
  for (char c : text) machine().keyboard().Push(pc::KeyEvent{0, static_cast<uint8_t>(c)});
}

Outcome Pc::Run(std::function<int()> body, const std::string& commandLine) {
  BodyProgram program;
  program.footprint.heapBytes = setup_.heapBytes;
  Outcome out;
  out.exitCode = RunBody(*system_, std::move(body), program, commandLine);
  out.console = system_->ConsoleOutput();
  out.errors = system_->ErrorOutput();
  return out;
}

Outcome Pc::Run(const platform::ProgramInfo& program, const std::string& commandLine) {
  Outcome out;
  out.exitCode = pc::RunProgram(*system_, program, commandLine);
  out.console = system_->ConsoleOutput();
  out.errors = system_->ErrorOutput();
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

}  // namespace kirvel::test
