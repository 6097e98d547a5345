// The log file (buffered, flushed and closed by an exit procedure at every end of the program),
// the console (standard error, one DOS write per text), and the small printf-like formatter both
// use.
#include "platform/dos.h"
#include "platform/runtime/runtime.h"
#include "tools/scanner/probax.h"

namespace probax {
namespace {

namespace rt = platform::runtime;

constexpr uint8_t kRuleLength = 79;
constexpr char kBoxChar = '\xC4';  // the box line's horizontal stroke in code page 437
constexpr char kBarChar = '\x16';  // the bar line's thick stroke in code page 437
constexpr char kEvenSpinner = '\xF9', kOddSpinner = '\xFE';
constexpr uint16_t kConsoleLineBytes = 200;

DOS_STATE uint16_t logHandle = 0;
DOS_STATE bool logOpen = false;
DOS_STATE bool logFailed = false;  // a write, flush or close went wrong; reported once
DOS_STATE char consoleLine[kConsoleLineBytes] = {};
DOS_STATE uint16_t consoleFill = 0;

using PutFn = void (*)(char c);

void PutPadding(PutFn put, char c, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) put(c);
}

// One field: `body` of `length` characters (after `sign`, if any) right-aligned in `width`, or
// left-aligned with `left`; zero padding goes between the sign and the digits.
void PutField(PutFn put, const char* body, uint16_t length, char sign, uint8_t width, bool left, bool zero) {
  uint16_t total = static_cast<uint16_t>(length + (sign != 0 ? 1 : 0));
  uint16_t pad = width > total ? static_cast<uint16_t>(width - total) : 0;
  if (!left && !zero) PutPadding(put, ' ', pad);
  if (sign != 0) put(sign);
  if (!left && zero) PutPadding(put, '0', pad);
  for (uint16_t i = 0; i < length; ++i) put(body[i]);
  if (left) PutPadding(put, ' ', pad);
}

void Format(PutFn put, const char* f, const FormatArg* args, uint8_t count) {
  uint8_t next = 0;
  while (*f != '\0') {
    char c = *f++;
    if (c != '%') {
      put(c);
      continue;
    }
    bool left = false, zero = false;
    for (;; ++f) {
      if (*f == '-')
        left = true;
      else if (*f == '0')
        zero = true;
      else
        break;
    }
    uint8_t width = 0;
    while (*f >= '0' && *f <= '9') width = static_cast<uint8_t>(width * 10 + (*f++ - '0'));
    char conversion = *f;
    if (conversion == '\0') break;
    ++f;
    if (conversion == '%') {
      put('%');
      continue;
    }
    if (next >= count) continue;
    const FormatArg& a = args[next++];
    char digits[12];
    uint16_t length = 0;
    switch (conversion) {
      case 'c': {
        char ch = static_cast<char>(a.number);
        PutField(put, &ch, 1, 0, width, left, false);
        break;
      }
      case 's': {
        const char* text = a.text != nullptr ? a.text : "";
        PutField(put, text, rt::Length(text), 0, width, left, false);
        break;
      }
      case 'd': {
        uint32_t v = a.number < 0 ? 0u - static_cast<uint32_t>(a.number) : static_cast<uint32_t>(a.number);
        char reversed[12];
        do {
          reversed[length++] = static_cast<char>('0' + v % 10);
          v /= 10;
        } while (v != 0);
        for (uint16_t i = 0; i < length; ++i) digits[i] = reversed[length - 1 - i];
        PutField(put, digits, length, a.number < 0 ? '-' : 0, width, left, zero);
        break;
      }
      case 'X': {
        uint32_t v = static_cast<uint32_t>(a.number);
        char reversed[12];
        do {
          reversed[length++] = "0123456789ABCDEF"[v & 15];
          v >>= 4;
        } while (v != 0);
        for (uint16_t i = 0; i < length; ++i) digits[i] = reversed[length - 1 - i];
        PutField(put, digits, length, 0, width, left, zero);
        break;
      }
      default:
        break;
    }
  }
}

// ---- Log ----

void ReportLogFailure() {
  logFailed = true;
  rt::Write(" ERROR: Log file write failed");
}

// Writes out the buffer. A full disk shows as fewer bytes written than asked.
bool FlushLog() {
  ProbaxData& d = Data();
  if (d.logFill == 0) return true;
  uint16_t done = 0;
  bool ok = dos::Write(logHandle, d.logBuffer, d.logFill, done) && done == d.logFill;
  d.logFill = 0;
  return ok;
}

void PutLogByte(uint8_t b) {
  if (!logOpen || logFailed) return;
  ProbaxData& d = Data();
  d.logBuffer[d.logFill++] = b;
  if (d.logFill < kLogBufferBytes) return;
  if (!FlushLog()) {
    // Going on would only make a log that looks complete and is not.
    ReportLogFailure();
    rt::Halt(1);
  }
}

void PutLogChar(char c) {
  if (c == '\n') PutLogByte('\r');
  PutLogByte(static_cast<uint8_t>(c));
}

// The exit procedure: whatever the log holds reaches the file, after an error exit too. A log
// that cannot be completed must not end the run as a success.
void CloseLog() {
  if (!logOpen) return;
  bool ok = logFailed || FlushLog();
  ok = dos::Close(logHandle) && ok;
  logOpen = false;
  if (!ok && !logFailed) {
    ReportLogFailure();
    if (rt::ExitCode() == 0) rt::Halt(1);
  }
}

void LogRepeat(char c, uint8_t count) {
  for (uint8_t i = 0; i < count; ++i) PutLogChar(c);
}

// ---- Console ----

void PutConsoleChar(char c) {
  if (c == '\n') PutConsoleChar('\r');
  if (consoleFill < kConsoleLineBytes) consoleLine[consoleFill++] = c;
}

void FlushConsole() {
  rt::WriteBytes(consoleLine, consoleFill);
  consoleFill = 0;
}

}  // namespace

bool OpenLog(const char* name) {
  if (!dos::Create(name, 0, logHandle)) return false;
  logOpen = true;
  logFailed = false;
  Data().logFill = 0;
  rt::AddExitProc(CloseLog);
  return true;
}

void LogFormat(const char* format, const FormatArg* args, uint8_t count) {
  Format(PutLogChar, format, args, count);
}

void LogText(const char* text) {
  while (*text != '\0') PutLogChar(*text++);
}

void LogByte(uint8_t byte) { PutLogByte(byte); }

void LogBoxLine() {
  LogRepeat(kBoxChar, kRuleLength);
  PutLogChar('\n');
}

void LogDashedLine() {
  LogRepeat('-', kRuleLength);
  PutLogChar('\n');
}

void LogBarLine() {
  PutLogChar(' ');
  LogRepeat(kBarChar, kRuleLength - 1);
  PutLogChar('\n');
}

void LogSection(const char* title) {
  LogDashedLine();
  LogText(title);
}

void ConsoleFormat(const char* format, const FormatArg* args, uint8_t count) {
  Format(PutConsoleChar, format, args, count);
  FlushConsole();
}

void ConsoleText(const char* text) {
  while (*text != '\0') PutConsoleChar(*text++);
  FlushConsole();
}

void ConsoleProgress(uint8_t index) {
  ConsoleF("\b\b\b\b\b%c 0%02X", (index & 1) != 0 ? kOddSpinner : kEvenSpinner, index);
}

}  // namespace probax
