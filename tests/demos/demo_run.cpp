#include "tests/demos/demo_run.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "pc/core/machine.h"
#include "pc/services/arena.h"
#include "pc/services/dos.h"

namespace kirvel::test {
namespace {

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

PcSetup DemoMachine(std::vector<TimedKey> keys, const std::string& card) {
  PcSetup setup;
  setup.card = card;
  setup.loadSegment = kDemoLoadSegment;
  setup.programPath = "";
  setup.keys = std::move(keys);
  setup.limitSeconds = 30;
  setup.recordAudio = true;
  return setup;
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

DemoRun RunDemo(const platform::ProgramInfo& program, const PcSetup& given, const DemoHooks& hooks) {
  PcSetup setup = given;
  if (!setup.loadSegment) setup.loadSegment = kDemoLoadSegment;
  const uint16_t loadSegment = *setup.loadSegment;
  Pc pc(setup);
  pc::System& system = pc.system();
  pc::Machine& m = pc.machine();
  pc::SoundBlaster* card = pc.card();

  DemoRun run;
  run.picMaskBefore = m.pic().master().imr();
  // Mixer register 81h through the card's own ports, not the bus, so the trace does not show it.
  auto dmaSelect = [card] {
    card->Write(0x224, 0x81);
    return card->Read(0x225);
  };
  if (card && card->HasMixer()) run.mixer81Before = dmaSelect();

  m.bus().SetObserver([&](const pc::PortAccess& a) {
    run.ports.push_back(Access{a, m.HandlerDepth()});
    if (hooks.onAccess) hooks.onAccess(system, a);
  });

  // Where the program and its buffer lie, looked at shortly after the start (the demos take
  // their memory before touching the card).
  m.clock().Schedule(pc::kMillisecond, [&] {
    std::vector<pc::ArenaBlock> blocks;
    uint16_t environment = m.memory().Read16((static_cast<uint32_t>(loadSegment) << 4) + 0x2C);
    if (system.dos().arena().Walk(blocks)) {
      for (const pc::ArenaBlock& b : blocks) {
        if (b.owner == loadSegment && b.segment != loadSegment && b.segment != environment) {
          run.ownedBlocks.push_back(b.segment);
        }
      }
    }
  });

  OccupyBelow(system.dos().arena(), loadSegment);
  if (hooks.prepare) hooks.prepare(system);

  Outcome out = pc.Run(program);
  run.exitCode = out.exitCode;
  run.dataSegment = m.DataSegment();
  m.bus().SetObserver(nullptr);
  run.console = out.console;
  run.audio = pc.audio().chunks;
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
Expect& Expect::Dsp(std::initializer_list<uint8_t> bytes) { return Dsp(std::vector<uint8_t>(bytes)); }
Expect& Expect::Dsp(const std::vector<uint8_t>& bytes) {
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

}  // namespace kirvel::test
