#include "pc/services/system.h"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <stdexcept>

#include "pc/services/bios.h"
#include "pc/services/console.h"
#include "pc/services/dos.h"
#include "pc/services/ems.h"
#include "pc/services/far_memory.h"
#include "pc/services/service_util.h"
#include "platform/runtime/runtime.h"

namespace pc {
namespace {

using platform::FarPtr;

constexpr uint32_t kLowestConvKB = 64, kHighestConvKB = 640;
constexpr uint16_t kPspParagraphs = 16;
constexpr uint16_t kTransferBytes = 1024;
constexpr uint32_t kEnvironmentLimit = 0x8000;

uint32_t RoundUp16(uint32_t n) { return (n + 15) & ~15u; }

std::string ProgramName(const platform::ProgramInfo& program) {
  return program.name != nullptr ? program.name : "program";
}

std::string LowerName(const platform::ProgramInfo& program) {
  std::string s = ProgramName(program);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// COMSPEC, PATH and BLASTER, then each --env edit (names upper case, as DOS's SET keeps them);
// after the list's empty string, the word 1 and the program's path, as DOS 3 and later append.
std::vector<uint8_t> BuildEnvironment(const SystemConfig& config, const platform::ProgramInfo& program) {
  std::vector<std::pair<std::string, std::string>> vars;
  if (!config.comspec.empty()) vars.emplace_back("COMSPEC", config.comspec);
  if (!config.path.empty()) vars.emplace_back("PATH", config.path);
  if (!config.blaster.empty()) vars.emplace_back("BLASTER", config.blaster);
  for (const auto& [rawName, value] : config.envEdits) {
    std::string name = UpperAscii(rawName);
    auto it = std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == name; });
    if (!value) {
      if (it != vars.end()) vars.erase(it);
    } else if (it != vars.end()) {
      it->second = *value;
    } else {
      vars.emplace_back(name, *value);
    }
  }
  std::vector<uint8_t> env;
  for (const auto& [name, value] : vars) {
    std::string entry = name + "=" + value;
    env.insert(env.end(), entry.begin(), entry.end());
    env.push_back(0);
  }
  if (vars.empty()) env.push_back(0);
  env.push_back(0);
  env.push_back(1);
  env.push_back(0);
  std::string path = config.programPath.empty() ? "C:\\" + ProgramName(program) + ".EXE" : config.programPath;
  env.insert(env.end(), path.begin(), path.end());
  env.push_back(0);
  return env;
}

void WritePsp(Memory& mem, uint16_t psp, uint16_t blockEnd, uint16_t envSegment, const Machine& machine,
              const std::string& commandLine) {
  uint32_t at = static_cast<uint32_t>(psp) << 4;
  mem.Fill(at, 0, 256);
  mem.Write8(at + 0x00, 0xCD);  // INT 20h
  mem.Write8(at + 0x01, 0x20);
  mem.Write16(at + 0x02, blockEnd);
  static const uint8_t kCallDos[] = {0x9A, 0xF0, 0xFE, 0x1D, 0xF0};  // the CP/M-style far call
  mem.WriteBlock(at + 0x05, kCallDos, sizeof kCallDos);
  for (uint32_t i = 0; i < 3; ++i) {  // terminate, Ctrl-Break and critical error addresses
    FarPtr v = machine.Vector(static_cast<uint8_t>(0x22 + i));
    mem.Write16(at + 0x0A + 4 * i, v.offset);
    mem.Write16(at + 0x0C + 4 * i, v.segment);
  }
  mem.Write16(at + 0x16, psp);  // no shell above it: its own parent, as a root process
  static const uint8_t kJobFiles[5] = {1, 1, 1, 0, 2};  // CON CON CON AUX PRN
  for (uint32_t i = 0; i < kDosHandles; ++i) mem.Write8(at + 0x18 + i, i < 5 ? kJobFiles[i] : 0xFF);
  mem.Write16(at + 0x2C, envSegment);
  mem.Write16(at + 0x32, kDosHandles);
  mem.Write16(at + 0x34, 0x0018);
  mem.Write16(at + 0x36, psp);
  mem.Write16(at + 0x38, 0xFFFF);
  mem.Write16(at + 0x3A, 0xFFFF);
  mem.Write16(at + 0x40, static_cast<uint16_t>(kDosVersionMajor | (kDosVersionMinor << 8)));
  static const uint8_t kDosCall[] = {0xCD, 0x21, 0xCB};  // INT 21h, RETF
  mem.WriteBlock(at + 0x50, kDosCall, sizeof kDosCall);
  for (uint32_t fcb : {0x5Cu, 0x6Cu}) mem.Fill(at + fcb + 1, ' ', 11);
  // The tail as a shell stores it: a blank before the first word.
  std::string tail = commandLine;
  if (!tail.empty() && tail[0] != ' ' && tail[0] != '\t' && tail.size() < kMaxCommandTail) tail = " " + tail;
  if (tail.size() > kMaxCommandTail) tail.resize(kMaxCommandTail);
  mem.Write8(at + 0x80, static_cast<uint8_t>(tail.size()));
  mem.WriteBlock(at + 0x81, reinterpret_cast<const uint8_t*>(tail.data()),
                 static_cast<uint32_t>(tail.size()));
  mem.Write8(at + 0x81 + static_cast<uint32_t>(tail.size()), '\r');
}

}  // namespace

System::System(const SystemConfig& config) : config_(config) {
  config_.convKB = std::clamp(config_.convKB, kLowestConvKB, kHighestConvKB);
  machine_ = std::make_unique<Machine>(config_.cpu);
  machine_->MakeCurrent();
  console_ = std::make_unique<Console>(config_.mirrorOut, config_.mirrorErr, config_.mirrorUtf8,
                                       config_.mirrorErrUtf8.value_or(config_.mirrorUtf8));
  bios_ = std::make_unique<Bios>(*machine_, *console_, config_.convKB);
  ems_ = std::make_unique<Ems>(*machine_, config_.emsKB / 16);
  dos_ = std::make_unique<Dos>(*this, *machine_, *console_, *bios_, *ems_);
  bios_->Install();
  dos_->Install(config_.convKB);
  if (ems_->Present()) {
    // The manager sits in a block of its own below the program, as a driver from CONFIG.SYS.
    uint16_t segment = 0, largest = 0;
    dos_->arena().Allocate(Ems::kDriverParagraphs, kOwnerDos, segment, largest);
    dos_->arena().SetName(segment, "EMM");
    ems_->Install(segment);
  }
  // Without a manager vector 67h stays at the BIOS's IRET, a segment without the device name.
  if (!ems_->Present()) machine_->SetVector(0x67, machine_->DefaultIret());
}

System::~System() {
  parts_.clear();  // the card and host glue go before the services and the machine they use
  dos_.reset();
  ems_.reset();
}

const std::string& System::ConsoleOutput() const { return console_->output(); }
const std::string& System::ErrorOutput() const { return console_->error(); }

int RunProgram(System& system, const platform::ProgramInfo& program, const std::string& commandLine) {
  if (system.ran_) throw std::logic_error("RunProgram: a System runs one program");
  system.ran_ = true;
  Machine& machine = system.machine();
  machine.MakeCurrent();
  Memory& mem = machine.memory();
  Dos& dos = system.dos();
  Arena& arena = dos.arena();
  const SystemConfig& config = system.config();
  std::string name = LowerName(program);

  // The block: PSP, code, then the data segment: data record, transfer area, heap, stack.
  const platform::Footprint& fp = program.footprint;
  uint32_t codeParagraphs = RoundUp16(fp.codeBytes) / 16;
  uint32_t dataRecord = RoundUp16(program.dataBytes);
  uint32_t nearBytes = dataRecord + kTransferBytes + fp.heapBytes + fp.stackBytes;
  if (nearBytes > 0x10000) {
    system.console().Note(name + ": data, heap and stack do not fit in one 64 KB segment\n");
    return kExitLoadFailed;
  }
  uint32_t paragraphs = kPspParagraphs + codeParagraphs + RoundUp16(nearBytes) / 16;
  std::vector<uint8_t> env = BuildEnvironment(config, program);
  if (env.size() > kEnvironmentLimit) {
    system.console().Note(name + ": the environment is larger than 32 KB\n");
    return kExitLoadFailed;
  }
  uint16_t envParagraphs = static_cast<uint16_t>(RoundUp16(static_cast<uint32_t>(env.size())) / 16);

  uint16_t psp = 0, envSegment = 0, largest = 0, status = 0;
  const uint16_t freeParagraphs = arena.Largest();
  if (config.loadSegment) {
    psp = *config.loadSegment;
    status = psp == 0 ? kDosNoMemory : arena.AllocateAt(psp, static_cast<uint16_t>(paragraphs), psp);
    if (status == 0) status = arena.Allocate(envParagraphs, psp, envSegment, largest);
  } else {
    status = arena.Allocate(envParagraphs, kOwnerDos, envSegment, largest);
    if (status == 0) status = arena.Allocate(static_cast<uint16_t>(paragraphs), kOwnerDos, psp, largest);
  }
  if (status != 0) {
    char text[160];
    // Sizes rounded up, so that a program that needs a little more than is free never reads as
    // needing what is free.
    std::snprintf(text, sizeof text, "%s: program too big to fit in memory (%u KB needed%s, %u KB free)\n",
                  name.c_str(), (paragraphs + envParagraphs + 63) / 64,
                  config.loadSegment ? " at the load segment" : "", freeParagraphs / 64u);
    system.console().Note(text);
    return kExitLoadFailed;
  }
  arena.SetOwner(psp, psp);
  arena.SetOwner(envSegment, psp);
  arena.SetName(psp, ProgramName(program).substr(0, 8));

  uint32_t base = static_cast<uint32_t>(psp) << 4;
  mem.Fill(base, 0, paragraphs * 16);
  mem.WriteBlock(static_cast<uint32_t>(envSegment) << 4, env.data(), static_cast<uint32_t>(env.size()));
  WritePsp(mem, psp, static_cast<uint16_t>(psp + paragraphs), envSegment, machine, commandLine);
  uint16_t codeSegment = static_cast<uint16_t>(psp + kPspParagraphs);
  uint16_t dataSegment = static_cast<uint16_t>(codeSegment + codeParagraphs);
  if (program.dataImage != nullptr) {
    mem.WriteBlock(static_cast<uint32_t>(dataSegment) << 4, static_cast<const uint8_t*>(program.dataImage),
                   program.dataBytes);
  }
  machine.SetCodeSegment(codeSegment);
  machine.SetDataSegment(dataSegment);
  machine.SetProgramEnd(static_cast<uint16_t>(psp + paragraphs));
  machine.SetTransferArea(FarPtr(dataSegment, static_cast<uint16_t>(dataRecord)), kTransferBytes);
  dos.SetCurrentPsp(psp);
  ResetProgramState();

  int code = 0;
  // A program that ends from its main flow comes back here by a long jump, not by the exception
  // (the unwinder's first use costs a start-up about 30 000 instructions and the pages of its
  // tables). The browser build keeps the exception, with no landing and no setjmp in its code:
  // its stack is saved and restored around waits, where a long jump would be a path of its own.
  ProgramLanding landing;
  landing.depth = machine.HandlerDepth();
  struct LandingScope {
    Machine& machine;
    ProgramLanding* before;
    ~LandingScope() { machine.SetLanding(before); }
#if defined(__EMSCRIPTEN__)
  } scope{machine, machine.SetLanding(nullptr)};
#else
  } scope{machine, machine.SetLanding(&landing)};
#endif
  try {
    void* heap =
        platform::detail::HostByte((static_cast<uint32_t>(dataSegment) << 4) + dataRecord + kTransferBytes);
#if defined(__EMSCRIPTEN__)
    code = platform::runtime::Main(program.main, heap, fp.heapBytes);
#else
    if (setjmp(landing.at) == 0) {
      code = platform::runtime::Main(program.main, heap, fp.heapBytes);
    } else {
      code = landing.code;
    }
#endif
    code &= 0xFF;
  } catch (const ProgramExit& e) {
    code = e.code & 0xFF;
  } catch (const MachineStop& stop) {
    if (!stop.message.empty()) system.console().Note(name + ": " + stop.message + "\n");
    code = stop.code;
  }
  dos.EndProcess(psp);
  return code;
}

}  // namespace pc
