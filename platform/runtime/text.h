// Small text, memory and number helpers for program code, which has no C library in a DOS build.
// Texts are NUL-terminated; sizes are buffer sizes in bytes, the terminating NUL included.
#pragma once
#include <cstdint>

namespace platform::runtime {

uint16_t Length(const char* text);
// Copies at most size - 1 characters and a NUL (nothing when size is 0); returns the length copied.
uint16_t CopyText(char* dst, const char* src, uint16_t size);
// Appends as much of src as fits behind dst; returns the new length of dst.
uint16_t AppendText(char* dst, const char* src, uint16_t size);
// <0, 0, >0 as a is before, equal to or after b in byte order.
int CompareText(const char* a, const char* b);
// As CompareText, with the letters a to z taken as A to Z.
int CompareTextNoCase(const char* a, const char* b);
bool EqualText(const char* a, const char* b);
bool EqualTextNoCase(const char* a, const char* b);
// Whether `text` begins with `prefix`, letters compared without regard to case.
bool StartsWithNoCase(const char* text, const char* prefix);

// Letters a to z only, as DOS upper-cases names; every other byte stays.
constexpr char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char LowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
void UpperCaseText(char* text);

void CopyMemory(void* dst, const void* src, uint16_t count);  // regions may overlap
void FillMemory(void* dst, uint8_t value, uint16_t count);
int CompareMemory(const void* a, const void* b, uint16_t count);

// Numbers as text, right-aligned in `width` characters (padded with blanks on the left; a longer
// number is written whole). `out` must hold kNumberTextSize bytes; widths above
// kNumberTextSize - 1 are clamped. Each returns the length written (the NUL not counted).
constexpr uint16_t kNumberTextSize = 64;
uint8_t FormatUnsigned(char* out, uint32_t value, uint8_t width = 0);
uint8_t FormatSigned(char* out, int32_t value, uint8_t width = 0);
// Exactly `digits` upper-case hexadecimal digits (1 to 8), zero-padded, no prefix or suffix.
uint8_t FormatHex(char* out, uint32_t value, uint8_t digits);
// Fixed notation with `decimals` digits after the point (none and no point for 0; at most 15),
// rounded half away from zero: 1.7 with width 3 and 2 decimals gives "1.70", -0.5 with 0
// decimals "-1". A value that rounds to zero has no minus sign. Values of 1e18 and more are
// written in scientific notation ("1.50E+20"), infinities and NaN as "Inf", "-Inf" and "NaN".
uint8_t FormatReal(char* out, double value, uint8_t width, uint8_t decimals);

}  // namespace platform::runtime
