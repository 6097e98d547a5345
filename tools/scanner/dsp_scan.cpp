// DSP command trials and the three DSP sections of the log: the command scan, the associativity
// scan (pairs of commands where one changes the other's answer) and the read scan.
#include "platform/cpu.h"
#include "platform/hw/dma.h"
#include "platform/hw/sb.h"
#include "platform/port.h"
#include "tools/scanner/probax.h"

namespace probax {
namespace {

using platform::In8;
namespace sb = hw::sb;

constexpr uint16_t kTimer0 = 0x40;

// The DSP's own status queries (DSP 4).
constexpr uint8_t kStatus = 0xFB, kAuxStatus = 0xFC, kLastCommand = 0xFD;
constexpr uint8_t kSpeakerBit = 0x10;

constexpr uint8_t kMaxArguments = 15;
constexpr int16_t kReadLimit = 255;  // a count that reaches it means "without end"
constexpr uint16_t kRunBytes = 512;  // room for the pre and post bytes of one run
// Reads of the timer per pause step at most: a step normally takes about 50. A counter that does
// not run must not hang the probe.
constexpr uint16_t kMaxTimerReads = 65535;
constexpr char kNotCompletedMark = '\xFE';
constexpr char kEvenCrossSpinner = '\xFA', kOddCrossSpinner = '\xFE';

DOS_STATE CommandRecord commands[256] = {};
DOS_STATE bool lastCommandMethod = false;
DOS_STATE uint8_t firstRun[kRunBytes] = {};
DOS_STATE uint8_t secondRun[kRunBytes] = {};

struct RequestLines {
  uint8_t dma1, dma2;
};

// Interrupts are held off so that the two controllers are read at one moment.
RequestLines ReadRequestLines() {
  RequestLines lines{};
  platform::DisableInterrupts();
  lines.dma1 = In8(hw::dma::kStatus1);
  if (lastCommandMethod) lines.dma2 = In8(hw::dma::kStatus2);
  platform::EnableInterrupts();
  return lines;
}

// Flags for a request line that went up or down between two readings.
uint16_t LineChange(uint8_t before, uint8_t after, uint8_t bit, uint16_t raised, uint16_t dropped) {
  if (bit == 0 || ((before ^ after) & bit) == 0) return 0;
  return (after & bit) != 0 ? raised : dropped;
}

// Three steps of the timer's high byte: about a third of a millisecond, for interrupts and DMA
// requests that a command raises after a short while.
void TimerPause() {
  for (uint8_t step = 0; step < 3; ++step) {
    In8(kTimer0);
    uint8_t kept = In8(kTimer0);
    for (uint16_t i = 0; i < kMaxTimerReads; ++i) {
      In8(kTimer0);
      if (In8(kTimer0) != kept) break;
    }
  }
}

// Bytes the DSP returns before a read times out, up to the limit.
int16_t CountReplies() {
  ClearTimeOut();
  int16_t count = -1;
  while (!TimedOut() && count != kReadLimit) {
    DspRead();
    ++count;
  }
  return count;
}

// One trial of command c: with 0, 1, ... 15 argument bytes until the DSP shows a result.
void Trial(uint8_t c) {
  const ProbeSettings& s = Settings();
  CommandRecord& r = commands[c];
  const uint8_t dma8Bit = static_cast<uint8_t>((1u << (s.dma8 + 4)) & 0xB0);
  const uint8_t dma16Bit = static_cast<uint8_t>((1u << s.dma16) & 0xE0);
  for (uint8_t n = 0; n <= kMaxArguments && (r.flags & kListed) == 0; ++n) {
    DspReset();
    RequestLines before = ReadRequestLines();
    DspWrite(c);
    uint8_t interrupts = 0;
    if (lastCommandMethod) {
      TimerPause();
      interrupts = MixerRead(sb::kMixerIrqStatus);
      r.xValue = MixerRead(s.xIndex);
    } else if (s.mixerPresent) {
      r.xValue = MixerRead(s.xIndex);
    }
    r.preCount = CountReplies();
    r.writeCount = 0;
    ClearTimeOut();
    for (uint8_t i = 0; i < n && !TimedOut(); ++i) {
      DspWrite(s.seed);
      ++r.writeCount;
    }
    if (lastCommandMethod) {
      TimerPause();
      interrupts = static_cast<uint8_t>(interrupts | MixerRead(sb::kMixerIrqStatus));
      r.xValue = static_cast<uint8_t>(r.xValue | MixerRead(s.xIndex));
    } else if (s.mixerPresent) {
      r.xValue = static_cast<uint8_t>(r.xValue | MixerRead(s.xIndex));
    }
    r.postCount = CountReplies();
    RequestLines after = ReadRequestLines();

    uint16_t dma = LineChange(before.dma1, after.dma1, dma8Bit, kDma8Raised, kDma8Dropped);
    uint16_t irqs = 0;
    bool completed;
    if (lastCommandMethod) {
      dma |= LineChange(before.dma2, after.dma2, dma16Bit, kDma16Raised, kDma16Dropped);
      irqs = static_cast<uint16_t>((interrupts & 0x07) << 1);
      DspWrite(kLastCommand);
      completed = DspRead() == c && !TimedOut();
    } else {
      DspWrite(sb::kCmdVersion);
      bool majorRight = DspRead() == DspMajor();
      bool minorRight = DspRead() == DspMinor();
      completed = majorRight && minorRight && !TimedOut();
    }
    if (completed) {
      r.flags |= static_cast<uint16_t>(kListed | irqs | dma);
      if (lastCommandMethod) {
        DspWrite(kStatus);
        r.fbByte = DspRead();
        DspWrite(kAuxStatus);
        r.fcByte = DspRead();
      } else {
        DspWrite(sb::kCmdSpeakerStatus);
        uint8_t speaker = DspRead();
        // A DSP without the speaker status command answers nothing; FFh from a time-out is not
        // a speaker that is on.
        if (!TimedOut()) r.fbByte = static_cast<uint8_t>(r.fbByte | (speaker & kSpeakerBit));
        r.fcByte = 0;
      }
    } else if (r.preCount + r.postCount != 0 || dma != 0) {
      r.flags |= static_cast<uint16_t>(kListed | kNotCompleted | irqs | dma);
      r.fbByte = 0;
      r.fcByte = 0;
    }
    if (r.preCount == kReadLimit && r.postCount == kReadLimit && r.writeCount == 0) r.postCount = 0;
  }
}

// One run of command c as its trial found it: the command, its replies before the arguments,
// the seed bytes, the replies after them. Replies go into `into` (pre bytes, then post bytes)
// or are dropped.
void Run(uint8_t c, uint8_t* into) {
  const CommandRecord& r = commands[c];
  DspWrite(c);
  for (int16_t i = 0; i < r.preCount; ++i) {
    uint8_t b = DspRead();
    if (into != nullptr) into[i] = b;
  }
  for (int16_t i = 0; i < r.writeCount; ++i) DspWrite(Settings().seed);
  for (int16_t i = 0; i < r.postCount; ++i) {
    uint8_t b = DspRead();
    if (into != nullptr) into[r.preCount + i] = b;
  }
}

// A run's bytes, 22 to a line, continuation lines indented by ten blanks.
void LogRunBytes(const uint8_t* bytes, int16_t count) {
  for (int16_t i = 0; i < count; ++i) {
    LogF("%02X ", bytes[i]);
    if ((i + 1) % 22 == 0) LogText("\n          ");
  }
}

// The read scan's items go 24 to a line, continuation lines indented by six blanks.
void CountReadItem(uint8_t& items) {
  if (++items > 23) {
    LogText("\n      ");
    items = 0;
  }
}

void LogReadByte(uint8_t& items) {
  LogF("%02X ", DspRead());
  CountReadItem(items);
}

const char* Label(bool on, const char* label, const char* off) { return on ? label : off; }

}  // namespace

const CommandRecord& Command(uint8_t c) { return commands[c]; }

bool ChooseTrialMethod() {
  // The DSP reports its last command through FDh when it answers both probes: a command with an
  // argument byte, and one that returns a byte.
  DspReset();
  DspWrite(sb::kCmdDirectOut);
  DspWrite(0x80);
  DspWrite(kLastCommand);
  bool first = DspRead() == sb::kCmdDirectOut;
  DspReset();
  bool second = false;
  if (first) {
    DspWrite(sb::kCmdDirectIn);
    DspRead();
    DspWrite(kLastCommand);
    second = DspRead() == sb::kCmdDirectIn;
    DspReset();
  }
  lastCommandMethod = first && second;
  return lastCommandMethod;
}

bool LastCommandMethod() { return lastCommandMethod; }

void EvaluateDsp() {
  const ProbeSettings& s = Settings();
  ConsoleText("Evaluating DSP   ...      ");
  for (int16_t c = s.dspFirst; c <= s.dspLast; ++c) {
    ConsoleProgress(static_cast<uint8_t>(c));
    Trial(static_cast<uint8_t>(c));
  }
  ConsoleText("\b\b\b\b\b Done\n");
}

void CommandScanSection() {
  const ProbeSettings& s = Settings();
  LogSection("DSP COMMAND SCAN\n\n");
  LogBarLine();
  for (int16_t c = s.dspFirst; c <= s.dspLast; ++c) {
    const CommandRecord& r = commands[c];
    if ((r.flags & kListed) == 0) continue;
    const uint8_t fb = r.fbByte, fc = r.fcByte;
    const uint16_t f = r.flags;
    LogF(
        " %02X %c R%c%02X W:%02X R%c%02X - %7s %7s %8s %8s %7s %7s %6s\n"
        "        (FB:%02X FC:%02X)  %7s %7s %8s %8s %5s%2s %5s%2s X%02X:%02X\n",
        c, (f & kNotCompleted) ? kNotCompletedMark : '-', r.preCount == kReadLimit ? '>' : ':', r.preCount,
        r.writeCount, r.postCount == kReadLimit ? '>' : ':', r.postCount,
        Label(fb & 0x01, "DACDMA8", "-------"), Label(fb & 0x02, "ADCDMA8", "-------"),
        Label(fb & 0x04, "DACDMA16", "--------"), Label(fb & 0x08, "ADCDMA16", "--------"),
        Label(f & kIrq8, "IRQ8", "-------"), Label(f & kIrq16, "IRQ16", "-------"),
        Label(f & kIrqMpu, "IRQMPU", "------"), fb, fc, Label(fb & 0x10, "SPEAKER", "-------"),
        Label(fb & 0x80, "TIMECNT", "-------"), Label(fc & 0x04, "AUTOINT2", "--------"),
        Label(fc & 0x10, "AUTOINT4", "--------"), Label(f & (kDma8Raised | kDma8Dropped), "DMA8", "-----"),
        (f & kDma8Raised)    ? "HI"
        : (f & kDma8Dropped) ? "LO"
                             : "--",
        Label(f & (kDma16Raised | kDma16Dropped), "DMA16", "-----"),
        (f & kDma16Raised)    ? "HI"
        : (f & kDma16Dropped) ? "LO"
                              : "--",
        s.xIndex, r.xValue);
    LogBarLine();
  }
}

void AssociativeScanSection() {
  const ProbeSettings& s = Settings();
  LogSection("DSP ASSOCIATIVE SCAN\n\n");
  ConsoleText("Crosslinking DSP ...          ");
  for (int16_t i = s.dspFirst; i <= s.dspLast; ++i) {
    ConsoleF("\b\b\b\b\b\b\b\b\b%c 0%02X 000", (i & 1) ? kOddCrossSpinner : kEvenCrossSpinner, i);
    const CommandRecord& ri = commands[i];
    if ((ri.flags & kListed) == 0 || ri.preCount == kReadLimit) continue;
    const int16_t bytes = static_cast<int16_t>(ri.preCount + ri.postCount);
    for (int16_t k = s.dspFirst; k <= s.dspLast; ++k) {
      ConsoleF("\b\b%02X", k);
      const CommandRecord& rk = commands[k];
      if (k == i || (rk.flags & kListed) == 0 || rk.preCount == kReadLimit) continue;
      DspReset();
      Run(static_cast<uint8_t>(i), firstRun);
      Run(static_cast<uint8_t>(k), nullptr);
      Run(static_cast<uint8_t>(i), secondRun);
      bool differ = false;
      for (int16_t b = 0; b < bytes && !differ; ++b) differ = firstRun[b] != secondRun[b];
      if (!differ) continue;
      LogF(" %02X<>%02X - ", i, k);
      LogRunBytes(firstRun, bytes);
      LogText("\n          ");
      LogRunBytes(secondRun, bytes);
      LogText("\n");
      LogBarLine();
    }
  }
  ConsoleText("\b\b\b\b\b\b\b\b\b Done    \n");
}

void ReadScanSection() {
  const ProbeSettings& s = Settings();
  LogSection("DSP READ SCAN\n\n");
  ConsoleText("Reading DSP      ...      ");
  for (int16_t i = s.dspFirst; i <= s.dspLast; ++i) {
    ConsoleProgress(static_cast<uint8_t>(i));
    const CommandRecord& r = commands[i];
    if (r.preCount + r.postCount == 0) continue;
    DspReset();
    LogF(" %02X - ", i);
    DspWrite(static_cast<uint8_t>(i));
    uint8_t items = 0;
    for (int16_t n = 0; n < r.preCount; ++n) LogReadByte(items);
    if (r.preCount != 0 && r.postCount != 0) {
      LogText(":: ");
      CountReadItem(items);
    }
    for (int16_t n = 0; n < r.writeCount; ++n) DspWrite(s.seed);
    for (int16_t n = 0; n < r.postCount; ++n) LogReadByte(items);
    LogText("\n");
    LogBarLine();
  }
  ConsoleText("\b\b\b\b\b Done\n");
}

}  // namespace probax
