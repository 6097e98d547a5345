// The emulated PC: memory, the virtual clock, the I/O bus with its devices, and the CPU's
// interrupt model. Program code runs natively on the host; everything it reaches through
// platform/ lands here, on the machine made current.
#pragma once
#include <array>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "pc/core/bus.h"
#include "pc/core/clock.h"
#include "pc/core/memory.h"
#include "pc/devices/dma.h"
#include "pc/devices/keyboard.h"
#include "pc/devices/pic.h"
#include "pc/devices/pit.h"
#include "pc/devices/vga.h"
#include "platform/interrupt.h"

namespace pc {

enum class CpuType { k286 = 286, k386 = 386 };

// Thrown by the DOS terminate service: the program has ended with this code.
struct ProgramExit {
  int code;
};
// Thrown when the machine itself stops a run: --seconds reached (124), a wait that can never end
// (125), or a fault of the emulated program such as a jump through an empty vector.
struct MachineStop {
  int code;
  std::string message;
};

// Where a run of program code can be left without unwinding when the program ends (see
// Machine::SetLanding): the loader's frame, and the handler depth its program code runs at.
struct ProgramLanding {
  std::jmp_buf at;
  int depth = 0;
  // Written by the jump's side and read after it in the loader's frame: volatile, so that its value
  // there is the one written (a plain local changed between setjmp and longjmp is indeterminate).
  volatile int code = 0;
};

constexpr int kExitTimeLimit = 124;
constexpr int kExitNoInput = 125;

// What the host glue gives the machine: called at least every tick interval of virtual time (pace
// to the audio or wall clock, pump window and terminal input, progress), and when a key wait has
// nothing scheduled but the BIOS timer tick and only a live input source can end it.
class HostLink {
 public:
  virtual ~HostLink() = default;
  virtual void Tick(uint64_t nowNs) = 0;
  virtual void IdleWait(uint64_t nowNs) = 0;
};

// One IN or OUT: an 8-bit ISA I/O cycle at the AT's 8.33 MHz bus clock is 6 clocks (720 ns);
// with the instruction around it, about a microsecond.
constexpr uint64_t kPortAccessNs = 1000;
// Taking a hardware interrupt: the two acknowledge cycles on the bus, the INT and the IRET around
// the handler. Charged when the handler returns, so that the handler sees the time its device
// raised the line, and so that an interrupt that is requested again at once still lets time go on.
constexpr uint64_t kInterruptNs = 1000;

class Machine {
 public:
  using Routine = std::function<void(platform::Registers&)>;

  explicit Machine(CpuType cpu = CpuType::k386);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Program code's platform calls go to the current machine (one per thread at a time).
  void MakeCurrent();
  static Machine* Current() { return current_; }

  Memory& memory() { return memory_; }
  Clock& clock() { return clock_; }
  IoBus& bus() { return bus_; }
  InterruptControllers& pic() { return *pic_; }
  DmaControllers& dma() { return *dma_; }
  Vga& vga() { return *vga_; }
  Pit8253& pit() { return *pit_; }
  Keyboard& keyboard() { return keyboard_; }

  // ---- Time ----
  uint64_t Now() {
    auto& view = memory_.View();
    if (view.videoChargeNs != 0) [[unlikely]] {
      clock_.SetNow(clock_.Now() + view.videoChargeNs);
      view.videoChargeNs = 0;
    }
    return clock_.Now();
  }
  // Bus time spent by the running code; due events run and pending interrupts are taken.
  void Charge(uint64_t ns) {
    const uint64_t t = Now() + ns;
    clock_.SetNow(t);
    if (t >= attention_) Attention();
  }
  // A blocking wait until virtual time `t` (delays): events and interrupts run meanwhile.
  // Bus time of a video memory access: as Charge, and a host tick taken meanwhile sees
  // InMemoryAccess(), since the browser's host may not give up the processor inside one.
  void ChargeMemoryAccess(uint64_t ns) {
    const uint64_t t = Now() + ns;
    clock_.SetNow(t);
    if (t >= attention_) MemoryAccessAttention();
  }
  bool InMemoryAccess() const { return inMemoryAccess_; }
  void AdvanceTo(uint64_t t);
  // A blocking wait until `done` holds (checked after every event and interrupt). A wait that can
  // never end stops the run with code 125: for a key wait, no key source left and no time limit;
  // for any other, nothing scheduled at all. When only a person can end a key wait (a live key
  // source, nothing but the timer tick scheduled), the host is asked to block for input.
  void WaitFor(const std::function<bool()>& done, bool keyWait);
  void SetTimeLimit(uint64_t t) {
    stopAt_ = t;
    attention_ = 0;
  }
  uint64_t TimeLimit() const { return stopAt_; }
  void SetHost(HostLink* host, uint64_t tickIntervalNs = kMillisecond);

  // ---- Ports ----
  // An access goes to its device in one call; the border colour's two ports (a player changes it
  // several times a block) are done in place. Due events and interrupts before the access, and
  // the observer, take a path out of line.
  uint8_t PortRead(uint16_t port) {
    const uint64_t t = Now() + kPortAccessNs;
    clock_.SetNow(t);
    if (t >= attention_ || bus_.Observed()) [[unlikely]]
      return PortReadSlow(port);
    if (port == Vga::kInputStatusPort) return vga_->ReadInputStatus(t);
    return bus_.ReadUnobserved(port);
  }
  void PortWrite(uint16_t port, uint8_t value) {
    const uint64_t t = Now() + kPortAccessNs;
    clock_.SetNow(t);
    if (t >= attention_ || bus_.Observed()) [[unlikely]] {
      PortWriteSlow(port, value);
      return;
    }
    if (port == Vga::kAttributePort) {
      vga_->WriteAttributeController(value);  // which changes nothing for the machine to look at
      return;
    }
    bus_.WriteUnobserved(port, value);
    if (attention_ == 0) Attention();  // the write may have opened the way for a pending request
  }

  // ---- CPU ----
  CpuType cpu() const { return cpu_; }
  bool InterruptFlag() const { return interruptFlag_; }
  void SetInterruptFlag(bool enabled);
  uint16_t ReadFlags() const;
  void WriteFlags(uint16_t flags);
  int HandlerDepth() const { return handlerDepth_; }

  // Code addresses. Machine-provided routines (BIOS, DOS, the EMS driver) live at far addresses of
  // their own; program handlers get addresses in the program's code segment.
  platform::FarPtr AddRoutine(platform::FarPtr where, Routine routine);
  platform::FarPtr AddRomRoutine(Routine routine);  // somewhere in the BIOS segment F000h
  // The BIOS's own routines for the hardware interrupts and the vector table as boot leaves it
  // (done by the constructor): every vector points at an IRET unless a service replaces it.
  platform::FarPtr DefaultIret() const { return defaultIret_; }
  bool InRomRoutine() const { return romDepth_ > 0; }  // a machine routine is running
  platform::FarPtr HandlerAddress(platform::Handler handler);
  void SetCodeSegment(uint16_t segment) { codeSegment_ = segment; }
  uint16_t CodeSegment() const { return codeSegment_; }
  // Runs what lives at `address` as an interrupt routine (flags saved and restored, interrupts off).
  void CallRoutine(platform::FarPtr address, platform::Registers& regs) {
    InvokeRoutine(address, regs);
    if (exitPending_) [[unlikely]]
      ThrowProgramExit();
  }
  void SoftwareInterrupt(uint8_t number, platform::Registers& regs) { Interrupt<false>(number, regs); }
  // A software interrupt made by program code (platform::Interrupt). When the program ends
  // inside it, at the depth a landing was set for, the run is left by a jump to the landing, not
  // by unwinding: see SetLanding.
  void ProgramInterrupt(uint8_t number, platform::Registers& regs) { Interrupt<true>(number, regs); }
  // The program ends with `code` (the DOS terminate call). With a landing set, the service
  // returns and the routine's caller ends the run as soon as the routine has returned, the flags
  // restored: the point where the exception of an ending program leaves the routine, with nothing
  // run after it. False without a landing: the service throws ProgramExit itself.
  bool RequestProgramExit(int code) {
    if (landing_ == nullptr) return false;
    exitPending_ = true;
    exitCode_ = code;
    return true;
  }
  // The loader's landing for the program it runs (null: none); returns the one before. A program
  // that ends from its main flow (the handler depth the landing holds, no routine or handler of
  // it running) ends there by a long jump. That skips only the program's own frames and the
  // interrupt's: program code is freestanding and holds nothing with a destructor across the
  // terminate call (its one guard lives inside other DOS calls), and the interrupt's frames hold
  // nothing. An end from any other depth, or through another caller of a routine, still throws
  // ProgramExit, so that the frames between run their destructors as before.
  ProgramLanding* SetLanding(ProgramLanding* landing) {
    ProgramLanding* before = landing_;
    landing_ = landing;
    return before;
  }
  // A machine routine that needs nothing of the INT around it (it reads and writes registers and
  // memory only: no port, no bus time, no flags): a software interrupt through `number` while
  // the vector still points at `entry` calls `service` at once, without the routine lookup and
  // the flag bookkeeping that nothing in it can see. A program that hooks the vector gets the
  // general path. One such service at a time; a null `service` removes it.
  using DirectService = void (*)(void* context, platform::Registers& regs);
  void SetDirectService(uint8_t number, platform::FarPtr entry, DirectService service, void* context);
  platform::FarPtr Vector(uint8_t number) const {
    // The vector table lies in the first page, which nothing remaps.
    const uint8_t* at = memory_.View().page[0] + number * 4u;
    return platform::FarPtr(static_cast<uint16_t>(at[2] | at[3] << 8),
                            static_cast<uint16_t>(at[0] | at[1] << 8));
  }
  void SetVector(uint8_t number, platform::FarPtr routine);

  // ---- The running program (set by the loader) ----
  void SetDataSegment(uint16_t segment) { dataSegment_ = segment; }
  uint16_t DataSegment() const { return dataSegment_; }
  void SetProgramEnd(uint16_t segment) { programEnd_ = segment; }
  uint16_t ProgramEnd() const { return programEnd_; }  // first paragraph past the program's block
  void SetTransferArea(platform::FarPtr area, uint16_t size) {
    transferArea_ = area;
    transferSize_ = size;
  }
  platform::FarPtr TransferArea() const { return transferArea_; }
  uint16_t TransferAreaSize() const { return transferSize_; }

 private:
  void Attention();
  template <bool kFromProgram>
  void Interrupt(uint8_t number, platform::Registers& regs) {
    Charge(kPortAccessNs);
    const platform::FarPtr routine = Vector(number);
    if (direct_.service != nullptr && number == direct_.number && routine == direct_.entry) {
      direct_.service(direct_.context, regs);
    } else {
      InvokeRoutine(routine, regs);
      if (exitPending_) [[unlikely]] {
        if constexpr (kFromProgram) {
          LeaveProgram();
        } else {
          ThrowProgramExit();
        }
      }
    }
    if (attention_ <= Now()) Attention();
  }
  void InvokeRoutine(platform::FarPtr address, platform::Registers& regs);
  [[noreturn]] void ThrowProgramExit();
  [[noreturn]] void LeaveProgram();
  [[gnu::noinline]] uint8_t PortReadSlow(uint16_t port);
  [[gnu::noinline]] void PortWriteSlow(uint16_t port, uint8_t value);
  // Out of line, so that the browser build can leave the memory accessors out of ASYNCIFY.
  [[gnu::noinline]] void MemoryAccessAttention();
  void Deliver(int vector);
  void UpdateAttention();
  void InstallBootVectors();
  void TimerTick(platform::Registers& regs);

  static inline Machine* current_ = nullptr;
  CpuType cpu_;
  Memory memory_;
  Clock clock_;
  uint64_t attention_ = 0;  // the next Charge() at or past this time looks at events and interrupts
  IoBus bus_;
  Keyboard keyboard_;
  std::unique_ptr<InterruptControllers> pic_;
  std::unique_ptr<DmaControllers> dma_;
  std::unique_ptr<Vga> vga_;
  std::unique_ptr<Pit8253> pit_;

  uint64_t stopAt_ = kNever;
  HostLink* host_ = nullptr;
  uint64_t tickInterval_ = kMillisecond;
  uint64_t nextTick_ = kNever;

  bool interruptFlag_ = true;
  uint16_t upperFlags_ = 0;  // bits 12-15 as the processor keeps them
  uint16_t lowFlags_ = 0;    // arithmetic flags written through WriteFlags
  int handlerDepth_ = 0;
  bool exitPending_ = false;  // the terminate call has returned to its routine's caller
  int exitCode_ = 0;
  ProgramLanding* landing_ = nullptr;
  bool inMemoryAccess_ = false;
  int romDepth_ = 0;  // machine routines running, counted back to 0 inside a program handler
  platform::FarPtr defaultIret_;
  struct Direct {
    uint8_t number = 0;
    platform::FarPtr entry;
    DirectService service = nullptr;
    void* context = nullptr;
  } direct_;

  struct Code {
    Routine routine;
    platform::Handler handler = nullptr;
  };
  std::map<uint32_t, Code> code_;  // by linear address
  // The last routines looked up, by a hash of their address (map nodes stay where they are).
  struct Recent {
    uint32_t linear = ~0u;
    Code* code = nullptr;
  };
  std::array<Recent, 16> recent_{};
  Code* FindCode(uint32_t linear);
  std::map<platform::Handler, platform::FarPtr> handlerAddresses_;
  uint16_t codeSegment_ = 0xF800;
  uint16_t nextHandlerOffset_ = 0;
  uint16_t nextRomOffset_ = 0x1000;
  // Until a loader places a program: a scratch data segment at 0060h, below where DOS would be.
  uint16_t dataSegment_ = 0x0060;
  uint16_t programEnd_ = 0x0160;
  platform::FarPtr transferArea_{0x0060, 0};
  uint16_t transferSize_ = 1024;
};

// Restores program code's DOS_STATE variables to their initial values (taken at the first call),
// as loading a fresh program image would.
void ResetProgramState();

}  // namespace pc
