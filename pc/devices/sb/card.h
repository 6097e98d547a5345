// The emulated Sound Blaster cards: DSP 1.05 (sb1), 2.01 (sb2), 3.02 with the Pro mixer (sbpro)
// and 4.05 with the 16 mixer (sb16), on the machine's I/O bus, DMA controllers and interrupt
// controllers. The card's sound goes to AudioSinks as chunks stamped with virtual time.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/core/audio.h"
#include "pc/core/bus.h"
#include "pc/core/clock.h"

namespace pc {

class Machine;

struct CardSpec {
  enum Type { kNone, kSb1, kSb2, kSbPro, kSb16 };
  Type type = kSb16;
  uint16_t port = 0x220;
  uint8_t irq = 7;    // 2, 5, 7 or 10; the ISA line IRQ 2 arrives as IRQ 9 on an AT
  uint8_t dma8 = 1;   // 0, 1 or 3
  uint8_t dma16 = 5;  // 5, 6 or 7 (used by sb16 only)
  bool operator==(const CardSpec&) const = default;
};

// `--card TYPE[:PORT:IRQ:DMA8:DMA16]`: TYPE none, sb1, sb2, sbpro or sb16; PORT hex 210-280 in
// steps of 10h; IRQ 2, 5, 7, 10; DMA8 0, 1, 3; DMA16 5, 6, 7. Trailing fields may be left out and
// keep their defaults (sb16:220:7:1:5). On failure returns nothing and explains in `*error`.
std::optional<CardSpec> ParseCardSpec(std::string_view text, std::string* error);

// The BLASTER value a user of this card would set ("A220 I7 D1 H5 T6"); "" for no card.
std::string BlasterFor(const CardSpec& cardSpec);

// Misbehaviours for tests of programs that must cope with a faulty or unusual card.
struct CardFaults {
  bool versionDiffersSecondTime = false;  // the second E1h answers a different version
  bool noIrqSetupBits = false;            // mixer 80h reads without an IRQ bit (SB16)
  bool noDmaSetupBits = false;            // mixer 81h reads without DMA bits (SB16)
  bool endlessCopyright = false;          // E3h's text never ends (repeats until reset)
  bool noResetAnswer = false;             // the DSP never answers a reset with AAh
};

// DSP timing facts, in virtual nanoseconds.
constexpr uint64_t kDspResetAnswerNs = 100 * kMicrosecond;  // AAh after the reset line falls
constexpr uint64_t kDspByteTakeNs = 2 * kMicrosecond;       // busy after each written byte
constexpr uint32_t kDirectOutputRateHz = 44100;             // stream rate of direct output (10h)

class Dsp;
class SbMixer;
class SbAnalogStage;

class SoundBlaster final : public IoDevice {
 public:
  SoundBlaster(Machine& machine, const CardSpec& cardSpec, const CardFaults& faults = {});
  ~SoundBlaster() override;
  SoundBlaster(const SoundBlaster&) = delete;
  SoundBlaster& operator=(const SoundBlaster&) = delete;

  // Every chunk of sound from now on also goes to `sink` (not owned; must outlive the card or be
  // removed first).
  void AddSink(AudioSink* sink);
  void RemoveSink(AudioSink* sink);
  // The card's analog output (mixer levels, tone and the model's output filter applied, 16-bit)
  // from now on also goes to `sink`, through an output stage of its own; `wide` keeps 16-bit
  // samples where the stage is flat too. The digital stream to the other sinks does not change.
  void AddAnalogSink(AudioSink* sink, bool wide = false);
  void RemoveAnalogSink(AudioSink* sink);
  // What the card has played up to now goes to the sinks (the sound is otherwise handed over at a
  // block's end or when a program looks): for a run that the host ends in mid-block.
  void SendOutPlayed();
  void SetFaults(const CardFaults& faults) { faults_ = faults; }

  const CardSpec& cardSpec() const { return spec_; }
  // DSP version as E1h answers it (major << 8 | minor).
  uint16_t DspVersion() const;
  bool HasMixer() const { return spec_.type == CardSpec::kSbPro || spec_.type == CardSpec::kSb16; }
  // State a test can look at without touching ports.
  bool SpeakerOn() const;
  bool IrqAsserted() const;

  uint8_t Read(uint16_t port) override;
  void Write(uint16_t port, uint8_t value) override;

 private:
  void OnDmaChange();

  Machine& machine_;
  CardSpec spec_;
  CardFaults faults_;
  std::vector<PortClaim> claims_;
  std::unique_ptr<SbMixer> mixer_;
  std::unique_ptr<Dsp> dsp_;
  struct AnalogOut {
    AudioSink* sink;
    std::unique_ptr<SbAnalogStage> stage;
  };
  std::vector<AnalogOut> analog_;
};

}  // namespace pc
