#include "pc/services/ems.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "pc/core/machine.h"
#include "platform/dos.h"
#include "platform/far.h"
#include "platform/interrupt.h"

namespace kirvel::test {
namespace {

using platform::FarPtr;
using platform::Registers;

Registers Ems(uint8_t ah, uint8_t al = 0, uint16_t bx = 0, uint16_t dx = 0) {
  Registers r;
  r.SetAh(ah);
  r.SetAl(al);
  r.bx = bx;
  r.dx = dx;
  platform::Interrupt(0x67, r);
  return r;
}
uint8_t Status(const Registers& r) { return r.ah(); }

uint16_t Allocate(uint16_t pages) {
  Registers r = Ems(0x43, 0, pages);
  EXPECT_EQ(Status(r), 0);
  return r.dx;
}
void Map(uint16_t handle, uint16_t logical, uint8_t physical) {
  EXPECT_EQ(Status(Ems(0x44, physical, logical, handle)), 0);
}
FarPtr Frame(int physical, uint16_t offset = 0) {
  return FarPtr(static_cast<uint16_t>(0xE000 + physical * 0x400), offset);
}

int OnEms(uint32_t emsKB, std::function<int()> body) {
  Launch run;
  run.config.emsKB = emsKB;
  run.dataBytes = 1024;
  pc::System system(run.config);
  return run.On(system, std::move(body));
}

std::string DeviceName() {
  FarPtr v = dos::GetVector(0x67);
  std::string name;
  for (uint16_t i = 0; i < 8; ++i) name += static_cast<char>(platform::PeekByte(FarPtr(v.segment, 10 + i)));
  return name;
}

TEST(Ems, DeviceHeaderNamesTheManagerOnlyWhenThereIsOne) {
  OnEms(4096, [] {
    EXPECT_EQ(DeviceName(), "EMMXXXX0");
    FarPtr v = dos::GetVector(0x67);
    EXPECT_GE(v.segment, 0x0800);  // in the arena, below the program
    EXPECT_LT(v.segment, dos::CurrentPsp());
    EXPECT_EQ(Status(Ems(0x40)), 0);
    EXPECT_EQ(Ems(0x41).bx, 0xE000);
    Registers counts = Ems(0x42);
    EXPECT_EQ(counts.bx, 256);
    EXPECT_EQ(counts.dx, 256);
    EXPECT_EQ(Ems(0x46).al(), 0x40);
    return 0;
  });
  OnEms(0, [] {
    EXPECT_NE(DeviceName(), "EMMXXXX0");
    Registers r = Ems(0x40);
    EXPECT_EQ(r.ah(), 0x40);  // the IRET changes nothing
    return 0;
  });
}

TEST(Ems, AllocationErrors) {
  OnEms(64, [] {  // 4 pages
    EXPECT_EQ(Status(Ems(0x43, 0, 0)), pc::kEmsZeroPages);
    EXPECT_EQ(Status(Ems(0x43, 0, 5)), pc::kEmsMoreThanTotal);
    uint16_t h = Allocate(3);
    EXPECT_EQ(Status(Ems(0x43, 0, 2)), pc::kEmsMoreThanFree);
    EXPECT_EQ(Ems(0x42).bx, 1);
    EXPECT_EQ(Ems(0x4C, 0, 0, h).bx, 3);
    EXPECT_EQ(Status(Ems(0x45, 0, 0, h)), 0);
    EXPECT_EQ(Status(Ems(0x45, 0, 0, h)), pc::kEmsBadHandle);  // released twice
    EXPECT_EQ(Ems(0x42).bx, 4);
    Registers z = Ems(0x5A, 0, 0);  // LIM 4.0 allocates no pages through 5Ah
    EXPECT_EQ(Status(z), 0);
    EXPECT_EQ(Ems(0x4B).bx, 2);  // the system handle and this one
    for (uint16_t bad : std::initializer_list<uint16_t>{0x00FE, 0x00FF, 0x1234})
      EXPECT_EQ(Status(Ems(0x4C, 0, 0, bad)), pc::kEmsBadHandle);
    EXPECT_EQ(Status(Ems(0x3F)), pc::kEmsBadFunction);
    EXPECT_EQ(Status(Ems(0x4E, 7)), pc::kEmsBadSubfunction);
    return 0;
  });
  OnEms(16 * 300, [] {  // more pages than handles
    int handles = 0;
    Registers r;
    while (Status(r = Ems(0x43, 0, 1)) == 0) ++handles;
    EXPECT_EQ(handles, pc::kEmsHandles - 1);
    EXPECT_EQ(Status(r), pc::kEmsNoHandle);
    return 0;
  });
}

TEST(Ems, MappingIsExactIncludingAliases) {
  OnEms(4096, [] {
    uint16_t h = Allocate(4);
    for (uint16_t page = 0; page < 4; ++page) {
      Map(h, page, 0);
      platform::PokeWord(Frame(0, 0x3FFE), static_cast<uint16_t>(0xA000 + page));
      platform::PokeByte(Frame(0, 0), static_cast<uint8_t>(page));
    }
    Map(h, 2, 0);
    Map(h, 2, 3);  // one logical page seen at two physical pages
    Map(h, 1, 1);
    EXPECT_EQ(platform::PeekWord(Frame(0, 0x3FFE)), 0xA002);
    EXPECT_EQ(platform::PeekWord(Frame(1, 0x3FFE)), 0xA001);
    platform::PokeByte(Frame(3, 0x100), 0x77);
    EXPECT_EQ(platform::PeekByte(Frame(0, 0x100)), 0x77);
    // A word across physical pages 0 and 1 joins the end of logical 2 and the start of logical 1.
    EXPECT_EQ(platform::PeekWord(Frame(0, 0x3FFF)), 0x01A0);
    EXPECT_EQ(Status(Ems(0x44, 0, 4, h)), pc::kEmsBadLogical);
    EXPECT_EQ(Status(Ems(0x44, 4, 0, h)), pc::kEmsBadPhysical);
    EXPECT_EQ(Status(Ems(0x44, 0, 0, 0x99)), pc::kEmsBadHandle);
    EXPECT_EQ(Status(Ems(0x44, 3, 0xFFFF, h)), 0);  // unmap
    EXPECT_EQ(platform::PeekByte(Frame(3, 0x100)), 0xFF);
    // Releasing a handle takes its pages out of the frame.
    EXPECT_EQ(Status(Ems(0x45, 0, 0, h)), 0);
    EXPECT_EQ(platform::PeekWord(Frame(1, 0x3FFE)), 0xFFFF);
    return 0;
  });
}

TEST(Ems, SaveAndRestorePerHandle) {
  OnEms(4096, [] {
    uint16_t data = Allocate(2), save = Allocate(1);
    Map(data, 0, 0);
    platform::PokeByte(Frame(0), 0x10);
    Map(data, 1, 0);
    platform::PokeByte(Frame(0), 0x11);
    Map(data, 0, 0);
    EXPECT_EQ(Status(Ems(0x48, 0, 0, save)), pc::kEmsNothingSaved);
    EXPECT_EQ(Status(Ems(0x47, 0, 0, save)), 0);
    EXPECT_EQ(Status(Ems(0x47, 0, 0, save)), pc::kEmsAlreadySaved);
    EXPECT_EQ(Status(Ems(0x45, 0, 0, save)), pc::kEmsSavedContext);
    Map(data, 1, 0);  // what an interrupt handler does in between
    Map(save, 0, 2);
    EXPECT_EQ(Status(Ems(0x48, 0, 0, save)), 0);
    EXPECT_EQ(platform::PeekByte(Frame(0)), 0x10);
    EXPECT_EQ(platform::PeekByte(Frame(2)), 0xFF);  // unmapped at the save, unmapped again
    EXPECT_EQ(Status(Ems(0x48, 0, 0, save)), pc::kEmsNothingSaved);
    EXPECT_EQ(Status(Ems(0x47, 0, 0, save)), 0);  // save again after a restore
    EXPECT_EQ(Status(Ems(0x48, 0, 0, save)), 0);
    EXPECT_EQ(Status(Ems(0x45, 0, 0, save)), 0);
    return 0;
  });
}

TEST(Ems, PageMapArrayMultipleMapAndReallocate) {
  OnEms(4096, [] {
    uint16_t h = Allocate(3);
    Map(h, 2, 1);
    platform::PokeByte(Frame(1), 0x22);
    FarPtr map(platform::DataSegment(), 0x100);
    Registers r;
    r.ax = 0x4E03;
    platform::Interrupt(0x67, r);
    uint8_t size = r.al();
    r.ax = 0x4E00;
    r.es = map.segment;
    r.di = map.offset;
    platform::Interrupt(0x67, r);
    EXPECT_EQ(Status(r), 0);
    Map(h, 0, 1);
    r.ax = 0x4E01;
    r.ds = map.segment;
    r.si = map.offset;
    platform::Interrupt(0x67, r);
    EXPECT_EQ(Status(r), 0);
    EXPECT_EQ(platform::PeekByte(Frame(1)), 0x22);
    platform::PokeByte(map + static_cast<uint16_t>(size - 1),
                       platform::PeekByte(map + static_cast<uint16_t>(size - 1)) ^ 1);
    r = Registers{.ax = 0x4E01, .si = map.offset, .ds = map.segment};
    platform::Interrupt(0x67, r);
    EXPECT_EQ(Status(r), pc::kEmsBadMapData);

    // 50h: logical 0 at E000h and logical 1 at EC00h, by segment.
    FarPtr list(platform::DataSegment(), 0x200);
    platform::PokeWord(list, 0);
    platform::PokeWord(list + 2, 0xE000);
    platform::PokeWord(list + 4, 1);
    platform::PokeWord(list + 6, 0xEC00);
    r = Registers{.ax = 0x5001, .cx = 2, .dx = h, .si = list.offset, .ds = list.segment};
    platform::Interrupt(0x67, r);
    EXPECT_EQ(Status(r), 0);
    platform::PokeByte(Frame(3), 0x33);
    Map(h, 1, 0);
    EXPECT_EQ(platform::PeekByte(Frame(0)), 0x33);
    platform::PokeWord(list + 2, 0xE100);  // not a physical page
    r = Registers{.ax = 0x5001, .cx = 1, .dx = h, .si = list.offset, .ds = list.segment};
    platform::Interrupt(0x67, r);
    EXPECT_EQ(Status(r), pc::kEmsBadPhysical);

    // 51h: shrinking unmaps the pages that went; growing brings zeroed pages.
    r = Ems(0x51, 0, 1, h);
    EXPECT_EQ(Status(r), 0);
    EXPECT_EQ(r.bx, 1);
    EXPECT_EQ(platform::PeekByte(Frame(0)), 0xFF);
    EXPECT_EQ(Status(Ems(0x51, 0, 300, h)), pc::kEmsMoreThanTotal);
    Allocate(1);
    EXPECT_EQ(Status(Ems(0x51, 0, 256, h)), pc::kEmsMoreThanFree);
    EXPECT_EQ(Status(Ems(0x51, 0, 3, h)), 0);
    Map(h, 2, 0);
    EXPECT_EQ(platform::PeekByte(Frame(0)), 0x00);
    return 0;
  });
}

TEST(Ems, HandleNames) {
  OnEms(4096, [] {
    uint16_t a = Allocate(1), b = Allocate(1);
    FarPtr name(platform::DataSegment(), 0x300);
    const char kName[8] = {'P', 'a', 't', 't', 'e', 'r', 'n', 0};
    for (uint16_t i = 0; i < 8; ++i) platform::PokeByte(name + i, static_cast<uint8_t>(kName[i]));
    Registers r{.ax = 0x5301, .dx = a, .si = name.offset, .ds = name.segment};
    platform::Interrupt(0x67, r);
    EXPECT_EQ(Status(r), 0);
    r = Registers{.ax = 0x5301, .dx = b, .si = name.offset, .ds = name.segment};
    platform::Interrupt(0x67, r);
    EXPECT_EQ(Status(r), pc::kEmsDuplicateName);
    r = Registers{.ax = 0x5401, .si = name.offset, .ds = name.segment};
    platform::Interrupt(0x67, r);
    EXPECT_EQ(Status(r), 0);
    EXPECT_EQ(r.dx, a);
    FarPtr out(platform::DataSegment(), 0x310);
    r = Registers{.ax = 0x5300, .dx = a, .di = out.offset, .es = out.segment};
    platform::Interrupt(0x67, r);
    for (uint16_t i = 0; i < 8; ++i) EXPECT_EQ(platform::PeekByte(out + i), static_cast<uint8_t>(kName[i]));
    EXPECT_EQ(Status(Ems(0x53, 2, 0, a)), pc::kEmsBadSubfunction);
    EXPECT_EQ(Status(Ems(0x53, 0, 0, 0x80)), pc::kEmsBadHandle);
    return 0;
  });
}

// What a program sees of a run of EMS calls: each call's registers out, the bytes the frame
// shows after it and the virtual time it took.
struct Seen {
  Registers out;
  uint8_t frame[4];
  uint64_t ns;
  bool operator==(const Seen& o) const {
    return std::memcmp(&out, &o.out, sizeof out) == 0 && std::memcmp(frame, o.frame, 4) == 0 && ns == o.ns;
  }
};

std::vector<Seen> MapSaveRestoreRun() {
  pc::Machine& m = *pc::Machine::Current();
  std::vector<Seen> seen;
  auto call = [&](uint8_t ah, uint8_t al, uint16_t bx, uint16_t dx) {
    const uint64_t before = m.Now();
    Registers r = Ems(ah, al, bx, dx);
    Seen s{r, {}, m.Now() - before};
    for (int k = 0; k < 4; ++k) s.frame[k] = platform::PeekByte(Frame(k));
    seen.push_back(s);
    return r.dx;
  };
  const uint16_t data = call(0x43, 0, 3, 0), save = call(0x43, 0, 1, 0);
  for (uint16_t page = 0; page < 3; ++page) {
    call(0x44, 0, page, data);
    platform::PokeByte(Frame(0), static_cast<uint8_t>(0x40 + page));
  }
  call(0x44, 1, 1, data);
  call(0x47, 0, 0, save);  // the refill's save, its mappings, its restore
  call(0x44, 0, 0, data);
  call(0x44, 0, 0, data);  // a frame page that holds the page already
  call(0x44, 1, 0, data);
  call(0x44, 3, 0, data);  // an alias of frame page 0
  call(0x47, 0, 0, save);
  call(0x48, 0, 0, save);
  call(0x48, 0, 0, save);
  call(0x44, 2, 9, data);
  call(0x45, 0, 0, save);
  call(0x45, 0, 0, data);
  return seen;
}

TEST(Ems, ServiceCallsSeeTheSameWithAndWithoutAProgramOnTheVector) {
  OnEms(4096, [] {
    pc::Machine& m = *pc::Machine::Current();
    const std::vector<Seen> direct = MapSaveRestoreRun();
    for (const Seen& s : direct) EXPECT_EQ(s.ns, pc::kPortAccessNs);
    EXPECT_EQ(direct[8].frame[0], 0x40);
    EXPECT_EQ(direct[10].frame[3], 0x40);
    EXPECT_EQ(direct[12].frame[0], 0x42);  // the restore brought back the saved map
    EXPECT_EQ(direct[12].frame[1], 0x41);
    EXPECT_EQ(direct[12].frame[3], 0xFF);
    EXPECT_EQ(direct[13].out.ah(), pc::kEmsNothingSaved);

    // A resident program on the vector that counts the calls and hands them on to the manager.
    const FarPtr manager = platform::ReadVector(0x67);
    int calls = 0;
    const FarPtr hook = m.AddRomRoutine([&](Registers& r) {
      ++calls;
      m.CallRoutine(manager, r);
    });
    platform::WriteVector(0x67, hook);
    const std::vector<Seen> hooked = MapSaveRestoreRun();
    EXPECT_EQ(calls, static_cast<int>(hooked.size()));
    EXPECT_TRUE(hooked == direct);

    // One that takes the calls for itself: the manager sees none of them.
    const FarPtr own = m.AddRomRoutine([&](Registers& r) {
      ++calls;
      r.SetAh(pc::kEmsBadFunction);
    });
    platform::WriteVector(0x67, own);
    calls = 0;
    EXPECT_EQ(Status(Ems(0x43, 0, 1)), pc::kEmsBadFunction);
    EXPECT_EQ(calls, 1);
    platform::WriteVector(0x67, manager);
    EXPECT_EQ(Ems(0x42).bx, 256);  // back at the manager: nothing was allocated meanwhile
    return 0;
  });
}

}  // namespace
}  // namespace kirvel::test
