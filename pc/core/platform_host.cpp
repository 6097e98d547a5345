// The platform interface on the emulated PC: every call lands on the current machine.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/core/machine.h"
#include "platform/cpu.h"
#include "platform/far.h"
#include "platform/interrupt.h"
#include "platform/port.h"
#include "platform/program.h"

namespace {

// Out of line: every platform call has this check, and the browser build's ASYNCIFY would
// otherwise instrument each caller for the write to stderr.
[[noreturn, gnu::noinline, gnu::cold]] void NoCurrentMachine() {
  std::fprintf(stderr, "platform call without a current machine\n");
  std::abort();
}

pc::Machine& M() {
  pc::Machine* m = pc::Machine::Current();
  if (m == nullptr) NoCurrentMachine();
  return *m;
}

using platform::detail::HostByte;
using platform::detail::kVideoByteNs;
using platform::detail::kVideoEnd;
using platform::detail::kVideoStart;

// Video memory sits on the ISA bus: its accesses cost bus time, and like port accesses they are
// instruction boundaries where due events and interrupts are taken.
inline void ChargeVideo(uint32_t linear, uint32_t count) {
  if (linear < kVideoEnd && linear + count > kVideoStart) M().ChargeMemoryAccess(kVideoByteNs * count);
}

inline uint8_t Get(uint32_t linear) { return *HostByte(linear); }
inline void Put(uint32_t linear, uint8_t v) { *HostByte(linear) = v; }

// The `count` bytes from `p` on as runs of host memory: each run stays inside one 16 KB page and
// does not wrap the offset. `f(host, done, run)` gets the run's host address, the bytes before it
// and its length.
template <typename F>
void ForEachRun(platform::FarPtr p, uint16_t count, F f) {
  constexpr uint32_t kPageBytes = 1u << platform::detail::kPageShift;
  uint32_t done = 0;
  while (done < count) {
    const platform::FarPtr at = p + static_cast<uint16_t>(done);
    const uint32_t l = platform::Linear(at);
    const uint32_t run = std::min({count - done, 0x10000u - at.offset, kPageBytes - (l & (kPageBytes - 1))});
    f(HostByte(l), done, run);
    done += run;
  }
}

// Whether `count` bytes from `p` lie in one page without a wrap of the offset (nearly every copy
// of program code): one move then does it.
inline bool OneRun(platform::FarPtr p, uint32_t linear, uint16_t count) {
  constexpr uint32_t kPageBytes = 1u << platform::detail::kPageShift;
  return (linear & (kPageBytes - 1)) + count <= kPageBytes && p.offset + count <= 0x10000u;
}

}  // namespace

namespace platform {

namespace detail {
void StaleAccessor() {
  std::fprintf(stderr, "FarSegment used after the memory under it was remapped\n");
  std::abort();
}
}  // namespace detail

uint8_t In8(uint16_t port) { return M().PortRead(port); }
void Out8(uint16_t port, uint8_t value) { M().PortWrite(port, value); }

void DisableInterrupts() { M().SetInterruptFlag(false); }
void EnableInterrupts() { M().SetInterruptFlag(true); }
bool InterruptsEnabled() { return M().InterruptFlag(); }
uint16_t ReadFlags() { return M().ReadFlags(); }
void WriteFlags(uint16_t flags) { M().WriteFlags(flags); }
void DelayMs(uint16_t ms) {
  pc::Machine& m = M();
  m.AdvanceTo(m.Now() + ms * pc::kMillisecond);
}

uint8_t PeekByte(FarPtr p) {
  uint32_t l = Linear(p);
  ChargeVideo(l, 1);
  return Get(l);
}
void PokeByte(FarPtr p, uint8_t value) {
  uint32_t l = Linear(p);
  ChargeVideo(l, 1);
  Put(l, value);
}
uint16_t PeekWord(FarPtr p) { return static_cast<uint16_t>(PeekByte(p) | (PeekByte(p + 1) << 8)); }
void PokeWord(FarPtr p, uint16_t value) {
  PokeByte(p, static_cast<uint8_t>(value));
  PokeByte(p + 1, static_cast<uint8_t>(value >> 8));
}
uint32_t PeekDword(FarPtr p) { return PeekWord(p) | (static_cast<uint32_t>(PeekWord(p + 2)) << 16); }
void PokeDword(FarPtr p, uint32_t value) {
  PokeWord(p, static_cast<uint16_t>(value));
  PokeWord(p + 2, static_cast<uint16_t>(value >> 16));
}

void FarFill(FarPtr dst, uint8_t value, uint16_t count) {
  ChargeVideo(Linear(dst), count);
  ForEachRun(dst, count, [value](uint8_t* host, uint32_t, uint32_t run) { std::memset(host, value, run); });
}
void FarCopy(FarPtr dst, FarPtr src, uint16_t count) {
  ChargeVideo(Linear(dst), count);
  ChargeVideo(Linear(src), count);
  // Byte by byte, forward, where the two ranges share host memory (a copy onto itself a few
  // bytes on repeats a pattern, as the processor's string move does); otherwise in runs.
  bool apart = true;
  ForEachRun(dst, count, [&](uint8_t* d, uint32_t, uint32_t dn) {
    ForEachRun(src, count,
               [&](uint8_t* s, uint32_t, uint32_t sn) { apart = apart && (d + dn <= s || s + sn <= d); });
  });
  if (!apart) {
    for (uint16_t i = 0; i < count; ++i) Put(Linear(dst + i), Get(Linear(src + i)));
    return;
  }
  uint8_t piece[4096];
  for (uint16_t done = 0; done < count;) {
    const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(count - done, sizeof piece));
    ForEachRun(src + done, n,
               [&](uint8_t* host, uint32_t at, uint32_t run) { std::memcpy(piece + at, host, run); });
    ForEachRun(dst + done, n,
               [&](uint8_t* host, uint32_t at, uint32_t run) { std::memcpy(host, piece + at, run); });
    done = static_cast<uint16_t>(done + n);
  }
}

void CopyToFar(FarPtr dst, const void* src, uint16_t count) {
  const uint32_t l = Linear(dst);
  ChargeVideo(l, count);
  if (OneRun(dst, l, count)) {
    std::memmove(HostByte(l), src, count);
    return;
  }
  const uint8_t* s = static_cast<const uint8_t*>(src);
  ForEachRun(dst, count,
             [s](uint8_t* host, uint32_t done, uint32_t run) { std::memmove(host, s + done, run); });
}
void CopyFromFar(void* dst, FarPtr src, uint16_t count) {
  const uint32_t l = Linear(src);
  ChargeVideo(l, count);
  if (OneRun(src, l, count)) {
    std::memmove(dst, HostByte(l), count);
    return;
  }
  uint8_t* d = static_cast<uint8_t*>(dst);
  ForEachRun(src, count,
             [d](uint8_t* host, uint32_t done, uint32_t run) { std::memmove(d + done, host, run); });
}

uint16_t DataSegment() { return M().DataSegment(); }

FarPtr FarFromNear(const void* p) {
  pc::Machine& m = M();
  const uint8_t* base = HostByte(static_cast<uint32_t>(m.DataSegment()) << 4);
  const uint8_t* q = static_cast<const uint8_t*>(p);
  if (!HasFarAddress(p)) {
    std::fprintf(stderr, "FarFromNear: %p is not in the program's data segment\n", p);
    std::abort();
  }
  return FarPtr(m.DataSegment(), static_cast<uint16_t>(q - base));
}

bool HasFarAddress(const void* p) {
  const uint8_t* base = HostByte(static_cast<uint32_t>(M().DataSegment()) << 4);
  const uint8_t* q = static_cast<const uint8_t*>(p);
  return q >= base && q < base + 0x10000 &&
         HostByte(Linear(FarPtr(M().DataSegment(), static_cast<uint16_t>(q - base)))) == q;
}

FarPtr TransferArea() { return M().TransferArea(); }
uint16_t TransferAreaSize() { return M().TransferAreaSize(); }

void* ProgramDataRecord() { return HostByte(static_cast<uint32_t>(M().DataSegment()) << 4); }
uint16_t ProgramEndSegment() { return M().ProgramEnd(); }

FarSegment::FarSegment(uint16_t segment)
    : segment_(segment), base_(nullptr), linear_(static_cast<uint32_t>(segment) << 4) {
  // A flat host view exists when the 64 KB window is plain, contiguous host memory (not video
  // memory, whose accesses cost bus time, and not a frame of non-consecutive EMS pages).
  if (linear_ < kVideoEnd && linear_ + 0x10000 > kVideoStart) return;
  // Memory is contiguous within a page, so the window is plain when its pages follow each other.
  using platform::detail::g_memory;
  using platform::detail::kPageShift;
  const uint32_t firstPage = linear_ >> kPageShift, lastPage = (linear_ + 0xFFFF) >> kPageShift;
  uint8_t* const start = g_memory->page[firstPage];
  bool contiguous = true;
  for (uint32_t page = firstPage; page <= lastPage; ++page) {
    pages_[page - firstPage] = g_memory->page[page];
    contiguous = contiguous && g_memory->page[page] == start + ((page - firstPage) << kPageShift);
  }
  if (contiguous) {
    base_ = HostByte(linear_);
  } else {
    paged_ = true;
  }
}

void Interrupt(uint8_t number, Registers& regs) { M().ProgramInterrupt(number, regs); }
FarPtr HandlerAddress(Handler handler) { return M().HandlerAddress(handler); }
FarPtr ReadVector(uint8_t number) { return M().Vector(number); }
void WriteVector(uint8_t number, FarPtr routine) { M().SetVector(number, routine); }
void CallInterruptRoutine(FarPtr routine) {
  Registers regs;
  regs.flags = M().ReadFlags();
  M().CallRoutine(routine, regs);
}

}  // namespace platform
