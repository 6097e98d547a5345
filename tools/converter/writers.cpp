// The RAW and INC writers. Frames are built in the output buffer and written whenever it fills;
// a DOS write that takes fewer bytes than asked (a full disk) counts as a failure.
#include "platform/dos.h"
#include "platform/far.h"
#include "platform/runtime/text.h"
#include "tools/converter/kestrin.h"

namespace kestrin {

namespace rt = platform::runtime;

namespace {

DOS_STATE uint16_t outHandle = 0;
DOS_STATE uint16_t outUsed = 0;
DOS_STATE OutputError failure = OutputError::kNone;
DOS_STATE uint8_t lineLeft = 0;  // values still allowed on the current INC line

void Flush() {
  if (outUsed == 0 || failure != OutputError::kNone) {
    outUsed = 0;
    return;
  }
  uint16_t done = 0;
  if (!dos::Write(outHandle, Data().out, outUsed, done) || done != outUsed) failure = OutputError::kWrite;
  outUsed = 0;
}

void Put(uint8_t b) {
  Data().out[outUsed++] = b;
  if (outUsed == kOutBytes) Flush();
}

void PutText(const char* s) {
  while (*s != 0) Put(static_cast<uint8_t>(*s++));
}

bool Begin() {
  failure = OutputError::kNone;
  outUsed = 0;
  lineLeft = 0;
  if (!dos::Create(Data().rawName, 0, outHandle)) {
    failure = OutputError::kCreate;
    return false;
  }
  return true;
}

bool Finish() {
  Flush();
  if (!dos::Close(outHandle) && failure == OutputError::kNone) failure = OutputError::kWrite;
  return failure == OutputError::kNone;
}

// Calls emit(value) for every value of every frame: without stereo the converted bytes in order;
// with stereo byte i, then byte count-1-i.
template <class Emit>
void ForEachValue(const Settings& settings, uint16_t samples, uint32_t count, Emit emit) {
  platform::FarSegment buffer(samples);
  for (uint32_t i = 0; i < count && failure == OutputError::kNone; ++i) {
    emit(ConvertedValue(buffer.Byte(static_cast<uint16_t>(i)), settings.isSigned, settings.wide));
    if (settings.stereo) {
      uint8_t back = buffer.Byte(static_cast<uint16_t>(count - 1 - i));
      emit(ConvertedValue(back, settings.isSigned, settings.wide));
    }
  }
}

// One INC value: a new line (CR LF, two blanks, directive, blank) when the last one is full,
// else a comma; then the value right-aligned as an unsigned decimal number.
void EmitIncValue(uint16_t value, bool wide) {
  if (lineLeft == 0) {
    PutText(wide ? "\r\n  dw " : "\r\n  db ");
    lineLeft = wide ? 10 : 16;
  } else {
    Put(',');
  }
  char digits[rt::kNumberTextSize];
  uint8_t length = rt::FormatUnsigned(digits, value, wide ? 5 : 3);
  for (uint8_t i = 0; i < length; ++i) Put(static_cast<uint8_t>(digits[i]));
  --lineLeft;
}

}  // namespace

bool WriteRaw(const Settings& settings, uint16_t samples, uint32_t count) {
  if (!Begin()) return false;
  bool wide = settings.wide;
  ForEachValue(settings, samples, count, [wide](uint16_t value) {
    if (wide) {
      Put(static_cast<uint8_t>(value));  // low byte first
      Put(static_cast<uint8_t>(value >> 8));
    } else {
      Put(static_cast<uint8_t>(value));
    }
  });
  return Finish();
}

bool WriteInc(const Settings& settings, uint16_t samples, uint32_t count) {
  if (!Begin()) return false;
  bool wide = settings.wide;
  ForEachValue(settings, samples, count, [wide](uint16_t value) { EmitIncValue(value, wide); });
  return Finish();
}

OutputError WriteFailure() { return failure; }

}  // namespace kestrin
