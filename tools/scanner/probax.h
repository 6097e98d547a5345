// PROBAX, the DSP probe: identifies a Sound Blaster card at a base port, tries every DSP command
// and mixer register of a range on it, and writes what it finds to a log file. All console text
// goes to the standard error stream.
#pragma once
#include <cstdint>

#include "platform/program.h"

namespace probax {

constexpr uint16_t kNameSize = 128;  // a DOS command tail holds at most 126 characters

// Scan mask bits, each cleared by one NO... option.
constexpr uint8_t kDspScan = 0x01;
constexpr uint8_t kDspAssociative = 0x02;
constexpr uint8_t kDspReadScan = 0x04;
constexpr uint8_t kMixerIndexScan = 0x08;
constexpr uint8_t kMixerBitScan = 0x10;
constexpr uint8_t kMixerDefaultsScan = 0x20;
constexpr uint8_t kDspSections = kDspScan | kDspAssociative | kDspReadScan;
constexpr uint8_t kMixerSections = kMixerIndexScan | kMixerBitScan | kMixerDefaultsScan;
constexpr uint8_t kAllScans = kDspSections | kMixerSections;

// The settings of the run: options, their defaults, and what identification learns.
struct ProbeSettings {
  char logName[kNameSize];
  uint16_t basePort;
  uint8_t irq;
  uint8_t dma8;
  uint8_t dma16;              // 0 (unset) below DSP 4
  int16_t dspFirst, dspLast;  // both within 00h..FFh once the options are checked
  int16_t mixFirst, mixLast;
  uint8_t seed;    // the byte written whenever a DSP command is given argument bytes
  uint8_t xIndex;  // the mixer register read while DSP commands are tried
  bool mixerPresent;
  uint8_t scanMask;
  uint16_t pollLimit;  // status reads a DSP read or write makes before it gives up
};

constexpr uint16_t kLogBufferBytes = 1024;

// Near data that DOS reaches: the settings (with the log file's name) and the log's buffer.
struct ProbaxData {
  ProbeSettings settings;
  uint16_t logFill;
  uint8_t logBuffer[kLogBufferBytes];
};

ProbaxData& Data();
inline ProbeSettings& Settings() { return Data().settings; }

// ---- Options (options.cpp) ----

// Reads a number as the options write them: blanks and tabs skipped, an optional sign, then the
// digits of `base` (16 also takes a 0x prefix). `*end` is set behind the last digit, or to `text`
// when there is none (the value is then 0). Values saturate at +-(2^31 - 1).
int32_t ReadNumber(const char* text, uint8_t base, const char** end);

// Examines the parameters after the file name, in order. An invalid value prints its error and
// ends the examination there: the result is then the exit code (1), else 0.
uint8_t ReadOptions();

// ---- Log and console (log.cpp) ----

// One argument of a printf-like format: a number (%c, %d, %X) or a text (%s).
struct FormatArg {
  int32_t number = 0;
  const char* text = nullptr;
  constexpr FormatArg() = default;
  constexpr FormatArg(int32_t n) : number(n) {}    // NOLINT: numbers pass as they are
  constexpr FormatArg(const char* t) : text(t) {}  // NOLINT
};

// The formats used here: %c, %s, %d, %X with a width, '-' (left-aligned) and '0' (zero padding);
// a conversion without an argument left prints nothing. Line feeds go out as CR LF.
void LogFormat(const char* format, const FormatArg* args, uint8_t count);
void ConsoleFormat(const char* format, const FormatArg* args, uint8_t count);

template <class... T>
void LogF(const char* format, T... values) {
  const FormatArg args[] = {FormatArg(values)..., FormatArg()};
  LogFormat(format, args, sizeof...(T));
}
template <class... T>
void ConsoleF(const char* format, T... values) {
  const FormatArg args[] = {FormatArg(values)..., FormatArg()};
  ConsoleFormat(format, args, sizeof...(T));
}

// Creates (or empties) the log file and arranges that it is flushed and closed at every end of
// the program. False when DOS cannot create it.
bool OpenLog(const char* name);
void LogText(const char* text);  // line feeds as CR LF
void LogByte(uint8_t byte);      // written unchanged
void LogBoxLine();
void LogDashedLine();
void LogBarLine();
// A section's head: a dashed line and its title.
void LogSection(const char* title);

void ConsoleText(const char* text);  // line feeds as CR LF
// The progress status of one index: backspaces over the last five characters, a spinner
// character, a blank, the digit 0 and the index in two hexadecimal digits.
void ConsoleProgress(uint8_t index);

// ---- Card access and identification (card.cpp) ----

// Time-out flag: set when a DSP read or write gives up, cleared by a successful one and by every
// mixer read or write.
bool TimedOut();
void ClearTimeOut();
uint8_t DspRead();             // FFh after a time-out
void DspWrite(uint8_t value);  // not written after a time-out
bool DspReset();
uint8_t MixerRead(uint8_t index);
void MixerWrite(uint8_t index, uint8_t value);
void MixerReset();
bool DetectMixer();

uint8_t DspMajor();
uint8_t DspMinor();

// DSP reset, mixer detection, version and port-conflict test, the log's title and card blocks.
// Returns 0, or the exit code of a failure whose message it has printed.
uint8_t Identify();

// ---- DSP command scans (dsp_scan.cpp) ----

struct CommandRecord {
  uint16_t flags;
  uint8_t fbByte;
  uint8_t fcByte;
  uint8_t xValue;
  int16_t preCount;  // 255: the reading limit was reached
  int16_t writeCount;
  int16_t postCount;
};

constexpr uint16_t kListed = 0x0001;  // the trial ended with a result
constexpr uint16_t kIrq8 = 0x0002;
constexpr uint16_t kIrq16 = 0x0004;
constexpr uint16_t kIrqMpu = 0x0008;
constexpr uint16_t kDma8Raised = 0x0010;
constexpr uint16_t kDma8Dropped = 0x0020;
constexpr uint16_t kDma16Raised = 0x0040;
constexpr uint16_t kDma16Dropped = 0x0080;
constexpr uint16_t kNotCompleted = 0x0100;  // the DSP did not come back to command state

const CommandRecord& Command(uint8_t c);

// Chooses between the last-command method (the DSP reports its last command through FDh) and
// the version-check method. True for the last-command method.
bool ChooseTrialMethod();
bool LastCommandMethod();
void WriteParameters();
void EvaluateDsp();
void CommandScanSection();
void AssociativeScanSection();
void ReadScanSection();

// ---- Mixer scans (mixer_scan.cpp) ----

struct MixerEntry {
  uint8_t flags;  // bit 0 status detected, bit 1 value detected
  uint8_t defaultValue;
  uint8_t savedValue;
};
constexpr uint8_t kStatusDetected = 0x01;
constexpr uint8_t kValueDetected = 0x02;

const MixerEntry& Mixer(uint8_t r);

void EvaluateMixer();
void MixerIndexSection();
void MixerBitSection();
void MixerDefaultsSection();

}  // namespace probax

extern const platform::ProgramInfo kProbaxProgram;
