/*
 * Answers DOS calls in the caller's registers, choosing the work by the function number in AH.
 * Install sets up the arena and points the interrupt vectors at host routines; after that,
 * interrupt 21h arrives in Service, which deals with character, vector and PSP calls itself and
 * passes files, memory and execution to separate methods. A program's end is signalled by throwing
 * ProgramExit, unless the machine accepts an exit request. Keyboard input runs through ReadChar,
 * whose pendingScan_ carries half of an extended key over to the next call.
 */
#include "pc/services/dos.h"

#include "pc/services/far_memory.h"
#include "pc/services/service_util.h"
#include "pc/services/system.h"

namespace pc {
namespace {

using platform::FarPtr;
using platform::Registers;

// What DOS does when a program divides by zero and has no handler of its own; the exit code is
// ours (DOS leaves it undefined).
constexpr int kExitAborted = 255;

}  // namespace

Dos::Dos(System& system, Machine& machine, Console& console, Bios& bios, Ems& ems)
    : system_(system),
      machine_(machine),
      console_(console),
      bios_(bios),
      ems_(ems),
      arena_(machine.memory()) {
  CloseAll();  // the standard handles
}

Dos::~Dos() { CloseAll(); }

void Dos::Install(uint32_t convKB) {
  uint32_t top = convKB * 64;  // paragraphs
  // 640 KB gives 640 * 64 = A000h paragraphs, the highest top accepted; cutting larger sizes to it
  // also keeps the value within 16 bits.
  arena_.Init(kFirstMcb, static_cast<uint16_t>(top > 0xA000 ? 0xA000 : top));
  uint16_t next = 0x0100;
  // Gives each routine an entry address of its own, 16 bytes after the previous one: 21h gets
  // 0070:0100, 20h gets 0070:0110.
  auto entry = [&](uint8_t vector, Machine::Routine routine) {
    machine_.SetVector(vector, machine_.AddRoutine(FarPtr(kDosCodeSegment, next), std::move(routine)));
    next = static_cast<uint16_t>(next + 16);
  };
  entry(0x21, [this](Registers& r) { Service(r); });
  entry(0x20, [](Registers&) { throw ProgramExit{0}; });
  entry(0x00, [this](Registers&) {
    static const uint8_t kText[] = "\r\nDivide overflow\r\n";
    ConsoleWrite(kText, sizeof kText - 1, false);
    throw ProgramExit{kExitAborted};
  });
  entry(0x22, [](Registers&) {});
  entry(0x23, [](Registers&) { throw ProgramExit{kExitAborted}; });  // Ctrl-Break ends the program
  entry(0x24, [](Registers& r) { r.SetAl(3); });                     // critical error: fail the call
  entry(0x29, [this](Registers& r) {
    uint8_t c = r.al();
    ConsoleWrite(&c, 1, false);
  });
  for (uint8_t v : std::initializer_list<uint8_t>{0x28, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F})
    entry(v, [](Registers&) {});
}

// CloseAll also sets up the five standard handles again and drops unread input, so the next
// program starts with a fresh handle table. Memory is found by owner, so psp must be the value the
// blocks were allocated under.
void Dos::EndProcess(uint16_t psp) {
  CloseAll();
  arena_.FreeOwnedBy(psp);
}

void Dos::ConsoleWrite(const uint8_t* bytes, size_t count, bool errorStream) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] == '\t') {
      // DOS expands tabs on the screen to the next multiple of 8 columns.
      uint8_t row, column;
      // The space is written before the column is tested, so a tab always moves: from column 5 it
      // writes three spaces, from column 8 it goes on to 16.
      do {
        bios_.Teletype(' ');
        bios_.Cursor(0, row, column);
      } while (column % 8 != 0);
    } else {
      bios_.Teletype(bytes[i]);
    }
  }
  // The console receives the bytes unexpanded, so a tab stays a tab in the captured text.
  if (errorStream) {
    console_.Error(bytes, count);
  } else {
    console_.Output(bytes, count);
  }
}

// The low byte of a key is its character. If that is 0, the high byte is parked and returned by
// the next call, ahead of the keyboard and without echo: F1 (3B00h) reads as 0, then 3Bh. got
// becomes false only when wait is false and no key is there.
uint8_t Dos::ReadChar(bool wait, bool echo, bool& got) {
  got = true;
  if (pendingScan_ != 0) {
    uint8_t scan = pendingScan_;
    pendingScan_ = 0;
    return scan;
  }
  uint16_t key = 0;
  if (wait) {
    key = bios_.WaitKey(false);
  } else if (bios_.PeekKey(false, key)) {
    machine_.keyboard().Pop();
  } else {
    got = false;
    return 0;
  }
  uint8_t ascii = static_cast<uint8_t>(key);
  if (ascii == 0) pendingScan_ = static_cast<uint8_t>(key >> 8);
  if (echo && ascii != 0) ConsoleWrite(&ascii, 1, false);
  return ascii;
}

// Returns the line without its carriage return, which is echoed but not stored. Once max
// characters are held, only Enter and backspace still have an effect; a backspace on an empty line
// is ignored.
std::string Dos::ReadLine(size_t max) {
  std::string line;
  for (;;) {
    bool got;
    uint8_t c = ReadChar(true, false, got);
    if (c == 0) {
      ReadChar(true, false, got);  // an extended key has no place in a line
      continue;
    }
    if (c == '\r') {
      ConsoleWrite(&c, 1, false);
      return line;
    }
    if (c == 0x08) {
      if (!line.empty()) {
        line.pop_back();
        static const uint8_t kRubOut[] = {0x08, ' ', 0x08};
        ConsoleWrite(kRubOut, 3, false);
      }
      continue;
    }
    if (line.size() >= max) continue;  // full: DOS beeps and ignores the key
    line += static_cast<char>(c);
    ConsoleWrite(&c, 1, false);
  }
}

void Dos::MemoryService(Registers& r) {
  // With no current program, the block is owned by DOS itself.
  uint16_t owner = currentPsp_ != 0 ? currentPsp_ : kOwnerDos;
  uint16_t largest = 0, segment = 0, status = 0;
  switch (r.ah()) {
    case 0x48:
      status = arena_.Allocate(r.bx, owner, segment, largest);
      if (status == 0) r.ax = segment;
      break;
    case 0x49:
      status = arena_.Free(r.es);
      break;
    case 0x4A:
      status = arena_.Resize(r.es, r.bx, largest);
      break;
  }
  if (status != 0) {
    Fail(r, status);
    // BX tells the caller the largest size it could ask for instead; after other errors BX keeps
    // its value.
    if (status == kDosNoMemory) r.bx = largest;
  }
}

void Dos::Service(Registers& r) {
  r.flags &= static_cast<uint16_t>(~platform::kCarryFlag);
  pc::Memory& mem = machine_.memory();
  bool got = false;
  switch (r.ah()) {
    case 0x00:
      throw ProgramExit{0};
    case 0x01:
      r.SetAl(ReadChar(true, true, got));
      break;
    case 0x02: {
      uint8_t c = r.dl();
      ConsoleWrite(&c, 1, false);
      r.SetAl(c);
      break;
    }
    case 0x06:
      if (r.dl() == 0xFF) {
        uint8_t c = ReadChar(false, false, got);
        r.SetAl(c);
        // AL is 0 both for no key and for the first half of an extended key; the zero flag tells
        // the two apart.
        SetFlag(r, platform::kZeroFlag, !got);
      } else {
        uint8_t c = r.dl();
        ConsoleWrite(&c, 1, false);
        r.SetAl(c);
      }
      break;
    case 0x07:
    case 0x08:
      r.SetAl(ReadChar(true, false, got));
      break;
    case 0x09: {
      std::vector<uint8_t> text;
      FarPtr p(r.ds, r.dx);
      for (uint32_t i = 0; i < 0x10000; ++i) {  // one pass over the segment at most
        uint8_t c = FarRead8(mem, p + static_cast<uint16_t>(i));
        if (c == '$') break;
        text.push_back(c);
      }
      ConsoleWrite(text.data(), text.size(), false);
      r.SetAl('$');
      break;
    }
    case 0x0A: {
      FarPtr buffer(r.ds, r.dx);
      uint8_t room = FarRead8(mem, buffer);
      // A size of 0 must leave here, since room - 1u would wrap to a huge limit.
      if (room == 0) break;
      // The size byte counts the carriage return, but the stored length does not. With room 5, up
      // to 4 characters are taken; for 3 typed, the length 3 goes to offset 1, the text to offset
      // 2 and the return to offset 5.
      std::string line = ReadLine(room - 1u);
      FarWrite8(mem, buffer + 1, static_cast<uint8_t>(line.size()));
      FarWriteBlock(mem, buffer + 2, reinterpret_cast<const uint8_t*>(line.data()), line.size());
      FarWrite8(mem, buffer + static_cast<uint16_t>(2 + line.size()), '\r');
      break;
    }
    case 0x0B: {
      uint16_t key;
      // A parked scan code counts as input, because the next ReadChar returns it without touching
      // the keyboard.
      r.SetAl(pendingScan_ != 0 || bios_.PeekKey(false, key) ? 0xFF : 0x00);
      break;
    }
    case 0x0C: {
      // A parked scan code is typed-ahead input too; if it stayed, the next read would return half
      // of a flushed key.
      pendingScan_ = 0;
      while (machine_.keyboard().HasKey()) machine_.keyboard().Pop();
      uint8_t then = r.al();
      if (then == 0x01 || then == 0x06 || then == 0x07 || then == 0x08 || then == 0x0A) {
        r.SetAh(then);
        // Function 06h reads only when DL is FFh; with the caller's own DL it could print a
        // character instead.
        if (then == 0x06) r.SetDl(0xFF);
        Service(r);
      }
      break;
    }
    case 0x0E:
      r.SetAl(3);  // drives A: to C:; C: stays current
      break;
    case 0x19:
      r.SetAl(2);  // C:
      break;
    case 0x1A:
      dta_ = FarPtr(r.ds, r.dx);
      break;
    case 0x25:
      machine_.SetVector(r.al(), FarPtr(r.ds, r.dx));
      break;
    case 0x2F:
      r.es = dta_.segment;
      r.bx = dta_.offset;
      break;
    case 0x30:
      r.SetAl(kDosVersionMajor);
      r.SetAh(kDosVersionMinor);
      r.bx = 0xFF00;  // OEM: the usual one
      r.cx = 0;
      break;
    case 0x33:
      switch (r.al()) {
        case 0x00:
          r.SetDl(breakCheck_ ? 1 : 0);
          break;
        case 0x01:
          breakCheck_ = r.dl() != 0;
          break;
        case 0x05:
          r.SetDl(3);  // booted from C:
          break;
        default:
          r.SetAl(0xFF);
      }
      break;
    case 0x35: {
      FarPtr v = machine_.Vector(r.al());
      r.es = v.segment;
      r.bx = v.offset;
      break;
    }
    case 0x3C:
      Open(r, true);
      break;
    case 0x3D:
      Open(r, false);
      break;
    case 0x3E:
      Close(r);
      break;
    case 0x3F:
      Read(r);
      break;
    case 0x40:
      Write(r);
      break;
    case 0x41:
      Delete(r);
      break;
    case 0x42:
      Seek(r);
      break;
    case 0x44:
      Ioctl(r);
      break;
    case 0x48:
    case 0x49:
    case 0x4A:
      MemoryService(r);
      break;
    case 0x4B:
      Execute(r);
      break;
    case 0x4C:
      if (machine_.RequestProgramExit(r.al())) return;  // the machine ends the run on the way out
      throw ProgramExit{r.al()};
    case 0x4D:
      // AL holds the child's exit code and AH how it ended: exit code 3 reads as 0003h, an end by
      // a signal as 0100h.
      r.ax = childExit_;
      childExit_ = 0;  // DOS gives the code once
      break;
    case 0x50:
      // This affects more than 51h and 62h: later memory blocks are owned by this PSP, and Execute
      // takes an inherited environment from it.
      currentPsp_ = r.bx;
      break;
    case 0x51:
    case 0x62:
      r.bx = currentPsp_;
      break;
    default:
      Fail(r, kDosBadFunction);
      break;
  }
}

}  // namespace pc
