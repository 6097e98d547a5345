// The DOS services of the emulated PC (interrupt 21h and its neighbours 20h, 23h, 24h, 29h):
// console, files on the host file system, the memory arena, vectors, process control and
// load-and-execute of host programs.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/core/machine.h"
#include "pc/services/arena.h"
#include "pc/services/bios.h"
#include "pc/services/console.h"
#include "pc/services/dos_path.h"
#include "pc/services/ems.h"

namespace pc {

class System;
struct SystemConfig;

// Where DOS lives: its entry points sit in its own segment below the arena.
constexpr uint16_t kDosCodeSegment = 0x0070;
constexpr uint16_t kFirstMcb = 0x0800;
constexpr uint8_t kDosVersionMajor = 5, kDosVersionMinor = 0;
constexpr int kDosHandles = 20;  // the PSP's job file table

// DOS error codes.
constexpr uint16_t kDosBadFunction = 1, kDosFileNotFound = 2, kDosPathNotFound = 3, kDosTooManyFiles = 4,
                   kDosAccessDenied = 5, kDosBadHandle = 6, kDosBadEnvironment = 0x0A, kDosBadFormat = 0x0B,
                   kDosBadAccessCode = 0x0C, kDosSeekError = 0x19;

class Dos {
 public:
  Dos(System& system, Machine& machine, Console& console, Bios& bios, Ems& ems);
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // The arena below the top of conventional memory, DOS's vectors, the standard handles.
  void Install(uint32_t convKB);

  Arena& arena() { return arena_; }
  uint16_t CurrentPsp() const { return currentPsp_; }
  void SetCurrentPsp(uint16_t psp) { currentPsp_ = psp; }
  // DOS's part of a program's end: its files closed, its memory given back.
  void EndProcess(uint16_t psp);

  void Service(platform::Registers& r);  // 21h

  // Console output as DOS writes it: to the screen through the BIOS teletype, and captured.
  void ConsoleWrite(const uint8_t* bytes, size_t count, bool errorStream);

  // What a handle of the job file table refers to.
  struct OpenFile {
    enum class Kind {
      kClosed,
      kConsoleIn,
      kConsoleOut,
      kConsoleErr,
      kNull,
      kEms,
      kFile
    } kind = Kind::kClosed;
    int fd = -1;
    bool canRead = false, canWrite = false, written = false;
  };

 private:
  // Console input.
  uint8_t ReadChar(bool wait, bool echo, bool& got);
  std::string ReadLine(size_t max);

  // Files.
  int FreeHandle() const;
  OpenFile* Handle(uint16_t h);
  std::string ReadName(platform::FarPtr p, bool& ok);
  bool Interrupted() const;  // a break was asked for: a host read or write that waits gives up
  void Open(platform::Registers& r, bool create);
  void Close(platform::Registers& r);
  void Read(platform::Registers& r);
  void Write(platform::Registers& r);
  void Delete(platform::Registers& r);
  void Seek(platform::Registers& r);
  void Ioctl(platform::Registers& r);
  void CloseAll();

  // Memory and processes.
  void MemoryService(platform::Registers& r);
  void Execute(platform::Registers& r);
  void ExecuteBuiltin(platform::Registers& r, const std::string& name, const std::string& tail);
  std::vector<std::string> ChildEnvironment(uint16_t envSegment, bool& ok) const;

  System& system_;
  Machine& machine_;
  Console& console_;
  Bios& bios_;
  Ems& ems_;
  Arena arena_;
  uint16_t currentPsp_ = 0;
  platform::FarPtr dta_{0, 0x80};
  std::array<OpenFile, kDosHandles> files_{};
  uint16_t childExit_ = 0;
  uint8_t pendingScan_ = 0;  // second byte of an extended key for the character functions
  std::string pendingLine_;  // the rest of a console line read through handle 0
  bool breakCheck_ = false;
};

}  // namespace pc
