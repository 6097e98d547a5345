// The card's DSP: reset protocol, write latch and busy bit, read buffer, the commands of one
// generation, DMA transfers paced by the virtual clock and the block interrupts. What the DAC
// plays, and what reaches the sinks, is the SbDac's.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "pc/core/audio.h"
#include "pc/core/clock.h"
#include "pc/core/zeroed.h"
#include "pc/devices/sb/card.h"
#include "pc/devices/sb/dac.h"
#include "pc/devices/sb/dsp_commands.h"

namespace pc {

class Machine;
class SbMixer;

class Dsp {
 public:
  Dsp(Machine& machine, const CardSpec& cardSpec, const CardFaults& faults, SbMixer* mixer);
  ~Dsp();
  Dsp(const Dsp&) = delete;
  Dsp& operator=(const Dsp&) = delete;

  // ---- Ports (offsets from the base port) ----
  void WriteReset(uint8_t value);    // +6
  void WriteCommand(uint8_t value);  // +0Ch
  uint8_t ReadData();                // +0Ah
  uint8_t ReadWriteStatus();         // +0Ch
  uint8_t ReadReadStatus();          // +0Eh, acknowledges the 8-bit interrupt
  uint8_t Acknowledge16();           // +0Fh on the SB16

  // ---- Wiring ----
  uint8_t InterruptStatus() const { return static_cast<uint8_t>((irq8_ ? 1 : 0) | (irq16_ ? 2 : 0)); }
  void MixerWritten(uint8_t index);
  void DmaChanged();  // a DMA channel's mask or mode may have changed
  void CatchUp();     // pulls every unit due by now, so the channel's registers show the present
  void AddSink(AudioSink* sink);
  void RemoveSink(AudioSink* sink);

  DspGeneration generation() const { return gen_; }
  uint16_t Version() const;
  bool Speaker() const { return dac_.Speaker(); }
  bool IrqAsserted() const { return irq8_ || irq16_; }

 private:
  // One DMA transfer: the 8-bit slot (legacy commands and Cxh) or the 16-bit slot (Bxh).
  struct Setup {
    bool input = false, autoInit = false, highSpeed = false;
    uint8_t bits = 8;
    bool isSigned = false, stereo = false, sb16Format = false;
    uint8_t adpcmBits = 0;
    bool reference = false;
    uint32_t lengthBytes = 1;
  };
  struct Transfer {
    bool sixteen = false;  // the 16-bit interrupt and status bits (Bxh)
    bool active = false, paused = false, starving = false, exitPending = false;
    Setup setup;
    bool queued = false;
    Setup next;  // a command sent while this one ran: its block follows the current one
    int channel = -1;
    uint32_t unitBytes = 1;
    uint32_t blockUnits = 1, pos = 0;
    uint64_t anchorNs = 0;
    uint32_t anchorPos = 0;
    uint64_t unitNum = 1000, unitDen = 1;  // nanoseconds per DMA unit = unitNum / unitDen
    // Taken from the above once for the transfer: whole nanoseconds of one unit and of one byte,
    // the units of a streaming slice, the time from unit 0 to the block's end; and for the
    // current anchor, the block's end (UnitTime(blockUnits)).
    uint64_t unitFloorNs = 1000, byteNs = 1000, sliceUnits = 1, blockSpanNs = 1000;
    uint64_t blockEndNs = 0;
    uint64_t pausedOffsetNs = 0;  // while paused: time from the pause to the next unit
    // The first units of the next block, pulled in one call with the end of this one; the
    // pump at the block's end hands them on (`got` of the `want` it asks for, in pull_ at
    // `offset`).
    struct Ahead {
      bool held = false;
      uint32_t want = 0, got = 0, offset = 0;
    } ahead;
    AudioFormat format;
    Clock::EventId event = 0;
    SbDac::Stream stream;  // the bytes on their way to the DAC
  };

  uint64_t Now() const;
  bool Pre4() const { return gen_ != DspGeneration::k405; }

  // Command pipeline (dsp.cpp).
  bool Takes() const;
  void TakeByte(uint8_t value);
  void TakeLatch();
  void Execute();
  void Reply(uint8_t value);
  void ResetDone();
  void AbortAll();
  void ColdParameters();
  void SetTimeConstant(uint8_t tc);
  void SetRate(uint16_t hz);
  uint8_t StatusFB() const;
  uint8_t StatusFC() const;
  uint8_t StatusLowBits(bool set) const;
  void DmaIdentification(uint8_t arg);

  // Interrupts.
  int IrqLine() const;
  void SetIrq8(bool level);
  void SetIrq16(bool level);
  void UpdateIrqLine();

  // Transfers and output (dsp_transfer.cpp).
  void StartTransfer(bool sixteen, const Setup& setup);
  void Begin(Transfer& t, const Setup& setup);
  int ChannelFor(bool sixteenBitSamples, uint32_t* unitBytes) const;
  uint64_t UnitTime(const Transfer& t, uint32_t pos) const;
  void SetAnchor(Transfer& t, uint64_t ns, uint32_t pos);
  uint32_t DueUnits(const Transfer& t, uint64_t until) const;
  uint32_t NextBlockFirstPull(const Transfer& t, uint64_t until) const;
  static bool RunsOn(const Transfer& t);
  void Pump(Transfer& t, uint64_t until, bool joinNext = false);
  void Service(Transfer& t);
  void ScheduleNext(Transfer& t);
  void EndBlock(Transfer& t);
  void Stop(Transfer& t);
  void Pause(Transfer& t);
  void Continue(Transfer& t);
  void Resume(Transfer& t);
  bool HighSpeedHold() const;
  void OutputUnits(Transfer& t, uint8_t* data, uint32_t bytes, uint64_t firstNs);
  bool ConnectedTransferPlays() const;

  Machine& machine_;
  const CardSpec& spec_;
  const CardFaults& faults_;
  SbMixer* mixer_;
  DspGeneration gen_;
  SbDac dac_;

  // Reset and the command pipeline.
  bool resetLine_ = false;
  bool ready_ = true;  // initialised: takes bytes and answers
  bool warmReset_ = false;
  Clock::EventId resetEvent_ = 0;
  bool hung_ = false;  // stuck until reset
  bool midiUart_ = false, midiTimestamps_ = false, midiReadInterrupt_ = false;
  bool latchFull_ = false;  // a written byte the DSP has not taken yet
  uint8_t latch_ = 0;
  uint64_t busyUntil_ = 0;
  DspCommand cmd_;
  uint8_t opcode_ = 0;  // the command being taken or run
  int need_ = -1;       // argument bytes still wanted; -1 = waiting for an opcode
  int have_ = 0;
  std::array<uint8_t, 4> args_{};
  uint8_t previousOpcode_ = 0;  // the one before it, which FDh reports

  // The read buffer.
  std::array<uint8_t, 16> fifo_{};
  int fifoHead_ = 0, fifoCount_ = 0;
  uint8_t lastRead_ = 0;
  const char* text_ = nullptr;  // the rest of a reply text, put out as the host reads
  bool textEndless_ = false;

  // Parameters.
  uint8_t timeConstant_ = 0x9C;
  uint64_t frameNum_ = 100000, frameDen_ = 1;  // nanoseconds per sample frame
  uint16_t blockSize_ = 0x07FF;
  uint8_t testRegister_ = 0;
  uint8_t e2Add_ = 0xAA, e2Xor_ = 0x96;
  bool e2Pending_ = false;
  uint8_t e2Value_ = 0;
  uint8_t rateStatusBit_ = 0;  // FBh bit 7
  bool timerRunning_ = false;
  bool inputStereo_ = false;
  int versionQueries_ = 0;
  std::array<uint8_t, 256> ram_{};

  // Interrupts.
  bool irq8_ = false, irq16_ = false;
  int assertedLine_ = -1;

  // Transfers.
  Transfer t8_, t16_;
  // What a pump pulls: kPullRoom bytes for the DAC's partial frame, then up to two pulls.
  static constexpr uint32_t kPullUnits = 4096;  // units per DMA call
  static constexpr uint32_t kPullRoom = SbDac::kPlayRoom;
  // Zero pages, from the machine's pool while it has room: 16 KB that a vector would clear (four
  // faults of a start) where a pump uses a few hundred bytes of it.
  ZeroedArray<uint8_t> pull_{kPullRoom + 2 * kPullUnits * 2, true};
};

}  // namespace pc
