// The DOS service wrappers over interrupt 21h.
#include "platform/dos.h"

#include "platform/cpu.h"
#include "platform/interrupt.h"
#include "platform/program.h"

namespace dos {

DOS_STATE uint16_t lastError = 0;

namespace {

using platform::Registers;

bool Call(Registers& r) {
  platform::Interrupt(0x21, r);
  if (r.Carry()) {
    lastError = r.ax;
    return false;
  }
  return true;
}

// While near data sits in the transfer area interrupts stay off, so that a handler's own service
// call cannot reuse the area before this call has taken its data.
class Staging {
 public:
  explicit Staging(bool needed) : restore_(needed && platform::InterruptsEnabled()) {
    if (needed) platform::DisableInterrupts();
  }
  ~Staging() {
    if (restore_) platform::EnableInterrupts();
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

 private:
  bool restore_;
};

uint16_t Min(uint16_t a, uint16_t b) { return a < b ? a : b; }

// A NUL-terminated name as a far pointer: in place, or copied to `area` (false: too long).
bool FarName(const char* name, FarPtr area, uint16_t room, FarPtr& far) {
  if (platform::HasFarAddress(name)) {
    far = platform::FarFromNear(name);
    return true;
  }
  for (uint16_t i = 0; i < room; ++i) {
    platform::PokeByte(area + i, static_cast<uint8_t>(name[i]));
    if (name[i] == 0) {
      far = area;
      return true;
    }
  }
  lastError = 3;  // a name that long cannot be a path DOS finds
  return false;
}

bool NameCall(Registers& r, const char* name) {
  bool staged = !platform::HasFarAddress(name);
  Staging guard(staged);
  FarPtr far;
  if (!FarName(name, platform::TransferArea(), platform::TransferAreaSize(), far)) return false;
  r.ds = far.segment;
  r.dx = far.offset;
  return Call(r);
}

// 3Fh / 40h: a handle, a far buffer and a count in, the bytes moved in AX.
bool HandleCall(uint8_t function, uint16_t handle, FarPtr buffer, uint16_t count, uint16_t& done) {
  Registers r;
  r.SetAh(function);
  r.bx = handle;
  r.cx = count;
  r.ds = buffer.segment;
  r.dx = buffer.offset;
  done = 0;
  if (!Call(r)) return false;
  done = r.ax;
  return true;
}

}  // namespace

// ---- Console ----

void WriteChar(char c) {
  Registers r;
  r.SetAh(0x02);
  r.SetDl(static_cast<uint8_t>(c));
  platform::Interrupt(0x21, r);
}

void PrintString(FarPtr dollarTerminated) {
  Registers r;
  r.SetAh(0x09);
  r.ds = dollarTerminated.segment;
  r.dx = dollarTerminated.offset;
  platform::Interrupt(0x21, r);
}

void PrintString(const char* dollarTerminated) {
  if (platform::HasFarAddress(dollarTerminated)) return PrintString(platform::FarFromNear(dollarTerminated));
  // In pieces that fit the transfer area, each closed with its own '$'.
  FarPtr area = platform::TransferArea();
  uint16_t room = static_cast<uint16_t>(platform::TransferAreaSize() - 1);
  const char* p = dollarTerminated;
  while (*p != '$') {
    Staging guard(true);
    uint16_t n = 0;
    while (n < room && p[n] != '$') {
      platform::PokeByte(area + n, static_cast<uint8_t>(p[n]));
      ++n;
    }
    platform::PokeByte(area + n, '$');
    PrintString(area);
    p += n;
  }
}

// ---- Files ----

bool Create(const char* name, uint16_t attributes, uint16_t& handle) {
  Registers r;
  r.SetAh(0x3C);
  r.cx = attributes;
  if (!NameCall(r, name)) return false;
  handle = r.ax;
  return true;
}

bool Open(const char* name, uint8_t mode, uint16_t& handle) {
  Registers r;
  r.SetAh(0x3D);
  r.SetAl(mode);
  if (!NameCall(r, name)) return false;
  handle = r.ax;
  return true;
}

bool Close(uint16_t handle) {
  Registers r;
  r.SetAh(0x3E);
  r.bx = handle;
  return Call(r);
}

bool Delete(const char* name) {
  Registers r;
  r.SetAh(0x41);
  return NameCall(r, name);
}

bool Read(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t& done) {
  return HandleCall(0x3F, handle, buffer, count, done);
}

bool Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
  if (platform::HasFarAddress(buffer)) return Read(handle, platform::FarFromNear(buffer), count, done);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  FarPtr area = platform::TransferArea();
  done = 0;
  while (done < count) {
    Staging guard(true);
    uint16_t want = Min(static_cast<uint16_t>(count - done), platform::TransferAreaSize());
    uint16_t got = 0;
    if (!Read(handle, area, want, got)) return false;
    platform::CopyFromFar(out + done, area, got);
    done = static_cast<uint16_t>(done + got);
    if (got < want) break;  // end of file, or one console line
  }
  return true;
}

bool Write(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t& done) {
  return HandleCall(0x40, handle, buffer, count, done);
}

bool Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
  if (count == 0 || platform::HasFarAddress(buffer)) {
    FarPtr far = count == 0 ? platform::TransferArea() : platform::FarFromNear(buffer);
    return Write(handle, far, count, done);
  }
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  FarPtr area = platform::TransferArea();
  done = 0;
  while (done < count) {
    Staging guard(true);
    uint16_t want = Min(static_cast<uint16_t>(count - done), platform::TransferAreaSize());
    platform::CopyToFar(area, in + done, want);
    uint16_t put = 0;
    if (!Write(handle, area, want, put)) return false;
    done = static_cast<uint16_t>(done + put);
    if (put < want) break;  // disk full
  }
  return true;
}

bool Seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position) {
  Registers r;
  r.SetAh(0x42);
  r.SetAl(origin);
  r.bx = handle;
  uint32_t raw = static_cast<uint32_t>(offset);
  r.cx = static_cast<uint16_t>(raw >> 16);
  r.dx = static_cast<uint16_t>(raw);
  if (!Call(r)) return false;
  position = (static_cast<uint32_t>(r.dx) << 16) | r.ax;
  return true;
}

// ---- Memory ----

bool Allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest) {
  Registers r;
  r.SetAh(0x48);
  r.bx = paragraphs;
  if (!Call(r)) {
    largest = lastError == 8 ? r.bx : 0;
    return false;
  }
  segment = r.ax;
  return true;
}

bool Free(uint16_t segment) {
  Registers r;
  r.SetAh(0x49);
  r.es = segment;
  return Call(r);
}

bool Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
  Registers r;
  r.SetAh(0x4A);
  r.es = segment;
  r.bx = paragraphs;
  if (!Call(r)) {
    largest = lastError == 8 ? r.bx : 0;
    return false;
  }
  return true;
}

// ---- Vectors, process ----

FarPtr GetVector(uint8_t number) {
  Registers r;
  r.SetAh(0x35);
  r.SetAl(number);
  platform::Interrupt(0x21, r);
  return FarPtr(r.es, r.bx);
}

void SetVector(uint8_t number, FarPtr routine) {
  Registers r;
  r.SetAh(0x25);
  r.SetAl(number);
  r.ds = routine.segment;
  r.dx = routine.offset;
  platform::Interrupt(0x21, r);
}

uint16_t Version() {
  Registers r;
  r.SetAh(0x30);
  platform::Interrupt(0x21, r);
  return r.ax;
}

uint16_t CurrentPsp() {
  Registers r;
  r.SetAh(0x62);
  platform::Interrupt(0x21, r);
  return r.bx;
}

bool Execute(const char* program, const char* commandTail) {
  // Parameter block, then the tail (length, text, CR), then the name if it must be staged.
  constexpr uint16_t kBlock = 0, kTail = 14, kName = kTail + 128;
  uint16_t psp = CurrentPsp();
  Staging guard(true);
  FarPtr area = platform::TransferArea();
  uint16_t length = 0;
  while (commandTail != nullptr && commandTail[length] != 0 && length < 126) {
    platform::PokeByte(area + static_cast<uint16_t>(kTail + 1 + length),
                       static_cast<uint8_t>(commandTail[length]));
    ++length;
  }
  platform::PokeByte(area + kTail, static_cast<uint8_t>(length));
  platform::PokeByte(area + static_cast<uint16_t>(kTail + 1 + length), '\r');
  FarPtr block = area + kBlock;
  platform::PokeWord(block, 0);  // the child gets a copy of this program's environment
  platform::PokeWord(block + 2, static_cast<uint16_t>(area.offset + kTail));
  platform::PokeWord(block + 4, area.segment);
  platform::PokeWord(block + 6, 0x5C);
  platform::PokeWord(block + 8, psp);
  platform::PokeWord(block + 10, 0x6C);
  platform::PokeWord(block + 12, psp);
  FarPtr name;
  if (!FarName(program, area + kName, static_cast<uint16_t>(platform::TransferAreaSize() - kName), name))
    return false;
  Registers r;
  r.ax = 0x4B00;
  r.ds = name.segment;
  r.dx = name.offset;
  r.es = block.segment;
  r.bx = block.offset;
  return Call(r);
}

uint16_t ChildExitCode() {
  Registers r;
  r.SetAh(0x4D);
  platform::Interrupt(0x21, r);
  return r.ax;
}

void Terminate(uint8_t code) {
  Registers r;
  r.SetAh(0x4C);
  r.SetAl(code);
  platform::Interrupt(0x21, r);
  for (;;) {
  }
}

}  // namespace dos
