#include "tests/demos/demo_run.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "pc/core/machine.h"
#include "pc/services/arena.h"
#include "pc/services/dos.h"

namespace demos_test {
namespace {

class Collector : public pc::AudioSink {
 public:
  void Play(uint64_t startNs, const pc::AudioFormat& format, const uint8_t* data, size_t frames) override {
    chunks.push_back(Chunk{startNs, format, std::vector<uint8_t>(data, data + frames * format.FrameBytes())});
  }
  std::vector<Chunk> chunks;
};

bool Traced(uint16_t port) {
  return port <= 0x0F || port == 0x21 || (port >= 0x80 && port <= 0x8F) || (port >= 0xC0 && port <= 0xDF) ||
         (port >= 0x220 && port <= 0x22F);
}

bool ValueShown(uint16_t port) { return port == 0x22A || port == 0x225 || port == 0x21; }

std::string Line(char kind, uint16_t port, int value) {
  char text[32];
  if (value < 0) {
    std::snprintf(text, sizeof text, "%c %03X", kind, port);
  } else {
    std::snprintf(text, sizeof text, "%c %03X %02X", kind, port, value);
  }
  return text;
}

// Memory below the load segment is taken, as by drivers and resident programs, so that the
// environment and the DMA buffer come after the program and move with it.
void OccupyBelow(pc::Arena& arena, uint16_t loadSegment) {
  std::vector<pc::ArenaBlock> blocks;
  if (!arena.Walk(blocks)) return;
  for (const pc::ArenaBlock& b : blocks) {
    if (b.owner == pc::kOwnerFree && b.segment < loadSegment && loadSegment <= b.segment + b.size) {
      uint16_t below = static_cast<uint16_t>(loadSegment - 1 - b.segment);
      if (below > 0) arena.AllocateAt(b.segment, below, pc::kOwnerDos);
      return;
    }
  }
}

}  // namespace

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

std::vector<uint8_t> DemoRun::AudioBytes() const {
  std::vector<uint8_t> all;
  for (const Chunk& c : audio) all.insert(all.end(), c.data.begin(), c.data.end());
  return all;
}

double DemoRun::LongestGap() const {
  double longest = 0;
  for (size_t i = 1; i < audio.size(); ++i) {
    const Chunk& prev = audio[i - 1];
    uint64_t frames = prev.data.size() / prev.format.FrameBytes();
    uint64_t end = prev.startNs + frames * pc::kSecond / prev.format.rateHz;
    if (audio[i].startNs > end)
      longest = std::max(longest, static_cast<double>(audio[i].startNs - end) / 1e9);
  }
  return longest;
}

std::vector<std::string> DemoRun::Foreground() const {
  std::vector<Access> fg;
  for (const Access& a : ports) {
    if (a.depth == 0) fg.push_back(a);
  }
  return Normalise(fg);
}

std::vector<std::string> DemoRun::InHandler() const {
  std::vector<Access> in;
  for (const Access& a : ports) {
    if (a.depth > 0) in.push_back(a);
  }
  return Normalise(in);
}

std::vector<std::string> Normalise(const std::vector<Access>& accesses) {
  std::vector<std::string> out;
  for (const Access& a : accesses) {
    const pc::PortAccess& p = a.access;
    if (!Traced(p.port)) continue;
    if (p.write) {
      out.push_back(Line('W', p.port, p.value));
    } else if (p.port == 0x22C || p.port == 0x22E) {
      std::string poll = Line('R', p.port, -1) + "*";
      if (out.empty() || out.back() != poll) out.push_back(poll);
    } else {
      out.push_back(Line('R', p.port, ValueShown(p.port) ? p.value : -1));
    }
  }
  return out;
}

DemoRun RunDemo(const platform::ProgramInfo& program, const DemoSetup& setup) {
  pc::SystemConfig config;
  config.convKB = setup.convKB;
  config.loadSegment = setup.loadSegment;
  std::string error;
  std::optional<pc::CardSpec> cardSpec = pc::ParseCardSpec(setup.card, &error);
  if (!cardSpec) throw std::runtime_error("bad card: " + error);
  config.blaster = pc::BlasterFor(*cardSpec);
  pc::System system(config);
  pc::Machine& m = system.machine();

  auto sink = std::make_shared<Collector>();
  system.Own(sink);
  std::shared_ptr<pc::SoundBlaster> card;
  if (cardSpec->type != pc::CardSpec::kNone) {
    card = std::make_shared<pc::SoundBlaster>(m, *cardSpec, setup.faults);
    card->AddSink(sink.get());
    system.Own(card);
  }

  DemoRun run;
  run.picMaskBefore = m.pic().master().imr();
  // Mixer register 81h through the card's own ports, not the bus, so the trace does not show it.
  auto dmaSelect = [&card] {
    card->Write(0x224, 0x81);
    return card->Read(0x225);
  };
  if (card && card->HasMixer()) run.mixer81Before = dmaSelect();

  m.bus().SetObserver([&](const pc::PortAccess& a) {
    run.ports.push_back(Access{a, m.HandlerDepth()});
    if (setup.onAccess) setup.onAccess(system, a);
  });

  // Where the program and its buffer lie, looked at shortly after the start (the demos take
  // their memory before touching the card).
  m.clock().Schedule(pc::kMillisecond, [&] {
    std::vector<pc::ArenaBlock> blocks;
    uint16_t environment = m.memory().Read16((static_cast<uint32_t>(setup.loadSegment) << 4) + 0x2C);
    if (system.dos().arena().Walk(blocks)) {
      for (const pc::ArenaBlock& b : blocks) {
        if (b.owner == setup.loadSegment && b.segment != setup.loadSegment && b.segment != environment) {
          run.ownedBlocks.push_back(b.segment);
        }
      }
    }
  });

  m.keyboard().AddScripted(static_cast<int>(setup.keys.size()));
  for (const auto& [seconds, name] : setup.keys) {
    pc::KeyEvent key = KeyNamed(name);
    m.clock().Schedule(static_cast<uint64_t>(seconds * 1e9), [&m, key] {
      m.keyboard().Push(key);
      m.keyboard().ScriptedDelivered();
    });
  }
  m.SetTimeLimit(static_cast<uint64_t>(setup.limitSeconds * 1e9));
  OccupyBelow(system.dos().arena(), setup.loadSegment);
  if (setup.prepare) setup.prepare(system);

  run.exitCode = pc::RunProgram(system, program, "");
  run.dataSegment = m.DataSegment();
  m.bus().SetObserver(nullptr);
  run.console = system.ConsoleOutput();
  run.audio = sink->chunks;
  run.keyLeft = m.keyboard().HasKey();
  if (card && card->HasMixer()) run.mixer81After = dmaSelect();
  return run;
}

Expect& Expect::Out(uint16_t port, uint8_t value) {
  lines_.push_back(Line('W', port, value));
  return *this;
}
Expect& Expect::In(uint16_t port) {
  lines_.push_back(Line('R', port, -1));
  return *this;
}
Expect& Expect::In(uint16_t port, uint8_t value) {
  lines_.push_back(Line('R', port, value));
  return *this;
}
Expect& Expect::Poll(uint16_t port) {
  lines_.push_back(Line('R', port, -1) + "*");
  return *this;
}
Expect& Expect::DspReset() {
  Out(0x226, 1).In(0x226).In(0x226).In(0x226).In(0x226).Out(0x226, 0);
  return Poll(0x22E).In(0x22A, 0xAA);
}
Expect& Expect::DspResetNoAnswer() {
  Out(0x226, 1).In(0x226).In(0x226).In(0x226).In(0x226).Out(0x226, 0);
  return Poll(0x22E).In(0x22A, 0xFF);
}
Expect& Expect::Dsp(std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) Poll(0x22C).Out(0x22C, b);
  return *this;
}
Expect& Expect::Dma8(uint8_t mode, uint32_t linear, uint16_t lastByte) {
  Out(0x0A, 5).Out(0x0C, 5).Out(0x0B, mode).Out(0x83, static_cast<uint8_t>(linear >> 16));
  Out(0x02, static_cast<uint8_t>(linear)).Out(0x02, static_cast<uint8_t>(linear >> 8));
  Out(0x03, static_cast<uint8_t>(lastByte)).Out(0x03, static_cast<uint8_t>(lastByte >> 8));
  return Out(0x0A, 1);
}
Expect& Expect::Dma16(uint8_t mode, uint32_t linear, uint16_t lastWord) {
  uint32_t word = linear >> 1;
  Out(0xD4, 5).Out(0xD8, 5).Out(0xD6, mode).Out(0x8B, static_cast<uint8_t>(linear >> 16));
  Out(0xC4, static_cast<uint8_t>(word)).Out(0xC4, static_cast<uint8_t>(word >> 8));
  Out(0xC6, static_cast<uint8_t>(lastWord)).Out(0xC6, static_cast<uint8_t>(lastWord >> 8));
  return Out(0xD4, 1);
}
Expect& Expect::InstallIrq7(uint8_t maskBefore) {
  uint8_t open = static_cast<uint8_t>(maskBefore & 0x7F);
  return In(0x21, maskBefore).Out(0x21, open).In(0x21, open).Out(0x21, open);
}
Expect& Expect::MaskIrq7(uint8_t maskBefore) {
  uint8_t open = static_cast<uint8_t>(maskBefore & 0x7F);
  return In(0x21, open).Out(0x21, static_cast<uint8_t>(open | 0x80));
}
Expect& Expect::Then(const Expect& more) {
  lines_.insert(lines_.end(), more.lines_.begin(), more.lines_.end());
  return *this;
}

std::string TraceDiff(const std::vector<std::string>& want, const std::vector<std::string>& got) {
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  if (i == want.size() && i == got.size()) return "";
  std::ostringstream s;
  s << "traces differ at line " << i << " (want " << want.size() << " lines, got " << got.size() << ")\n";
  size_t from = i >= 3 ? i - 3 : 0;
  for (size_t k = from; k < i + 4; ++k) {
    s << "  " << k << ": want " << (k < want.size() ? want[k] : "-") << "   got "
      << (k < got.size() ? got[k] : "-") << "\n";
  }
  return s.str();
}

}  // namespace demos_test
