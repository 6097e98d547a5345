// EMS access on the emulated LIM manager: detection, version and frame, the handle list, and
// every handle given back whichever way the program ends.
#include "ems/ems.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/core/machine.h"
#include "platform/interrupt.h"
#include "platform/runtime/heap.h"
#include "platform/runtime/runtime.h"
#include "tests/support/program_run.h"

namespace kirvel::test {
namespace {

TEST(Ems, FindsTheManagerItsVersionAndFrame) {
  Pc pc;
  pc.Run([] {
    ems::EmsInit();
    return 0;
  });
  EXPECT_TRUE(ems::emsPresent);
  EXPECT_EQ(ems::emsVersion, 40);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(ems::frameSegment[k], pc::kEmsFrameSegment + 0x400 * k);
    EXPECT_EQ(ems::framePointer[k], platform::FarPtr(ems::frameSegment[k], 0));
  }
}

TEST(Ems, NoManager) {
  Pc pc({.emsKB = 0});
  pc.Run([] {
    ems::EmsInit();
    return 0;
  });
  EXPECT_FALSE(ems::emsPresent);
  EXPECT_TRUE(ems::handleList.IsNull());
}

TEST(Ems, AllocateMapReleaseAndTheList) {
  Pc pc({.emsKB = 16 * 8});
  uint16_t start = pc.ems().OpenHandles();
  pc.Run([] {
    ems::EmsInit();
    EXPECT_EQ(ems::EmsFreePages(), 8);
    uint16_t a = ems::EmsAllocate(2), b = ems::EmsAllocate(3);
    EXPECT_NE(a, ems::kNoHandle);
    EXPECT_NE(b, ems::kNoHandle);
    EXPECT_EQ(ems::EmsAllocate(4), ems::kNoHandle);  // only 3 pages left
    EXPECT_EQ(ems::EmsFreePages(), 3);
    EXPECT_EQ(ems::HeldHandles(), 2);
    // A page mapped twice shows the same bytes in both physical pages.
    EXPECT_TRUE(ems::EmsMap(b, 2, 1));
    platform::PokeByte(ems::framePointer[1] + 5, 0x5A);
    EXPECT_TRUE(ems::EmsMap(b, 2, 3));
    EXPECT_EQ(platform::PeekByte(ems::framePointer[3] + 5), 0x5A);
    EXPECT_FALSE(ems::EmsMap(b, 3, 0));  // beyond the handle's pages
    EXPECT_FALSE(ems::EmsMap(b, 0, 4));  // no such physical page
    EXPECT_TRUE(ems::EmsRelease(a));
    EXPECT_EQ(ems::HeldHandles(), 1);
    EXPECT_FALSE(ems::EmsRelease(a));  // the second release fails and the list stays
    EXPECT_EQ(ems::HeldHandles(), 1);
    EXPECT_TRUE(ems::EmsSavePageMap(b));
    EXPECT_TRUE(ems::EmsRestorePageMap(b));
    EXPECT_TRUE(ems::EmsSetHandleName(b, "Samples"));
    return 0;
  });
  EXPECT_EQ(pc.ems().OpenHandles(), start);  // b released at exit
}

TEST(Ems, EveryWayOfEndingGivesTheHandlesBack) {
  enum End { kReturn, kHalt, kRunError };
  for (End end : {kReturn, kHalt, kRunError}) {
    Pc pc;
    uint16_t start = pc.ems().OpenHandles();
    auto out = pc.Run([end] {
      ems::EmsInit();
      ems::EmsAllocate(1);
      ems::EmsAllocate(4);
      if (end == kHalt) platform::runtime::Halt(3);
      if (end == kRunError) platform::runtime::RunError(200);
      return 0;
    });
    EXPECT_EQ(out.exitCode, end == kReturn ? 0 : end == kHalt ? 3 : 200);
    EXPECT_EQ(pc.ems().OpenHandles(), start) << end;
    EXPECT_EQ(pc.ems().FreePages(), pc.ems().TotalPages()) << end;
  }
}

TEST(Ems, HandleAllocatedWithoutHeapIsNotListed) {
  Pc pc({.heapBytes = 64});
  uint16_t start = pc.ems().OpenHandles();
  pc.Run([] {
    ems::EmsInit();
    while (platform::runtime::MaxAvail() >= 6) platform::runtime::GetMem(4);
    EXPECT_NE(ems::EmsAllocate(1), ems::kNoHandle);
    EXPECT_EQ(ems::HeldHandles(), 0);
    return 0;
  });
  // EmsExit cannot know it: it stays allocated.
  EXPECT_EQ(pc.ems().OpenHandles(), start + 1);
}

// A manager of our own behind vector 67h, answering as `service` says.
void FakeManager(pc::Machine& m, std::function<void(platform::Registers&)> service) {
  platform::FarPtr entry(0xD000, 0x40);
  const char name[] = "EMMXXXX0";
  for (uint16_t i = 0; i < 8; ++i)
    platform::PokeByte(platform::FarPtr(0xD000, static_cast<uint16_t>(10 + i)),
                       static_cast<uint8_t>(name[i]));
  m.AddRoutine(entry, [service](platform::Registers& r) { service(r); });
  platform::WriteVector(0x67, entry);
}

TEST(Ems, ManagerWithoutPageFrameCountsAsAbsent) {
  Pc pc;
  pc.Run([&] {
    FakeManager(pc.machine(), [](platform::Registers& r) {
      if (r.ah() == 0x46) {
        r.ax = 0x0032;
      } else {
        r.SetAh(0x80);
      }
    });
    ems::EmsInit();
    return 0;
  });
  EXPECT_FALSE(ems::emsPresent);
}

TEST(Ems, VersionFromTheBcdByte) {
  for (auto [bcd, version] : {std::pair<uint8_t, uint8_t>{0x32, 32}, {0x40, 40}, {0x41, 41}}) {
    Pc pc;
    pc.Run([&, bcd = bcd] {
      FakeManager(pc.machine(), [bcd](platform::Registers& r) {
        if (r.ah() == 0x46)
          r.ax = bcd;
        else if (r.ah() == 0x41)
          r.ax = 0, r.bx = 0xE000;
        else
          r.SetAh(0x84);
      });
      ems::EmsInit();
      return 0;
    });
    EXPECT_TRUE(ems::emsPresent);
    EXPECT_EQ(ems::emsVersion, version);
  }
}

TEST(Ems, SegmentWithoutTheDeviceNameIsNoManager) {
  Pc pc;
  pc.Run([] {
    platform::WriteVector(0x67, platform::FarPtr(0xD000, 0x40));  // D000:000A holds no name
    EXPECT_FALSE(ems::EmsDetect());
    return 0;
  });
}

}  // namespace
}  // namespace kirvel::test
