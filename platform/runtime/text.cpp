#include "platform/runtime/text.h"

namespace platform::runtime {

uint16_t Length(const char* text) {
  uint16_t n = 0;
  while (text[n] != '\0' && n != 0xFFFF) ++n;
  return n;
}

uint16_t CopyText(char* dst, const char* src, uint16_t size) {
  if (size == 0) return 0;
  uint16_t n = 0;
  while (n + 1 < size && src[n] != '\0') {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
  return n;
}

uint16_t AppendText(char* dst, const char* src, uint16_t size) {
  uint16_t n = 0;
  while (n < size && dst[n] != '\0') ++n;
  if (n == size) return n;  // not terminated within size: leave it alone
  return static_cast<uint16_t>(n + CopyText(dst + n, src, static_cast<uint16_t>(size - n)));
}

namespace {
int CompareBy(const char* a, const char* b, bool foldCase) {
  for (;; ++a, ++b) {
    uint8_t x = static_cast<uint8_t>(foldCase ? UpperCase(*a) : *a);
    uint8_t y = static_cast<uint8_t>(foldCase ? UpperCase(*b) : *b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}
}  // namespace

int CompareText(const char* a, const char* b) { return CompareBy(a, b, false); }
int CompareTextNoCase(const char* a, const char* b) { return CompareBy(a, b, true); }
bool EqualText(const char* a, const char* b) { return CompareBy(a, b, false) == 0; }
bool EqualTextNoCase(const char* a, const char* b) { return CompareBy(a, b, true) == 0; }

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (UpperCase(*text) != UpperCase(*prefix)) return false;
  }
  return true;
}

void UpperCaseText(char* text) {
  for (; *text != '\0'; ++text) *text = UpperCase(*text);
}

void CopyMemory(void* dst, const void* src, uint16_t count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (d == s || count == 0) return;
  if (d < s) {
    for (uint16_t i = 0; i < count; ++i) d[i] = s[i];
  } else {
    for (uint16_t i = count; i > 0; --i) d[i - 1] = s[i - 1];
  }
}

void FillMemory(void* dst, uint8_t value, uint16_t count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (uint16_t i = 0; i < count; ++i) d[i] = value;
}

int CompareMemory(const void* a, const void* b, uint16_t count) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (uint16_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

namespace {

// Right-aligns `body` (n characters) in `width` and writes it to `out` with a NUL.
uint8_t Place(char* out, const char* body, uint8_t n, uint8_t width) {
  if (width > kNumberTextSize - 1) width = kNumberTextSize - 1;
  uint8_t pad = width > n ? static_cast<uint8_t>(width - n) : 0;
  uint8_t k = 0;
  for (; k < pad; ++k) out[k] = ' ';
  for (uint8_t i = 0; i < n; ++i) out[k++] = body[i];
  out[k] = '\0';
  return k;
}

// Decimal digits of `value`, at least `minDigits` of them (zero-padded); returns the count.
uint8_t Digits(char* out, uint32_t value, uint8_t minDigits) {
  char rev[10];
  uint8_t n = 0;
  do {
    rev[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  uint8_t k = 0;
  for (; n + k < minDigits; ++k) out[k] = '0';
  while (n > 0) out[k++] = rev[--n];
  return k;
}

constexpr double kBillion = 1000000000.0;
constexpr double kFixedLimit = 1e18;  // two base-10^9 limbs

// `scaled` (already rounded up by one half, below kFixedLimit) as digits with `decimals` of them
// after a point; returns the count and whether every digit is zero.
uint8_t FixedDigits(char* out, double scaled, uint8_t decimals, bool& allZero) {
  uint32_t hi = static_cast<uint32_t>(scaled / kBillion);
  double rest = scaled - static_cast<double>(hi) * kBillion;
  if (rest < 0) {
    --hi;
    rest += kBillion;
  }
  uint32_t lo = static_cast<uint32_t>(rest);
  if (lo >= 1000000000u) {
    lo -= 1000000000u;
    ++hi;
  }
  char digits[24];
  uint8_t n = 0;
  if (hi != 0) {
    n = Digits(digits, hi, 0);
    n = static_cast<uint8_t>(n + Digits(digits + n, lo, 9));
  } else {
    n = Digits(digits, lo, 0);
  }
  // At least one digit before the point.
  char padded[24];
  uint8_t lead = n <= decimals ? static_cast<uint8_t>(decimals + 1 - n) : 0;
  for (uint8_t i = 0; i < lead; ++i) padded[i] = '0';
  for (uint8_t i = 0; i < n; ++i) padded[lead + i] = digits[i];
  n = static_cast<uint8_t>(n + lead);
  allZero = true;
  uint8_t k = 0;
  for (uint8_t i = 0; i < n; ++i) {
    if (padded[i] != '0') allZero = false;
    if (decimals != 0 && i == n - decimals) out[k++] = '.';
    out[k++] = padded[i];
  }
  return k;
}

double PowerOfTen(uint8_t n) {
  double p = 1.0;
  for (uint8_t i = 0; i < n; ++i) p *= 10.0;
  return p;
}

}  // namespace

uint8_t FormatUnsigned(char* out, uint32_t value, uint8_t width) {
  char body[12];
  return Place(out, body, Digits(body, value, 0), width);
}

uint8_t FormatSigned(char* out, int32_t value, uint8_t width) {
  char body[12];
  uint8_t n = 0;
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    body[n++] = '-';
    magnitude = 0u - magnitude;
  }
  n = static_cast<uint8_t>(n + Digits(body + n, magnitude, 0));
  return Place(out, body, n, width);
}

uint8_t FormatHex(char* out, uint32_t value, uint8_t digits) {
  if (digits < 1) digits = 1;
  if (digits > 8) digits = 8;
  for (uint8_t i = 0; i < digits; ++i) {
    uint8_t nibble = static_cast<uint8_t>((value >> (4 * (digits - 1 - i))) & 15);
    out[i] = static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
  }
  out[digits] = '\0';
  return digits;
}

uint8_t FormatReal(char* out, double value, uint8_t width, uint8_t decimals) {
  char body[kNumberTextSize];
  uint8_t n = 0;
  if (value != value) {
    body[0] = 'N', body[1] = 'a', body[2] = 'N';
    return Place(out, body, 3, width);
  }
  bool negative = value < 0;
  double magnitude = negative ? -value : value;
  if (negative) body[n++] = '-';
  if (magnitude > 1.79769313486231570e308) {
    body[n++] = 'I', body[n++] = 'n', body[n++] = 'f';
    return Place(out, body, n, width);
  }
  if (decimals > 15) decimals = 15;
  double scale = PowerOfTen(decimals);
  double scaled = magnitude * scale + 0.5;
  bool allZero = false;
  if (scaled < kFixedLimit) {
    n = static_cast<uint8_t>(n + FixedDigits(body + n, scaled, decimals, allZero));
    if (allZero && negative) return Place(out, body + 1, static_cast<uint8_t>(n - 1), width);
    return Place(out, body, n, width);
  }
  // Scientific notation: mantissa in [1, 10) rounded to `decimals`, exponent of at least 2 digits.
  int exponent = 0;
  while (magnitude >= 10.0) {
    magnitude /= 10.0;
    ++exponent;
  }
  if (magnitude * scale + 0.5 >= 10.0 * scale) {
    magnitude /= 10.0;
    ++exponent;
  }
  n = static_cast<uint8_t>(n + FixedDigits(body + n, magnitude * scale + 0.5, decimals, allZero));
  body[n++] = 'E';
  body[n++] = '+';
  n = static_cast<uint8_t>(n + Digits(body + n, static_cast<uint32_t>(exponent), 2));
  return Place(out, body, n, width);
}

}  // namespace platform::runtime
