// Drives an emulated card through its ports as a DOS program would: counted polls of the status
// bits, the reset handshake, DMA set-up on the 8237, a block-interrupt handler that notes the
// virtual time of each interrupt; and test data in emulated memory.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pc/core/audio.h"
#include "pc/core/machine.h"
#include "pc/devices/sb/card.h"
#include "platform/interrupt.h"
#include "platform/port.h"
#include "tests/support/audio_recorder.h"

namespace kirvel::test {

using platform::In8;
using platform::Out8;

// Collects every chunk the card puts out.
using Recorder = AudioRecorder;

struct IrqLog {
  uint16_t ackPort = 0x22E;
  bool slave = false;
  std::vector<uint64_t> times;
};
inline IrqLog* g_irqLog = nullptr;

inline void TestIrqHandler() {
  IrqLog& log = *g_irqLog;
  log.times.push_back(pc::Machine::Current()->Now());
  platform::In8(log.ackPort);
  if (log.slave) platform::Out8(0xA0, 0x20);
  platform::Out8(0x20, 0x20);
}

// Hooks IRQ `irq` (2 arrives as 9 and goes through the slave) and unmasks it.
inline void HookIrq(IrqLog& log, int irq, uint16_t ackPort) {
  g_irqLog = &log;
  log.ackPort = ackPort;
  const int line = irq == 2 ? 9 : irq;
  log.slave = line >= 8;
  const uint8_t vector = static_cast<uint8_t>(line < 8 ? 0x08 + line : 0x70 + line - 8);
  platform::WriteVector(vector, platform::HandlerAddress(&TestIrqHandler));
  if (line < 8) {
    platform::Out8(0x21, static_cast<uint8_t>(platform::In8(0x21) & ~(1u << line)));
  } else {
    platform::Out8(0xA1, static_cast<uint8_t>(platform::In8(0xA1) & ~(1u << (line - 8))));
    platform::Out8(0x21, static_cast<uint8_t>(platform::In8(0x21) & ~0x04u));
  }
}

constexpr uint32_t kBuffer = 0x20000;

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 7) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * seed + (i >> 8));
  return v;
}

inline std::vector<uint8_t> Repeat(const std::vector<uint8_t>& v, size_t n) {
  std::vector<uint8_t> out;
  while (out.size() < n) out.insert(out.end(), v.begin(), v.end());
  out.resize(n);
  return out;
}

struct Card {
  explicit Card(pc::CardSpec::Type type, pc::CardSpec settings = {}, pc::CardFaults faults = {})
      : cardSpec(settings) {
    cardSpec.type = type;
    card = std::make_unique<pc::SoundBlaster>(machine, cardSpec, faults);
    card->AddSink(&out);
    base = cardSpec.port;
  }
  pc::Machine machine;
  std::unique_ptr<pc::SoundBlaster> card;
  Recorder out;
  uint16_t base = 0x220;
  pc::CardSpec cardSpec;

  uint16_t P(int offset) const { return static_cast<uint16_t>(base + offset); }
  bool Busy() { return (In8(P(0x0C)) & 0x80) != 0; }
  bool DataReady() { return (In8(P(0x0E)) & 0x80) != 0; }
  // A counted wait, then the write (also after the wait ran out), as the drivers do.
  bool Write(uint8_t v, int polls = 65535) {
    bool ok = false;
    for (int i = 0; i < polls; ++i) {
      if (!Busy()) {
        ok = true;
        break;
      }
    }
    Out8(P(0x0C), v);
    return ok;
  }
  void Write(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) Write(b);
  }
  // The byte, or nothing when the data bit did not come within `polls` reads.
  std::optional<uint8_t> Read(int polls = 65535) {
    for (int i = 0; i < polls; ++i) {
      if (DataReady()) return In8(P(0x0A));
    }
    return std::nullopt;
  }
  bool Reset() {
    Out8(P(0x06), 1);
    for (int i = 0; i < 4; ++i) In8(P(0x06));
    Out8(P(0x06), 0);
    auto b = Read();
    return b && *b == 0xAA;
  }
  uint8_t MixerRead(uint8_t index) {
    Out8(P(0x04), index);
    return In8(P(0x05));
  }
  void MixerWrite(uint8_t index, uint8_t value) {
    Out8(P(0x04), index);
    Out8(P(0x05), value);
  }
  uint64_t Now() { return machine.Now(); }
  void Store(uint32_t at, const std::vector<uint8_t>& data) {
    for (size_t i = 0; i < data.size(); ++i) machine.memory().Write8(static_cast<uint32_t>(at + i), data[i]);
  }
  // The usual start of a transfer test: `data` at kBuffer, the card's interrupt hooked and
  // acknowledged at base + `ackOffset`, the DSP reset.
  bool Start(const std::vector<uint8_t>& data = {}, int ackOffset = 0x0E) {
    Store(kBuffer, data);
    HookIrq(irqs, cardSpec.irq, P(ackOffset));
    return Reset();
  }
  IrqLog irqs;
  void Advance(uint64_t ns) { machine.AdvanceTo(machine.Now() + ns); }
};

// The usual driver sequence for an 8-bit channel (mask, flip-flop, mode, address, page, count,
// unmask), or for a 16-bit one with its word address and count.
inline void ProgramDma(int ch, uint32_t linear, uint32_t units, bool autoInit, bool toDevice = true) {
  static constexpr uint16_t kPage[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
  const uint8_t mode = static_cast<uint8_t>((toDevice ? 0x48 : 0x44) | (autoInit ? 0x10 : 0) | (ch & 3));
  const uint16_t count = static_cast<uint16_t>(units - 1);
  if (ch < 4) {
    Out8(0x0A, static_cast<uint8_t>(4 | ch));
    Out8(0x0C, 0);
    Out8(0x0B, mode);
    Out8(static_cast<uint16_t>(2 * ch), static_cast<uint8_t>(linear));
    Out8(static_cast<uint16_t>(2 * ch), static_cast<uint8_t>(linear >> 8));
    Out8(kPage[ch], static_cast<uint8_t>(linear >> 16));
    Out8(static_cast<uint16_t>(2 * ch + 1), static_cast<uint8_t>(count));
    Out8(static_cast<uint16_t>(2 * ch + 1), static_cast<uint8_t>(count >> 8));
    Out8(0x0A, static_cast<uint8_t>(ch));
  } else {
    const int k = ch - 4;
    const uint32_t word = linear >> 1;
    Out8(0xD4, static_cast<uint8_t>(4 | k));
    Out8(0xD8, 0);
    Out8(0xD6, mode);
    Out8(static_cast<uint16_t>(0xC0 + 4 * k), static_cast<uint8_t>(word));
    Out8(static_cast<uint16_t>(0xC0 + 4 * k), static_cast<uint8_t>(word >> 8));
    Out8(kPage[ch], static_cast<uint8_t>((linear >> 16) & 0xFE));
    Out8(static_cast<uint16_t>(0xC2 + 4 * k), static_cast<uint8_t>(count));
    Out8(static_cast<uint16_t>(0xC2 + 4 * k), static_cast<uint8_t>(count >> 8));
    Out8(0xD4, static_cast<uint8_t>(k));
  }
}

}  // namespace kirvel::test
