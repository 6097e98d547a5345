// Command-line parameters and file-name completion.
#include "platform/runtime/text.h"
#include "tools/converter/kestrin.h"

namespace kestrin {

namespace rt = platform::runtime;

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

}  // namespace

void TakeParameter(Settings& settings, char* param) {
  rt::UpperCaseText(param);
  if (param[0] == '/') {
    // Each switch is a parameter of its own; anything else after a slash is ignored.
    if (rt::EqualText(param, "/H") || rt::EqualText(param, "/?"))
      settings.help = true;
    else if (rt::EqualText(param, "/16"))
      settings.wide = true;
    else if (rt::EqualText(param, "/S"))
      settings.isSigned = true;
    else if (rt::EqualText(param, "/R"))
      settings.stereo = true;
    else if (rt::EqualText(param, "/I"))
      settings.include = true;
    else if (rt::EqualText(param, "/O"))
      settings.noQuestion = true;
    return;
  }
  if (settings.nameCount == 0)
    rt::CopyText(Data().vocName, param, sizeof Data().vocName);
  else if (settings.nameCount == 1)
    rt::CopyText(Data().rawName, param, sizeof Data().rawName);
  if (settings.nameCount < 2) ++settings.nameCount;
}

void CompleteNames(const Settings& settings) {
  KestrinData& d = Data();
  // Directory: up to the last separator; extension: from the last dot after it.
  uint16_t length = rt::Length(d.vocName);
  uint16_t baseStart = 0;
  for (uint16_t i = 0; i < length; ++i) {
    if (IsSeparator(d.vocName[i])) baseStart = static_cast<uint16_t>(i + 1);
  }
  uint16_t extStart = length;
  for (uint16_t i = baseStart; i < length; ++i) {
    if (d.vocName[i] == '.') extStart = i;
  }
  if (extStart == length) rt::AppendText(d.vocName, ".VOC", sizeof d.vocName);
  if (d.rawName[0] == 0) {
    for (uint16_t i = 0; i < extStart; ++i) d.rawName[i] = d.vocName[i];
    d.rawName[extStart] = 0;
    rt::AppendText(d.rawName, settings.include ? ".INC" : ".RAW", sizeof d.rawName);
  }
}

}  // namespace kestrin
