// Typed DOS services (interrupt 21h) over platform::Interrupt. Operations return true on success;
// on failure `dos::lastError` holds the DOS error code (2 file not found, 3 path not found,
// 5 access denied, 6 invalid handle, 7 arena destroyed, 8 insufficient memory, 9 bad block).
// Names and buffers may be near data anywhere (they are staged through the transfer area when
// they have no far address) or far pointers.
#pragma once
#include <cstdint>

#include "platform/far.h"

namespace dos {

using platform::FarPtr;

extern uint16_t lastError;  // DOS_STATE

// ---- Console ----
void WriteChar(char c);                     // 02h
void PrintString(FarPtr dollarTerminated);  // 09h
void PrintString(const char* dollarTerminated);

// ---- Files ----
constexpr uint8_t kRead = 0, kWrite = 1, kReadWrite = 2;
constexpr uint8_t kSeekStart = 0, kSeekCurrent = 1, kSeekEnd = 2;
constexpr uint16_t kStdout = 1, kStderr = 2;

bool Create(const char* name, uint16_t attributes, uint16_t& handle);       // 3Ch, truncates
bool Open(const char* name, uint8_t mode, uint16_t& handle);                // 3Dh
bool Close(uint16_t handle);                                                // 3Eh
bool Read(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t& done);  // 3Fh
bool Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);
bool Write(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t& done);  // 40h
bool Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done);
bool Seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position);  // 42h
bool Delete(const char* name);                                                   // 41h

// ---- Memory (paragraphs of 16 bytes) ----
// 48h. On error 8, `largest` is the largest free block.
bool Allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest);
bool Free(uint16_t segment);                                            // 49h
bool Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest);  // 4Ah

// ---- Vectors, process ----
FarPtr GetVector(uint8_t number);                // 35h
void SetVector(uint8_t number, FarPtr routine);  // 25h
uint16_t Version();                              // 30h: major in the low byte, minor in the high
uint16_t CurrentPsp();                           // 62h
// 4Bh 00h: runs `program` with a command tail (at most 126 characters) and the parent's
// environment, and waits for it.
bool Execute(const char* program, const char* commandTail);
uint16_t ChildExitCode();                   // 4Dh: AL code, AH how it ended
[[noreturn]] void Terminate(uint8_t code);  // 4Ch

}  // namespace dos
