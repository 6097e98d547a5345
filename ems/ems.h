// Expanded memory access through the LIM manager at interrupt 67h: detection, version and page
// frame, free pages, allocate, release, map, and the list of handles still held, which the exit
// procedure releases (DOS does not take EMS pages back).
#pragma once
#include <cstdint>

#include "platform/far.h"

namespace ems {

constexpr uint16_t kNoHandle = 0xFFFF;  // EmsAllocate's failure result
constexpr uint8_t kPhysicalPages = 4;
constexpr uint16_t kPageParagraphs = 0x400;  // 16 KB

extern bool emsPresent;
extern uint8_t emsVersion;  // in tenths: 40 for 4.0, 32 for 3.2; 0 when it could not be read
extern uint16_t frameSegment[kPhysicalPages];
extern platform::FarPtr framePointer[kPhysicalPages];
// Head of the handle list: nodes of 6 bytes in the program's heap (handle word, far link to the
// next node), newest first; null when empty.
extern platform::FarPtr handleList;

// Start-up, once, before the player library's: finds the manager, reads its version and page
// frame, and installs EmsExit as exit procedure. A manager that fails the page-frame call is
// treated as absent.
void EmsInit();
// Exit procedure: releases every handle still on the list.
void EmsExit();

// The manager is present when vector 67h points into a segment whose bytes 10..17 read EMMXXXX0.
bool EmsDetect();
uint16_t EmsFreePages();               // 0 when the call fails
uint16_t EmsAllocate(uint16_t pages);  // handle, or kNoHandle
bool EmsRelease(uint16_t handle);
bool EmsMap(uint16_t handle, uint16_t logicalPage, uint8_t physicalPage);

// Services other modules call with their own handles: the page-map save and restore of the
// engine's interrupt service, and handle names (version 4.0 and later).
bool EmsSavePageMap(uint16_t handle);                        // 47h
bool EmsRestorePageMap(uint16_t handle);                     // 48h
bool EmsSetHandleName(uint16_t handle, const char name[8]);  // 5301h

// Number of nodes on the handle list (tests and diagnostics).
uint16_t HeldHandles();

}  // namespace ems
