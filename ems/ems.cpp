#include "ems/ems.h"

#include "platform/dos.h"
#include "platform/interrupt.h"
#include "platform/program.h"
#include "platform/runtime/heap.h"
#include "platform/runtime/runtime.h"

namespace ems {

namespace rt = platform::runtime;
using platform::FarPtr;
using platform::Registers;

DOS_STATE bool emsPresent = false;
DOS_STATE uint8_t emsVersion = 0;
DOS_STATE uint16_t frameSegment[kPhysicalPages] = {};
DOS_STATE FarPtr framePointer[kPhysicalPages] = {};
DOS_STATE FarPtr handleList{};

namespace {

constexpr uint8_t kEmsInterrupt = 0x67;
constexpr uint16_t kDeviceNameOffset = 10;
constexpr uint16_t kDeviceNameBytes = 8;
constexpr char kDeviceName[kDeviceNameBytes] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};

// A node of handleList: 6 bytes of the program's heap.
struct HandleNode {
  uint16_t handle;
  FarPtr next;
};
static_assert(sizeof(HandleNode) == 6);

HandleNode* NodeAt(FarPtr p) {
  if (p.IsNull()) return nullptr;
  // Heap blocks are near data in the data segment: found from the record by their offsets.
  uint8_t* record = static_cast<uint8_t*>(platform::ProgramDataRecord());
  return reinterpret_cast<HandleNode*>(record + (p.offset - platform::FarFromNear(record).offset));
}

// Calls function `ah` with the registers given; true when the manager reports success.
bool Call(uint8_t ah, Registers& regs) {
  regs.SetAh(ah);
  platform::Interrupt(kEmsInterrupt, regs);
  return regs.ah() == 0;
}

bool CallWithHandle(uint8_t ah, uint16_t handle) {
  Registers regs;
  regs.dx = handle;
  return Call(ah, regs);
}

}  // namespace

bool EmsDetect() {
  FarPtr vector = dos::GetVector(kEmsInterrupt);
  FarPtr name(vector.segment, kDeviceNameOffset);
  for (uint16_t i = 0; i < kDeviceNameBytes; ++i) {
    if (platform::PeekByte(name + i) != static_cast<uint8_t>(kDeviceName[i])) return false;
  }
  return true;
}

void EmsInit() {
  emsPresent = EmsDetect();
  if (emsPresent) {
    Registers regs;
    if (Call(0x46, regs)) {
      uint8_t bcd = regs.al();
      emsVersion = static_cast<uint8_t>((bcd >> 4) * 10 + (bcd & 15));
    } else {
      emsVersion = 0;
    }
    Registers frame;
    if (Call(0x41, frame)) {
      for (uint8_t k = 0; k < kPhysicalPages; ++k) {
        frameSegment[k] = static_cast<uint16_t>(frame.bx + k * kPageParagraphs);
        framePointer[k] = FarPtr(frameSegment[k], 0);
      }
    } else {
      // Without a page frame there is nowhere to map pages to: the manager is of no use.
      emsPresent = false;
    }
  }
  handleList = FarPtr();
  rt::AddExitProc(EmsExit);
}

void EmsExit() {
  while (HandleNode* node = NodeAt(handleList)) {
    CallWithHandle(0x45, node->handle);
    handleList = node->next;
    rt::FreeMem(node, sizeof(HandleNode));
  }
}

uint16_t EmsFreePages() {
  Registers regs;
  return Call(0x42, regs) ? regs.bx : 0;
}

uint16_t EmsAllocate(uint16_t pages) {
  Registers regs;
  regs.bx = pages;
  if (!Call(0x43, regs)) return kNoHandle;
  // With too little heap the handle is still handed out, but EmsExit will not know it.
  if (auto* node = static_cast<HandleNode*>(rt::GetMem(sizeof(HandleNode)))) {
    node->handle = regs.dx;
    node->next = handleList;
    handleList = platform::FarFromNear(node);
  }
  return regs.dx;
}

bool EmsRelease(uint16_t handle) {
  if (!CallWithHandle(0x45, handle)) return false;
  FarPtr* link = &handleList;
  while (HandleNode* node = NodeAt(*link)) {
    if (node->handle == handle) {
      *link = node->next;
      rt::FreeMem(node, sizeof(HandleNode));
      break;
    }
    link = &node->next;
  }
  return true;
}

bool EmsMap(uint16_t handle, uint16_t logicalPage, uint8_t physicalPage) {
  Registers regs;
  regs.SetAl(physicalPage);
  regs.bx = logicalPage;
  regs.dx = handle;
  return Call(0x44, regs);
}

bool EmsSavePageMap(uint16_t handle) { return CallWithHandle(0x47, handle); }
bool EmsRestorePageMap(uint16_t handle) { return CallWithHandle(0x48, handle); }

bool EmsSetHandleName(uint16_t handle, const char name[8]) {
  // DS:SI must reach the name: pass it through the transfer area.
  FarPtr area = platform::TransferArea();
  platform::CopyToFar(area, name, 8);
  Registers regs;
  regs.SetAl(0x01);
  regs.dx = handle;
  regs.ds = area.segment;
  regs.si = area.offset;
  return Call(0x53, regs);
}

uint16_t HeldHandles() {
  uint16_t n = 0;
  for (HandleNode* node = NodeAt(handleList); node != nullptr; node = NodeAt(node->next)) ++n;
  return n;
}

}  // namespace ems
