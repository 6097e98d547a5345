// Command-line parameters and file-name completion.
#include "tools/converter/kestrin.h"

namespace kestrin {

namespace {

bool Equal(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

void Copy(char* dst, const char* src) {
  dst[0] = 0;
  Append(dst, src);
}

bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

}  // namespace

uint16_t Length(const char* s) {
  uint16_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

void Append(char* dst, const char* tail) {
  uint16_t n = Length(dst);
  while (*tail != 0 && n < kNameLength) dst[n++] = *tail++;
  dst[n] = 0;
}

void TakeParameter(Settings& settings, char* param) {
  for (char* p = param; *p != 0; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  if (param[0] == '/') {
    // Each switch is a parameter of its own; anything else after a slash is ignored.
    if (Equal(param, "/H") || Equal(param, "/?")) settings.help = true;
    else if (Equal(param, "/16")) settings.wide = true;
    else if (Equal(param, "/S")) settings.isSigned = true;
    else if (Equal(param, "/R")) settings.stereo = true;
    else if (Equal(param, "/I")) settings.include = true;
    else if (Equal(param, "/O")) settings.noQuestion = true;
    return;
  }
  if (settings.nameCount == 0) Copy(Data().vocName, param);
  else if (settings.nameCount == 1) Copy(Data().rawName, param);
  if (settings.nameCount < 2) ++settings.nameCount;
}

void CompleteNames(const Settings& settings) {
  KestrinData& d = Data();
  // Directory: up to the last separator; extension: from the last dot after it.
  uint16_t length = Length(d.vocName);
  uint16_t baseStart = 0;
  for (uint16_t i = 0; i < length; ++i) {
    if (IsSeparator(d.vocName[i])) baseStart = static_cast<uint16_t>(i + 1);
  }
  uint16_t extStart = length;
  for (uint16_t i = baseStart; i < length; ++i) {
    if (d.vocName[i] == '.') extStart = i;
  }
  if (extStart == length) Append(d.vocName, ".VOC");
  if (d.rawName[0] == 0) {
    for (uint16_t i = 0; i < extStart; ++i) d.rawName[i] = d.vocName[i];
    d.rawName[extStart] = 0;
    Append(d.rawName, settings.include ? ".INC" : ".RAW");
  }
}

}  // namespace kestrin
