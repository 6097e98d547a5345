#include "pc/devices/sb/dsp.h"

#include <algorithm>

#include "pc/core/machine.h"
#include "pc/devices/sb/mixer.h"

namespace pc {
namespace {

DspGeneration GenerationOf(CardSpec::Type type) {
  switch (type) {
    case CardSpec::kSb1:
      return DspGeneration::k105;
    case CardSpec::kSb2:
      return DspGeneration::k201;
    case CardSpec::kSbPro:
      return DspGeneration::k302;
    default:
      return DspGeneration::k405;
  }
}

// The 4.05 firmware's identification text, put out by E3h and ended by a zero byte.
constexpr char kCopyright[] = "COPYRIGHT (C) CREATIVE TECHNOLOGY LTD, 1992.";

// Fixed answers whose real values are not documented (unconfirmed): the 3.02 ROM checksum, its
// auxiliary port pins and the obsolete status byte of 2.0x/3.xx.
constexpr uint8_t kChecksum302[2] = {0x5A, 0xC3};
constexpr uint8_t kAuxPins302 = 0xFF;
constexpr uint8_t kDspStatusByte = 0x00;
// 4.05 answers F4h with a constant.
constexpr uint8_t kChecksum405[2] = {0x7D, 0x1B};

}  // namespace

Dsp::Dsp(Machine& machine, const CardSpec& cardSpec, const CardFaults& faults, SbMixer* mixer)
    : machine_(machine),
      spec_(cardSpec),
      faults_(faults),
      mixer_(mixer),
      gen_(GenerationOf(cardSpec.type)),
      dac_(machine, gen_, mixer) {
  t16_.sixteen = true;
  ColdParameters();
}

Dsp::~Dsp() {
  Clock& clock = machine_.clock();
  for (Clock::EventId id : {resetEvent_, t8_.event, t16_.event}) clock.Cancel(id);
  for (Transfer* t : {&t8_, &t16_}) {
    if (t->channel >= 0) machine_.dma().SetRequest(t->channel, false);
  }
  if (assertedLine_ >= 0) machine_.pic().SetIrq(assertedLine_, false);
}

uint64_t Dsp::Now() const { return machine_.Now(); }

uint16_t Dsp::Version() const {
  switch (gen_) {
    case DspGeneration::k105:
      return 0x0105;
    case DspGeneration::k201:
      return 0x0201;
    case DspGeneration::k302:
      return 0x0302;
    case DspGeneration::k405:
      return 0x0405;
  }
  return 0;
}

// ---- Reset ----

void Dsp::WriteReset(uint8_t value) {
  const bool high = (value & 1) != 0;
  if (high && !resetLine_) {
    // 2.01 and 3.xx leave high-speed or MIDI UART mode on a reset and keep their parameters.
    warmReset_ =
        (gen_ == DspGeneration::k201 || gen_ == DspGeneration::k302) && (HighSpeedHold() || midiUart_);
    AbortAll();
    ready_ = false;
    machine_.clock().Cancel(resetEvent_);  // a new pulse before the last one was answered
    resetEvent_ = 0;
  } else if (!high && resetLine_) {
    machine_.clock().Cancel(resetEvent_);
    resetEvent_ = machine_.clock().Schedule(Now() + kDspResetAnswerNs, [this] { ResetDone(); });
  }
  resetLine_ = high;
}

void Dsp::ResetDone() {
  resetEvent_ = 0;
  if (faults_.noResetAnswer) return;
  if (!warmReset_) ColdParameters();
  warmReset_ = false;
  ready_ = true;
  Reply(0xAA);
}

// What a reset ends: every transfer and mode, pending interrupts, the read buffer.
void Dsp::AbortAll() {
  dac_.StopDirect();
  dac_.StopTone();
  for (Transfer* t : {&t8_, &t16_}) {
    if (t->active) Stop(*t);
    t->queued = false;
  }
  dac_.Release();
  if (e2Pending_) {
    const int ch = ChannelFor(false, nullptr);
    if (ch >= 0) machine_.dma().SetRequest(ch, false);
    e2Pending_ = false;
  }
  hung_ = false;
  midiUart_ = midiTimestamps_ = midiReadInterrupt_ = false;
  timerRunning_ = false;
  latchFull_ = false;
  need_ = -1;
  fifoCount_ = 0;
  text_ = nullptr;
  irq8_ = irq16_ = false;
  UpdateIrqLine();
}

// The state a cold reset leaves (FW302/FW405): speaker off, block size 07FFh, time constant 9Ch,
// the E2h seeds. The test register and the last-command byte survive.
void Dsp::ColdParameters() {
  dac_.ColdReset();
  blockSize_ = 0x07FF;
  SetTimeConstant(0x9C);
  rateStatusBit_ = 0;  // set again by the next rate command
  e2Add_ = 0xAA;
  e2Xor_ = 0x96;
  inputStereo_ = false;
}

// ---- Command pipeline ----

// The DSP takes the next byte from its write latch only in its command loop. Its answers go out
// through a one-byte read latch: while it has a further byte to put there it waits for the host
// to read the one before, and takes no command. With its last byte in the latch it goes back to
// its loop.
bool Dsp::Takes() const {
  return ready_ && !hung_ && !e2Pending_ && !HighSpeedHold() && fifoCount_ <= 1 && text_ == nullptr;
}

void Dsp::WriteCommand(uint8_t value) {
  if (!ready_) return;  // in reset: nothing is listening
  const uint64_t now = Now();
  if (midiUart_) {  // a MIDI byte out; no MIDI device is attached
    busyUntil_ = now + kDspByteTakeNs;
    return;
  }
  if (!Takes()) {  // stays in the latch (a later byte overwrites it) until the DSP comes back
    latch_ = value;
    latchFull_ = true;
    return;
  }
  busyUntil_ = now + kDspByteTakeNs;
  TakeByte(value);
}

void Dsp::TakeLatch() {
  if (!latchFull_ || !Takes()) return;
  latchFull_ = false;
  busyUntil_ = Now() + kDspByteTakeNs;
  TakeByte(latch_);
}

void Dsp::TakeByte(uint8_t value) {
  if (need_ < 0) {
    previousOpcode_ = opcode_;
    opcode_ = value;
    cmd_ = DecodeDspCommand(gen_, value);
    need_ = cmd_.args;
    if (cmd_.action == DspAction::kTimer && timerRunning_) need_ = 0;  // 4Fh stops a running timer
    have_ = 0;
  } else {
    args_[have_++] = value;
  }
  if (have_ >= need_) {
    need_ = -1;
    Execute();
  }
}

void Dsp::Reply(uint8_t value) {
  if (fifoCount_ == static_cast<int>(fifo_.size())) return;
  fifo_[(fifoHead_ + fifoCount_) % fifo_.size()] = value;
  ++fifoCount_;
}

uint8_t Dsp::ReadData() {
  if (fifoCount_ == 0) return lastRead_;  // with nothing waiting the last byte read repeats
  lastRead_ = fifo_[fifoHead_];
  fifoHead_ = (fifoHead_ + 1) % static_cast<int>(fifo_.size());
  --fifoCount_;
  if (fifoCount_ == 0 && text_ != nullptr) {
    if (*text_ == '\0' && textEndless_) text_ = kCopyright;
    Reply(static_cast<uint8_t>(*text_));
    text_ = *text_ == '\0' ? nullptr : text_ + 1;
  }
  TakeLatch();
  return lastRead_;
}

// Only bit 7 of the status ports is defined. The other bits read as real cards were seen to show
// them: 2Ah/AAh (idle/busy, empty/full) on the SB 2.0 and Pro, 7Fh/FFh on the SB16 (not
// confirmed for DSP 4.05).
uint8_t Dsp::StatusLowBits(bool set) const {
  const uint8_t low = Pre4() ? 0x2A : 0x7F;
  return static_cast<uint8_t>(low | (set ? 0x80 : 0x00));
}

uint8_t Dsp::ReadWriteStatus() {
  const bool busy = !ready_ || HighSpeedHold() || latchFull_ || Now() < busyUntil_;
  return StatusLowBits(busy);
}

uint8_t Dsp::ReadReadStatus() {
  SetIrq8(false);
  return StatusLowBits(fifoCount_ > 0);
}

uint8_t Dsp::Acknowledge16() {
  SetIrq16(false);
  return StatusLowBits(fifoCount_ > 0);
}

// ---- Interrupts ----

int Dsp::IrqLine() const {
  uint8_t irq = spec_.irq;
  if (gen_ == DspGeneration::k405 && mixer_ != nullptr) {
    // The SB16 takes its line from mixer register 80h.
    const uint8_t select = mixer_->IrqSelect();
    if (select & 0x01)
      irq = 2;
    else if (select & 0x02)
      irq = 5;
    else if (select & 0x04)
      irq = 7;
    else if (select & 0x08)
      irq = 10;
    else
      return -1;
  }
  return irq == 2 ? 9 : irq;  // the ISA line IRQ 2 is the AT's IRQ 9
}

void Dsp::SetIrq8(bool level) {
  if (irq8_ == level) return;
  irq8_ = level;
  UpdateIrqLine();
}

void Dsp::SetIrq16(bool level) {
  if (irq16_ == level) return;
  irq16_ = level;
  UpdateIrqLine();
}

void Dsp::UpdateIrqLine() {
  const bool level = irq8_ || irq16_;
  const int line = level ? IrqLine() : -1;
  if (line == assertedLine_) return;
  if (assertedLine_ >= 0) machine_.pic().SetIrq(assertedLine_, false);
  assertedLine_ = line;
  if (line >= 0) machine_.pic().SetIrq(line, true);
}

void Dsp::MixerWritten(uint8_t index) {
  if (gen_ == DspGeneration::k302 && index == 0x0E && mixer_ != nullptr && mixer_->Stereo()) {
    dac_.StereoSwitched();  // the first byte after the stereo switch goes to the left DAC
  }
  if (gen_ == DspGeneration::k405 && index == 0x80) UpdateIrqLine();
}

// ---- Rates ----

void Dsp::SetTimeConstant(uint8_t tc) {
  // 4.05 clamps a time constant above EAh to EAh (45454 Hz). Older DSPs are taken as they are
  // programmed: how they treat a constant beyond their documented limits is not documented.
  // FBh bit 7 looks at the value as written (its meaning is unconfirmed).
  rateStatusBit_ = tc < 0xF8 ? 0x80 : 0x00;
  if (gen_ == DspGeneration::k405 && tc > 0xEA) tc = 0xEA;
  timeConstant_ = tc;
  frameNum_ = static_cast<uint64_t>(256 - tc) * 1000;
  frameDen_ = 1;
}

void Dsp::SetRate(uint16_t hz) {
  // The documented range of 41h/42h starts at 5000 Hz; at the top the firmware's clamp of its
  // internal value to EAh gives 45454 Hz, the rate drivers ask for as "44100 at most".
  const uint32_t rate = std::clamp<uint32_t>(hz, 5000, 45454);
  frameNum_ = kSecond;
  frameDen_ = rate;
  // The firmware keeps the rate as a time-constant-like value; FBh bit 7 reports it below F8h.
  const uint32_t internal = 256 - std::min<uint32_t>(256, 1000000 / rate);
  rateStatusBit_ = internal < 0xF8 ? 0x80 : 0x00;
}

// ---- Status commands (4.05) ----

uint8_t Dsp::StatusFB() const {
  uint8_t s = 0;
  if (t8_.active) s |= t8_.setup.input ? 0x02 : 0x01;
  if (t16_.active) s |= t16_.setup.input ? 0x08 : 0x04;
  if (dac_.Speaker()) s |= 0x10;
  if (midiUart_ || midiReadInterrupt_) s |= 0x20;
  if (timerRunning_) s |= 0x40;
  return static_cast<uint8_t>(s | rateStatusBit_);
}

uint8_t Dsp::StatusFC() const {
  uint8_t s = 0;
  if (t8_.active && !t8_.paused) s |= 0x02;
  if (t8_.active && t8_.setup.autoInit && !t8_.exitPending) s |= 0x04;
  if (t16_.active && !t16_.paused) s |= 0x08;
  if (t16_.active && t16_.setup.autoInit && !t16_.exitPending) s |= 0x10;
  if (midiTimestamps_) s |= 0x20;
  return s;
}

// ---- E2h: DMA identification ----

void Dsp::DmaIdentification(uint8_t arg) {
  e2Add_ = static_cast<uint8_t>(e2Add_ + (arg ^ e2Xor_));
  e2Xor_ = static_cast<uint8_t>((e2Xor_ >> 2) | (e2Xor_ << 6));
  e2Value_ = e2Add_;
  e2Pending_ = true;
  DmaChanged();  // writes the byte at once when the channel is ready; otherwise the DSP waits
  if (e2Pending_) {
    const int ch = ChannelFor(false, nullptr);
    if (ch >= 0) machine_.dma().SetRequest(ch, true);
  }
}

// ---- Execution ----

void Dsp::Execute() {
  using A = DspAction;
  const uint8_t* a = args_.data();
  const uint16_t word = static_cast<uint16_t>(a[0] | (a[1] << 8));
  switch (cmd_.action) {
    case A::kIgnore:
    case A::kMidiWrite:
    case A::kRamLoad:
    case A::kTimerSet:
      break;
    case A::kDirectDac:
      dac_.Direct(a[0], ConnectedTransferPlays());
      break;
    case A::kDmaOut:
    case A::kDmaIn: {
      Setup s;
      s.input = cmd_.action == A::kDmaIn;
      s.autoInit = cmd_.autoInit;
      s.highSpeed = cmd_.highSpeed;
      s.adpcmBits = cmd_.adpcmBits;
      s.reference = cmd_.reference;
      s.lengthBytes = (cmd_.args == 2 ? word : blockSize_) + 1u;
      StartTransfer(false, s);
      break;
    }
    case A::kSb16Dma: {
      Setup s;
      const bool sixteen = (opcode_ & 0xF0) == 0xB0;
      s.input = (opcode_ & 0x08) != 0;
      s.autoInit = (opcode_ & 0x04) != 0;
      s.sb16Format = true;
      s.bits = sixteen ? 16 : 8;
      s.stereo = (a[0] & 0x20) != 0;
      s.isSigned = (a[0] & 0x10) != 0;
      const uint32_t samples = static_cast<uint32_t>(a[1] | (a[2] << 8)) + 1u;
      s.lengthBytes = samples * (sixteen ? 2u : 1u);
      StartTransfer(sixteen, s);
      break;
    }
    case A::kDirectAdc:
      Reply(0x80);  // nothing on the input: the ADC reads the middle of its range
      break;
    case A::kMidiReadPoll:
      hung_ = true;  // waits for a MIDI byte, and none comes
      break;
    case A::kMidiReadIrq:
      midiReadInterrupt_ = !midiReadInterrupt_;
      break;
    case A::kMidiUart:
      midiUart_ = true;
      midiTimestamps_ = (opcode_ & 0x02) != 0;
      break;
    case A::kTimeConstant:
      SetTimeConstant(a[0]);
      break;
    case A::kRate:
      SetRate(static_cast<uint16_t>((a[0] << 8) | a[1]));
      break;
    case A::kContinueAuto8:
      t8_.exitPending = false;
      break;
    case A::kContinueAuto16:
      t16_.exitPending = false;
      break;
    case A::kBlockSize:
      blockSize_ = word;
      break;
    case A::kSilence:
      dac_.StartSilence(static_cast<uint64_t>(word + 1u) * frameNum_ / frameDen_, [this] { SetIrq8(true); });
      break;
    case A::kInputMono:
      inputStereo_ = false;
      break;
    case A::kInputStereo:
      inputStereo_ = true;
      break;
    case A::kPause8:
      Pause(t8_);
      break;
    case A::kContinue8:
      Continue(t8_);
      break;
    case A::kPause16:
      Pause(t16_);
      break;
    case A::kContinue16:
      Continue(t16_);
      break;
    case A::kSpeakerOn:
      if (gen_ == DspGeneration::k105) Pause(t8_);  // 1.xx also halts DMA on speaker on
      dac_.SetSpeaker(true);
      break;
    case A::kSpeakerOff:
      dac_.SetSpeaker(false);
      break;
    case A::kSpeakerStatus:
      Reply(dac_.Speaker() ? 0xFF : 0x00);
      break;
    case A::kExitAuto8:
      if (t8_.active && t8_.setup.autoInit) t8_.exitPending = true;
      break;
    case A::kExitAuto16:
      if (t16_.active && t16_.setup.autoInit) t16_.exitPending = true;
      break;
    case A::kInvert:
      Reply(static_cast<uint8_t>(~a[0]));
      break;
    case A::kVersion: {
      const uint16_t v = Version();
      ++versionQueries_;
      const bool differ = faults_.versionDiffersSecondTime && versionQueries_ == 2;
      Reply(static_cast<uint8_t>(v >> 8));
      Reply(static_cast<uint8_t>((v & 0xFF) + (differ ? 1 : 0)));
      break;
    }
    case A::kDmaId:
      DmaIdentification(a[0]);
      break;
    case A::kCopyright:
      textEndless_ = faults_.endlessCopyright;
      Reply(static_cast<uint8_t>(kCopyright[0]));
      text_ = kCopyright + 1;
      break;
    case A::kWriteTest:
      testRegister_ = a[0];
      break;
    case A::kReadTest:
      Reply(testRegister_);
      break;
    case A::kSine:
      dac_.StartTone();
      hung_ = true;
      break;
    case A::kAuxStatus:
      Reply(kAuxPins302);
      break;
    case A::kIrq8:
      SetIrq8(true);
      break;
    case A::kIrq16:
      SetIrq16(true);
      break;
    case A::kChecksum: {
      const uint8_t* c = gen_ == DspGeneration::k405 ? kChecksum405 : kChecksum302;
      Reply(c[0]);
      Reply(c[1]);
      break;
    }
    case A::kRamTest:
      Reply(0x00);  // passed
      break;
    case A::kReadRam:
    case A::kInternalRead:
      Reply(ram_[a[0]]);
      break;
    case A::kWriteRam:
    case A::kInternalWrite:
      ram_[a[0]] = a[1];
      break;
    case A::kStatus:
      Reply(StatusFB());
      break;
    case A::kAuxStatus405:
      Reply(StatusFC());
      break;
    case A::kLastCommand:
      Reply(previousOpcode_);
      break;
    case A::kDspStatus:
      Reply(kDspStatusByte);
      break;
    case A::kHang:
      hung_ = true;
      break;
    case A::kAsp:
      for (int i = 0; i < cmd_.replies; ++i) Reply(0xFF);  // the absent chip's port
      break;
    case A::kTimer:
      timerRunning_ = !timerRunning_;
      break;
  }
}

}  // namespace pc
