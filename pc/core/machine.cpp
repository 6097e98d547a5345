#include "pc/core/machine.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pc/core/zeroed.h"

namespace platform::detail {
HostMemory* g_memory = nullptr;
}

namespace pc {

Machine::Machine(CpuType cpu) : cpu_(cpu) {
  pic_ = std::make_unique<InterruptControllers>(bus_);
  pic_->SetNextLook(&attention_);
  clock_.SetNextLook(&attention_);
  dma_ = std::make_unique<DmaControllers>(bus_, memory_);
  vga_ = std::make_unique<Vga>(bus_, clock_, memory_);
  pit_ = std::make_unique<Pit8253>(bus_, clock_);
  pit_->SetOutput([this](bool level) { pic_->SetIrq(0, level); });
  pic_->BootState();  // the timer's line is high now; the BIOS's set-up leaves no request behind
  InstallBootVectors();
  MakeCurrent();
}

Machine::~Machine() {
  if (current_ == this) {
    current_ = nullptr;
    platform::detail::g_memory = nullptr;
  }
}

void Machine::MakeCurrent() {
  current_ = this;
  platform::detail::g_memory = &memory_.View();
}

void Machine::UpdateAttention() {
  uint64_t a = std::min({clock_.NextEventTime(), stopAt_, host_ != nullptr ? nextTick_ : kNever});
  if (interruptFlag_ && pic_->PendingVector() >= 0) a = 0;
  attention_ = a;
}

void Machine::Attention() {
  for (;;) {
    uint64_t now = Now();
    if (now >= stopAt_) {
      stopAt_ = kNever;  // the exit path may still touch the machine
      throw MachineStop{kExitTimeLimit, "time limit reached"};
    }
    if (clock_.NextEventTime() <= now) {
      clock_.RunDue();
      continue;
    }
    if (host_ != nullptr && now >= nextTick_) {
      nextTick_ = now + tickInterval_;
      host_->Tick(now);
      continue;
    }
    if (interruptFlag_) {
      int vector = pic_->Acknowledge();
      if (vector >= 0) {
        Deliver(vector);
        continue;
      }
    }
    break;
  }
  UpdateAttention();
}

// A port access whose bus time reached the next look at events and interrupts (taken before the
// access, as at any instruction boundary), or one that the observer sees.
uint8_t Machine::PortReadSlow(uint16_t port) {
  if (clock_.Now() >= attention_) Attention();
  return bus_.Read(port, clock_.Now(), romDepth_ > 0);
}

void Machine::PortWriteSlow(uint16_t port, uint8_t value) {
  if (clock_.Now() >= attention_) Attention();
  bus_.Write(port, value, clock_.Now(), romDepth_ > 0);
  if (attention_ == 0) Attention();
}

void Machine::MemoryAccessAttention() {
  struct Within {  // also when the machine stops meanwhile
    bool& flag;
    bool outer;
    ~Within() { flag = outer; }
  } within{inMemoryAccess_, inMemoryAccess_};
  inMemoryAccess_ = true;
  Attention();
}

void Machine::Deliver(int vector) {
  platform::Registers regs;
  regs.flags = ReadFlags();
  CallRoutine(Vector(static_cast<uint8_t>(vector)), regs);
  clock_.SetNow(Now() + kInterruptNs);  // the caller's loop looks at what became due meanwhile
}

void Machine::AdvanceTo(uint64_t t) {
  while (Now() < t) {
    uint64_t next = std::min({t, clock_.NextEventTime(), stopAt_, host_ != nullptr ? nextTick_ : kNever});
    clock_.SetNow(std::max(next, Now()));
    Attention();
  }
  Attention();
}

void Machine::WaitFor(const std::function<bool()>& done, bool keyWait) {
  for (;;) {
    Attention();
    if (done()) return;
    if (keyWait && !keyboard_.CanEverCome() && stopAt_ == kNever) {
      throw MachineStop{
          kExitNoInput,
          "waiting for a key, but no key can come (no window, no terminal input, no scripted key left)"};
    }
    uint64_t next = std::min(clock_.NextEventTime(), stopAt_);
    if (host_ != nullptr) {
      if (keyWait && next > nextTick_ && keyboard_.LiveSource() && !clock_.HasForegroundEvents()) {
        host_->IdleWait(Now());  // only a person can end this wait: let the host block for input
      }
      next = std::min(next, nextTick_);
    }
    if (next == kNever) {
      throw MachineStop{kExitNoInput, "waiting for an event that can never come"};
    }
    clock_.SetNow(std::max(next, Now()));
  }
}

void Machine::SetHost(HostLink* host, uint64_t tickIntervalNs) {
  host_ = host;
  tickInterval_ = tickIntervalNs;
  nextTick_ = host != nullptr ? Now() : kNever;
  attention_ = 0;
}

void Machine::SetInterruptFlag(bool enabled) {
  // Clearing a clear flag changes nothing that the next look depends on (a handler's CLI).
  if (!enabled && !interruptFlag_) return;
  interruptFlag_ = enabled;
  UpdateAttention();
  if (enabled && attention_ <= Now()) Attention();
}

uint16_t Machine::ReadFlags() const {
  return static_cast<uint16_t>(0x0002 | lowFlags_ | (interruptFlag_ ? platform::kInterruptFlag : 0) |
                               upperFlags_);
}

void Machine::WriteFlags(uint16_t flags) {
  lowFlags_ = flags & 0x0DD5;  // CF PF AF ZF SF TF DF OF
  // Real mode: a 386 keeps IOPL and NT (bits 12-14) as written, bit 15 stays 0; a 286 clears 12-15.
  upperFlags_ = cpu_ == CpuType::k386 ? static_cast<uint16_t>(flags & 0x7000) : 0;
  SetInterruptFlag((flags & platform::kInterruptFlag) != 0);
}

platform::FarPtr Machine::AddRoutine(platform::FarPtr where, Routine routine) {
  code_[platform::Linear(where)] = Code{std::move(routine), nullptr};
  recent_.fill(Recent{});
  return where;
}

platform::FarPtr Machine::AddRomRoutine(Routine routine) {
  // F000:1000-F000:7FFF; F800:0000 on is where program handlers go until a program is loaded.
  if (nextRomOffset_ >= 0x8000) {
    std::fprintf(stderr, "machine: no room left for ROM routines\n");
    std::abort();
  }
  platform::FarPtr where(0xF000, nextRomOffset_);
  nextRomOffset_ = static_cast<uint16_t>(nextRomOffset_ + 16);
  return AddRoutine(where, std::move(routine));
}

platform::FarPtr Machine::HandlerAddress(platform::Handler handler) {
  auto it = handlerAddresses_.find(handler);
  if (it != handlerAddresses_.end() && it->second.segment == codeSegment_) return it->second;
  platform::FarPtr where(codeSegment_, nextHandlerOffset_);
  nextHandlerOffset_ = static_cast<uint16_t>(nextHandlerOffset_ + 16);
  code_[platform::Linear(where)] = Code{nullptr, handler};
  recent_.fill(Recent{});
  handlerAddresses_[handler] = where;
  return where;
}

Machine::Code* Machine::FindCode(uint32_t linear) {
  Recent& r = recent_[(linear >> 4) & (recent_.size() - 1)];
  if (r.linear == linear) return r.code;
  auto it = code_.find(linear);
  if (it == code_.end()) return nullptr;
  r = Recent{linear, &it->second};
  return r.code;
}

void Machine::ThrowProgramExit() {
  exitPending_ = false;
  throw ProgramExit{exitCode_};
}

void Machine::LeaveProgram() {
  if (landing_ == nullptr || handlerDepth_ != landing_->depth) ThrowProgramExit();
  exitPending_ = false;
  landing_->code = exitCode_;
  std::longjmp(landing_->at, 1);
}

void Machine::InvokeRoutine(platform::FarPtr address, platform::Registers& regs) {
  Code* found = FindCode(platform::Linear(address));
  if (found == nullptr) {
    char text[96];
    std::snprintf(text, sizeof text, "jump to %04X:%04X, where there is no code", address.segment,
                  address.offset);
    throw MachineStop{255, text};
  }
  // As INT does: flags saved, interrupts off; IRET restores the flags.
  struct FlagsGuard {
    Machine& m;
    uint16_t saved;
    int romDepth;
    ~FlagsGuard() {
      --m.handlerDepth_;
      m.romDepth_ = romDepth;
      m.lowFlags_ = saved & 0x0DD5;
      m.upperFlags_ = saved & 0x7000;
      m.interruptFlag_ = (saved & platform::kInterruptFlag) != 0;
      m.UpdateAttention();
    }
  } guard{*this, ReadFlags(), romDepth_};
  ++handlerDepth_;
  interruptFlag_ = false;
  UpdateAttention();
  Code& code = *found;
  if (code.handler != nullptr) {
    romDepth_ = 0;
    code.handler();
  } else {
    ++romDepth_;
    Routine routine = code.routine;  // the routine may replace itself
    routine(regs);
  }
}

void Machine::SetDirectService(uint8_t number, platform::FarPtr entry, DirectService service, void* context) {
  direct_ = Direct{number, entry, service, context};
}

void Machine::SetVector(uint8_t number, platform::FarPtr routine) {
  uint32_t at = number * 4u;
  memory_.Write16(at, routine.offset);
  memory_.Write16(at + 2, routine.segment);
}

}  // namespace pc

// ---- Program state reset ----
extern "C" {
extern char __start_dos_state[] __attribute__((weak));
extern char __stop_dos_state[] __attribute__((weak));
}

namespace pc {
namespace {
// The section may hold sanitizer red zones between variables: copy it without instrumentation
// there (byte by byte, which the sanitizer leaves alone), elsewhere in one move.
#if defined(__SANITIZE_ADDRESS__)
#define KIRVEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIRVEL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(KIRVEL_ADDRESS_SANITIZER)
__attribute__((no_sanitize("address"))) void CopyRaw(volatile char* dst, const volatile char* src, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = src[i];
}
#else
void CopyRaw(char* dst, const char* src, size_t n) { std::memcpy(dst, src, n); }
#endif
}  // namespace

void ResetProgramState() {
  // The state as the process started, taken at the first run and kept to its end. It lives in
  // the machines' pool, whose pages the first machine has touched already (a copy on the heap
  // wrote three fresh pages).
  static char* initial = nullptr;
  if (__start_dos_state == nullptr || __stop_dos_state == nullptr) return;
  size_t n = static_cast<size_t>(__stop_dos_state - __start_dos_state);
  if (initial == nullptr) {
    initial = static_cast<char*>(zeroed::Take(n, true));
    CopyRaw(initial, __start_dos_state, n);
    return;
  }
  CopyRaw(__start_dos_state, initial, n);
}

}  // namespace pc
