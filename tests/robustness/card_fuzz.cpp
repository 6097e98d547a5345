// libFuzzer target: an emulated card driven by random port traffic. The first byte picks the card
// type and its faults; the rest is a program of port accesses, DSP commands with arguments,
// mixer writes, DMA set-ups on the card's channels, interrupt line changes and waits. Whatever
// the traffic, the machine must neither crash nor leave a handler running, the card's output must
// move forward in time, and afterwards a reset and a plain single-cycle transfer must work again:
// the DSP answers its version and plays exactly the bytes it was given.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cpu.h"
#include "tests/sb/sb_driver.h"

namespace kirvel::test {
namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "card_fuzz: %s\n", what);
  std::abort();
}

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
};

// The ports a driver touches besides the card: the 8237 pair and its page registers, the 8259s.
constexpr uint16_t kSystemPorts[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x0B,
                                     0x0C, 0x0D, 0x0E, 0x0F, 0x81, 0x82, 0x83, 0x87, 0x89, 0x8A, 0x8B,
                                     0xC0, 0xC4, 0xC8, 0xCC, 0xC2, 0xC6, 0xCA, 0xCE, 0xD0, 0xD4, 0xD6,
                                     0xD8, 0xDA, 0xDC, 0xDE, 0x20, 0x21, 0xA0, 0xA1};

// Checks every chunk as it comes: a sane format, and no chunk starting before the previous one.
struct CheckedSink : pc::AudioSink {
  bool keep = false;  // the bytes are kept for the recovery's transfer only
  std::vector<uint8_t> bytes;
  uint64_t lastStart = 0;
  void Play(uint64_t startNs, const pc::AudioFormat& f, const uint8_t* data, size_t frames) override {
    if (f.rateHz == 0 || (f.channels != 1 && f.channels != 2) || (f.bits != 8 && f.bits != 16)) {
      Fail("a chunk of impossible format");
    }
    if (startNs < lastStart) {
      std::fprintf(stderr, "chunk at %llu ns after one at %llu ns\n",
                   static_cast<unsigned long long>(startNs), static_cast<unsigned long long>(lastStart));
      Fail("a chunk starts before the one before it");
    }
    lastStart = startNs;
    if (keep) bytes.insert(bytes.end(), data, data + frames * f.FrameBytes());
  }
};

constexpr uint32_t kArea = 0x20000;  // DMA lands here, well away from the vectors
constexpr uint64_t kTrafficLimit = pc::kSecond / 2;

void Traffic(Card& c, Reader& in) {
  pc::Machine& m = c.machine;
  while (in.More() && m.Now() < kTrafficLimit) {
    uint8_t op = in.Byte();
    switch (op % 12) {
      case 0:
        Out8(c.P(in.Byte() & 15), in.Byte());
        break;
      case 1:
        In8(c.P(in.Byte() & 15));
        break;
      case 2:
      case 3: {  // a command and up to three argument bytes, each after a counted wait
        uint8_t n = in.Byte();
        c.Write(in.Byte(), 64);
        for (n &= 3; n > 0; --n) c.Write(in.Byte(), 64);
        break;
      }
      case 4:
        c.MixerWrite(in.Byte(), in.Byte());
        break;
      case 5:
        c.MixerRead(in.Byte());
        break;
      case 6: {  // a whole DMA set-up on one of the card's channels, or any other
        uint8_t how = in.Byte();
        int ch = (how & 3) == 0 ? c.cardSpec.dma8 : (how & 3) == 1 ? c.cardSpec.dma16 : how >> 5;
        if (ch == 4) break;  // the cascade
        uint32_t linear = kArea + in.Word();
        uint32_t units = 1u + in.Word() % 4096;
        ProgramDma(ch, linear, units, (how & 4) != 0, (how & 8) == 0);
        break;
      }
      case 7:
        c.Advance((in.Byte() + 1u) * 20 * pc::kMicrosecond);
        break;
      case 8: {
        uint8_t which = in.Byte();
        Out8(kSystemPorts[which % std::size(kSystemPorts)], in.Byte());
        break;
      }
      case 9:
        if (in.Byte() & 1)
          platform::EnableInterrupts();
        else
          platform::DisableInterrupts();
        break;
      case 10:
        c.Reset();
        break;
      default:
        c.Read(static_cast<int>(in.Byte()));
        break;
    }
    if (m.HandlerDepth() != 0) Fail("a handler is still running between accesses");
  }
}

// After the traffic: the DMA controllers and the mixer set back as a driver would, a reset, the
// version, and a 256-byte single-cycle transfer that must come out byte for byte.
void Recovery(Card& c, CheckedSink& sink) {
  pc::Machine& m = c.machine;
  m.SetTimeLimit(pc::kNever);
  platform::DisableInterrupts();
  Out8(0x21, 0xFF);
  Out8(0xA1, 0xFF);
  Out8(0x0D, 0);  // master clear of both controllers, then the cascade back as the BIOS sets it
  Out8(0xDA, 0);
  Out8(0xD6, 0xC0);
  Out8(0xD4, 0x00);
  if (c.card->HasMixer()) c.MixerWrite(0, 0);
  if (c.cardSpec.type == pc::CardSpec::kSb16) {
    // The interrupt and DMA set-up registers survive a mixer reset: set them back as a driver does.
    c.MixerWrite(0x80, c.cardSpec.irq == 5 ? 0x02 : 0x04);
    c.MixerWrite(0x81, static_cast<uint8_t>(1u << c.cardSpec.dma8 | 1u << c.cardSpec.dma16));
  }
  if (!c.Reset()) Fail("no reset answer after the traffic");
  c.Write(0xE1);
  auto major = c.Read(), minor = c.Read();
  if (!major || !minor || (*major << 8 | *minor) != c.card->DspVersion())
    Fail("wrong version after the traffic");

  std::vector<uint8_t> sound = Pattern(256, 13);
  c.Store(kArea, sound);
  ProgramDma(c.cardSpec.dma8, kArea, 256, false);
  c.Write(0xD1);
  c.Write({0x40, 211});  // about 22 kHz
  sink.keep = true;
  c.Write({0x14, 255, 0});
  c.Advance(40 * pc::kMillisecond);
  const std::vector<uint8_t>& played = sink.bytes;
  if (played != sound) {
    std::fprintf(stderr, "played %zu bytes of 256\n", played.size());
    Fail("a single-cycle transfer after the traffic did not play its bytes");
  }
}

}  // namespace

}  // namespace kirvel::test

using namespace kirvel::test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const pc::CardSpec::Type kTypes[] = {pc::CardSpec::kSb1, pc::CardSpec::kSb2, pc::CardSpec::kSbPro,
                                              pc::CardSpec::kSb16};
  uint8_t pick = data[0];
  pc::CardFaults faults;
  faults.versionDiffersSecondTime = false;  // would make the version check meaningless
  faults.noIrqSetupBits = (pick & 0x04) != 0;
  faults.noDmaSetupBits = (pick & 0x08) != 0;
  faults.endlessCopyright = (pick & 0x10) != 0;
  pc::CardSpec cardSpec;
  cardSpec.irq = (pick & 0x20) ? 5 : 7;
  kirvel::test::Card c(kTypes[pick & 3], cardSpec, faults);
  CheckedSink sink;
  c.card->RemoveSink(&c.out);  // the driver's recorder keeps every chunk; the checked sink suffices
  c.card->AddSink(&sink);
  kirvel::test::IrqLog irqs;
  kirvel::test::HookIrq(irqs, cardSpec.irq, c.P((pick & 0x40) ? 0x0F : 0x0E));
  // An interrupt storm (a line held up with the controller in level mode) ends at the limit.
  c.machine.SetTimeLimit(kTrafficLimit + pc::kSecond);
  // Random DMA may land on the vector table; give it back after the traffic.
  std::vector<uint8_t> vectors(0x400);
  c.machine.memory().ReadBlock(0, vectors.data(), 0x400);
  Reader in{data + 1, size - 1};
  try {
    Traffic(c, in);
  } catch (const pc::MachineStop&) {
    // the time limit after a storm: a clean stop
  }
  c.machine.memory().WriteBlock(0, vectors.data(), 0x400);
  Recovery(c, sink);
  c.card->RemoveSink(&sink);
  return 0;
}
