// DOSRUN: runs a program for the DOSBox checks and keeps what COMMAND.COM's redirection cannot:
// the standard error stream (handle 2) goes to a file, and the exit code is written as a number.
// usage: DOSRUN CODEFILE ERRFILE PROGRAM.EXE [ARGUMENTS...]   (standard output stays as given)
#include <cstdint>

#include "platform/dos.h"
#include "platform/interrupt.h"
#include "platform/program.h"
#include "platform/runtime/runtime.h"

namespace {

namespace rt = platform::runtime;

constexpr uint16_t kNameSize = 80;

struct Data {
  char codeName[kNameSize];
  char errName[kNameSize];
  char program[kNameSize];
  char tail[128];
  char code[8];
};

bool ForceDuplicate(uint16_t handle, uint16_t onto) {
  platform::Registers r;
  r.ax = 0x4600;
  r.bx = handle;
  r.cx = onto;
  platform::Interrupt(0x21, r);
  return !r.Carry();
}

int Main() {
  Data& d = platform::ProgramData<Data>();
  if (rt::ParamCount() < 3) {
    rt::WriteLn(" usage: DOSRUN CODEFILE ERRFILE PROGRAM.EXE [ARGUMENTS...]");
    return 1;
  }
  rt::ParamStr(1, d.codeName, kNameSize);
  rt::ParamStr(2, d.errName, kNameSize);
  rt::ParamStr(3, d.program, kNameSize);
  // The tail: everything after the program's name as written.
  d.tail[0] = 0;
  char word[kNameSize];
  for (uint8_t p = 4; p <= rt::ParamCount(); ++p) {
    rt::ParamStr(p, word, kNameSize);
    if (p > 4) rt::AppendText(d.tail, " ", sizeof d.tail);
    rt::AppendText(d.tail, word, sizeof d.tail);
  }
  char spaced[sizeof d.tail + 1] = " ";
  rt::AppendText(spaced, d.tail, sizeof spaced);

  uint16_t err = 0;
  if (!dos::Create(d.errName, 0, err) || !ForceDuplicate(err, dos::kStderr)) {
    rt::WriteLn(" DOSRUN: cannot create the error file");
    return 1;
  }
  dos::Close(err);
  rt::SwapVectors();
  bool ran = dos::Execute(d.program, d.tail[0] != 0 ? spaced : "");
  rt::SwapVectors();
  uint16_t code =
      ran ? static_cast<uint16_t>(dos::ChildExitCode() & 0xFF) : static_cast<uint16_t>(1000 + dos::lastError);
  uint8_t n = rt::FormatUnsigned(d.code, code);
  d.code[n++] = '\r';
  d.code[n++] = '\n';
  uint16_t out = 0, done = 0;
  if (!dos::Create(d.codeName, 0, out)) return 1;
  dos::Write(out, d.code, n, done);
  dos::Close(out);
  return 0;
}

}  // namespace

extern const platform::ProgramInfo kDosrunProgram{"DOSRUN", Main, nullptr, sizeof(Data), {8192, 2048, 0}};
