// The platform interface on a real PC: port instructions, far memory through FS, software
// interrupts through the vector table, handler stubs, the interrupt flag and a timer delay.
#include <cstddef>
#include <cstdint>

#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/far.h"
#include "platform/interrupt.h"
#include "platform/port.h"
#include "platform/program.h"
#include "platform/realmode/start.h"
#include "platform/runtime/runtime.h"

// Written by the start-up code.
extern "C" {
uint16_t kirvel_psp;
uint16_t kirvel_dgroup;
uint16_t kirvel_stack_top;
extern char __bss_end[];  // NOLINT(bugprone-reserved-identifier): the link script's name
extern char kirvel_isr_stubs[];
void kirvel_int86(uint32_t number, platform::Registers* regs);
void kirvel_call_far(uint32_t routine);
// Called by the interrupt stubs: entry i serves the stub at kirvel_isr_stubs + 6 i.
platform::Handler kirvel_isr_table[32];
}

namespace platform {
namespace {

constexpr uint16_t kStubBytes = 6;
constexpr uint16_t kStubCount = sizeof kirvel_isr_table / sizeof kirvel_isr_table[0];
constexpr uint16_t kTransferBytes = 1024;

static_assert(offsetof(Registers, ax) == 0 && offsetof(Registers, si) == 8 && offsetof(Registers, ds) == 12 &&
                  offsetof(Registers, flags) == 16,
              "kirvel_int86 relies on this layout");

uint8_t transferArea[kTransferBytes];
void* dataRecord;
uint16_t programEnd;

uint16_t CodeSegment() {
  uint16_t cs;
  asm("movw %%cs, %0" : "=r"(cs));
  return cs;
}

constexpr uint16_t Align16(uint32_t n) { return static_cast<uint16_t>((n + 15) & ~15u); }

void Fill(void* dst, uint8_t value, uint16_t count) {
  uint32_t di = reinterpret_cast<uintptr_t>(dst), cx = count;
  asm volatile("rep stosb" : "+D"(di), "+c"(cx) : "a"(value) : "memory");
}

void Say(const char* dollarTerminated) {
  Registers r;
  r.ax = 0x0900;
  r.ds = kirvel_dgroup;
  r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(dollarTerminated));
  kirvel_int86(0x21, &r);
}

// Counter 0 of the 8253, latched. The BIOS runs it in mode 3, where it counts down by 2 per
// input clock (1193182 Hz) and passes through its reload value twice per IRQ 0 period.
uint16_t Counter0() {
  uint16_t flags = ReadFlags();
  DisableInterrupts();
  Out8(0x43, 0x00);
  uint16_t low = In8(0x40);
  uint16_t count = static_cast<uint16_t>(low | (In8(0x40) << 8));
  WriteFlags(flags);
  return count;
}

}  // namespace

// ---- Ports ----

uint8_t In8(uint16_t port) {
  uint8_t v;
  asm volatile("inb %w1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
void Out8(uint16_t port, uint8_t value) { asm volatile("outb %0, %w1" ::"a"(value), "Nd"(port)); }

// ---- Processor ----

void DisableInterrupts() { asm volatile("cli" ::: "memory"); }
void EnableInterrupts() { asm volatile("sti" ::: "memory"); }
bool InterruptsEnabled() { return (ReadFlags() & kInterruptFlag) != 0; }
uint16_t ReadFlags() {
  uint16_t f;
  asm volatile("pushfw\n\tpopw %0" : "=r"(f)::"memory");
  return f;
}
void WriteFlags(uint16_t flags) { asm volatile("pushw %0\n\tpopfw" ::"r"(flags) : "memory", "cc"); }

void DelayMs(uint16_t ms) {
  constexpr uint32_t kCountsPerMs = 2386;  // 2 x 1193.182
  // The BIOS tick bounds the wait in case the counter runs in another mode.
  const FarPtr ticks(0x0040, 0x006C);
  uint32_t start = PeekDword(ticks);
  uint32_t tickLimit = ms / 54u + 2;
  uint32_t target = ms * kCountsPerMs, elapsed = 0;
  uint16_t last = Counter0();
  while (elapsed < target && PeekDword(ticks) - start <= tickLimit) {
    uint16_t now = Counter0();
    elapsed += static_cast<uint16_t>(last - now);
    last = now;
  }
}

// ---- Far memory ----

uint8_t PeekByte(FarPtr p) { return FarSegment(p.segment).Byte(p.offset); }
void PokeByte(FarPtr p, uint8_t value) { FarSegment(p.segment).SetByte(p.offset, value); }
uint16_t PeekWord(FarPtr p) { return FarSegment(p.segment).Word(p.offset); }
void PokeWord(FarPtr p, uint16_t value) { FarSegment(p.segment).SetWord(p.offset, value); }
uint32_t PeekDword(FarPtr p) { return PeekWord(p) | (static_cast<uint32_t>(PeekWord(p + 2)) << 16); }
void PokeDword(FarPtr p, uint32_t value) {
  PokeWord(p, static_cast<uint16_t>(value));
  PokeWord(p + 2, static_cast<uint16_t>(value >> 16));
}

namespace {
// Bytes from `offset` to the end of its segment (65536 at offset 0).
uint32_t Room(uint16_t offset) { return 0x10000u - offset; }
uint16_t Piece(uint32_t count, uint16_t a, uint16_t b) {
  uint32_t n = count;
  if (Room(a) < n) n = Room(a);
  if (Room(b) < n) n = Room(b);
  return static_cast<uint16_t>(n);
}

// REP MOVSB from src:si to dst:di, neither offset passing the end of its segment.
void Movs(uint16_t dstSeg, uint16_t di, uint16_t srcSeg, uint16_t si, uint16_t n) {
  uint32_t edi = di, esi = si, ecx = n;
  asm volatile(
      "pushw %%ds\n\t"
      "movw %w3, %%es\n\t"
      "movw %w4, %%ds\n\t"
      "rep movsb\n\t"
      "popw %%ds\n\t"
      "pushw %%ds\n\t"
      "popw %%es"
      : "+D"(edi), "+S"(esi), "+c"(ecx)
      : "r"(dstSeg), "r"(srcSeg)
      : "memory");
}
}  // namespace

void FarFill(FarPtr dst, uint8_t value, uint16_t count) {
  uint32_t left = count;
  while (left > 0) {
    uint16_t n = Piece(left, dst.offset, dst.offset);
    uint32_t edi = dst.offset, ecx = n;
    asm volatile("movw %w3, %%es\n\trep stosb\n\tpushw %%ds\n\tpopw %%es"
                 : "+D"(edi), "+c"(ecx)
                 : "a"(value), "r"(dst.segment)
                 : "memory");
    dst = dst + n;
    left -= n;
  }
}

void FarCopy(FarPtr dst, FarPtr src, uint16_t count) {
  uint32_t left = count;
  while (left > 0) {
    uint16_t n = Piece(left, dst.offset, src.offset);
    Movs(dst.segment, dst.offset, src.segment, src.offset, n);
    dst = dst + n;
    src = src + n;
    left -= n;
  }
}

void CopyToFar(FarPtr dst, const void* src, uint16_t count) { FarCopy(dst, FarFromNear(src), count); }
void CopyFromFar(void* dst, FarPtr src, uint16_t count) { FarCopy(FarFromNear(dst), src, count); }

FarPtr FarFromNear(const void* p) {
  return FarPtr(kirvel_dgroup, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)));
}
bool HasFarAddress(const void*) { return true; }
uint16_t DataSegment() { return kirvel_dgroup; }
FarPtr TransferArea() { return FarFromNear(transferArea); }
uint16_t TransferAreaSize() { return kTransferBytes; }

// ---- Interrupts ----

void Interrupt(uint8_t number, Registers& regs) { kirvel_int86(number, &regs); }

FarPtr HandlerAddress(Handler handler) {
  uint16_t slot = kStubCount;
  for (uint16_t i = 0; i < kStubCount; ++i) {
    if (kirvel_isr_table[i] == handler)
      return FarPtr(CodeSegment(),
                    static_cast<uint16_t>(reinterpret_cast<uintptr_t>(kirvel_isr_stubs) + i * kStubBytes));
    if (kirvel_isr_table[i] == nullptr && slot == kStubCount) slot = i;
  }
  if (slot == kStubCount) {
    Say("\r\nToo many interrupt handlers.\r\n$");
    dos::Terminate(255);
  }
  kirvel_isr_table[slot] = handler;
  return FarPtr(CodeSegment(),
                static_cast<uint16_t>(reinterpret_cast<uintptr_t>(kirvel_isr_stubs) + slot * kStubBytes));
}

FarPtr ReadVector(uint8_t number) {
  FarPtr at(0, static_cast<uint16_t>(number * 4));
  uint16_t flags = ReadFlags();
  DisableInterrupts();
  FarPtr v(PeekWord(at + 2), PeekWord(at));
  WriteFlags(flags);
  return v;
}

void WriteVector(uint8_t number, FarPtr routine) {
  FarPtr at(0, static_cast<uint16_t>(number * 4));
  uint16_t flags = ReadFlags();
  DisableInterrupts();
  PokeWord(at, routine.offset);
  PokeWord(at + 2, routine.segment);
  WriteFlags(flags);
}

void CallInterruptRoutine(FarPtr routine) {
  kirvel_call_far((static_cast<uint32_t>(routine.segment) << 16) | routine.offset);
}

// ---- The program ----

void* ProgramDataRecord() { return dataRecord; }
uint16_t ProgramEndSegment() { return programEnd; }

namespace dosbuild {

void Start(const ProgramInfo& info) {
  // Behind .bss: the record (unless the loaded image holds it), the heap, the stack. mkexe sized
  // the header's stack top by the same rule. (Near pointers are offsets in the data segment.)
  uint16_t at = Align16(reinterpret_cast<uintptr_t>(__bss_end));
  if (info.dataImage != nullptr) {
    dataRecord = const_cast<void*>(info.dataImage);
  } else {
    dataRecord = reinterpret_cast<void*>(static_cast<uintptr_t>(at));  // NOLINT(performance-no-int-to-ptr)
    Fill(dataRecord, 0, info.dataBytes);
    at = static_cast<uint16_t>(at + Align16(info.dataBytes));
  }
  void* heap = reinterpret_cast<void*>(static_cast<uintptr_t>(at));  // NOLINT(performance-no-int-to-ptr)
  at = static_cast<uint16_t>(at + Align16(info.footprint.heapBytes));
  if (static_cast<uint32_t>(at) + info.footprint.stackBytes > kirvel_stack_top) {
    Say("\r\nThe program's layout does not match its header.\r\n$");
    dos::Terminate(255);
  }
  programEnd = static_cast<uint16_t>(kirvel_dgroup + (static_cast<uint32_t>(kirvel_stack_top) + 15) / 16);
  uint16_t largest = 0;
  dos::Resize(kirvel_psp, static_cast<uint16_t>(programEnd - kirvel_psp), largest);
  runtime::Main(info.main, info.footprint.heapBytes != 0 ? heap : nullptr, info.footprint.heapBytes);
  dos::Terminate(0);
}

}  // namespace dosbuild
}  // namespace platform
