// KESTRIN's program flow: parameters, banner, help or (names, report, file checks, size checks,
// sample buffer, read, write).
#include "tools/converter/kestrin.h"

#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/far.h"
#include "platform/runtime/runtime.h"

namespace kestrin {

namespace {

using platform::runtime::Write;
using platform::runtime::WriteChar;
using platform::runtime::WriteLn;
namespace rt = platform::runtime;

constexpr uint8_t kBannerWidth = 54;
constexpr char kLowerHalf = '\xDC', kFullBlock = '\xDB', kUpperHalf = '\xDF';
constexpr const char* kCredit = "KESTRIN 1.7  -  written by the KIRVEL team";

void Banner() {
  Write(" ");
  for (uint8_t i = 0; i < kBannerWidth; ++i) WriteChar(kLowerHalf);
  WriteLn(" ");
  // The credit centred between two full blocks, so the line is as wide as the other two.
  uint16_t inner = kBannerWidth - 2;
  uint16_t left = static_cast<uint16_t>((inner - rt::Length(kCredit)) / 2);
  Write(" ");
  WriteChar(kFullBlock);
  for (uint16_t i = 0; i < left; ++i) WriteChar(' ');
  Write(kCredit);
  for (uint16_t i = static_cast<uint16_t>(left + rt::Length(kCredit)); i < inner; ++i) WriteChar(' ');
  WriteChar(kFullBlock);
  WriteLn(" ");
  Write(" ");
  for (uint8_t i = 0; i < kBannerWidth; ++i) WriteChar(kUpperHalf);
  WriteLn(" ");
  WriteLn("");
}

constexpr const char* kHelpPage1[] = {
    " Not enough parameters. I wanna help you :) ....\r\n",
    " This is a li'l program to convert 8bit mono VOC files into RAW files.",
    " What are RAW files you'll ask. It's just the sampledata without any header.\r\n",
    " What are the parameters ?",
    "    /I convert to a INCfile",
    "    /O no \"Overwrite ? (Y/N)\" question",
    "    /16 convert the 8 bit data into 16 bit (samplevalues*256) ",
    "    /S convert to signed data (values -128..127 or -32768..-32767 for 16bit)",
    "    /R convert to stereo data (right channel reversed)\r\n",
    " You can only convert good old 8bit mono VOCs with only one block, otherwise",
    " you'll get some problems. Because KESTRIN only cutoff the first 32 byte header",
    " and don't check if there are other blocks - maximum size is 64 KB !",
    " Usage: ",
    "     KESTRIN <switch> VOCname<.VOC> <RAWname> ",
    "        - if no RAWname is given program creats \"VOCname.RAW\" ",
    "        - \"*\" is not allowed in VOCname (I was to lazy...)",
    "        - Default is a 8 bit unsigned mono RAW as output file",
};
constexpr const char* kHelpPage2[] = {
    " Why use this program ? ",
    "    - as highlevel language (Pascal/C/Basic) programmer you can simply ",
    "      load a RAWfile an play it, without the knowledge of the VOC format ",
    "    - as ASM coder (what I prefer for speed reasons) you can use BINOBJ to",
    "      convert the RAW file into an OBJ file and then you can link it to your",
    "      code or you can include the INC-file (remember option /I) direct into",
    "      your source code\r\n",
};

// A key's character, without echo; 0 for an extended key. Taken from the BIOS key word, so the
// scan code of an extended key can never pass for a letter.
char ReadKeyChar() { return static_cast<char>(bios::ReadKey() & 0xFF); }

void HelpPages() {
  for (const char* line : kHelpPage1) WriteLn(line);
  // The prompt is blanked out through the console, so the second page takes its line on the
  // screen and on a terminal that mirrors the console alike.
  constexpr const char* kPrompt = " continue with any key ...";
  Write(kPrompt);
  ReadKeyChar();
  WriteChar('\r');
  for (uint16_t i = rt::Length(kPrompt); i > 0; --i) WriteChar(' ');
  WriteChar('\r');
  for (const char* line : kHelpPage2) WriteLn(line);
}

void Report(const Settings& s) {
  Write(" VOC file read from : ");
  WriteLn(Data().vocName);
  Write(" RAW/INC file write to  : ");
  WriteLn(Data().rawName);
  if (s.isSigned || s.stereo || s.wide || s.include) WriteLn("Options :");
  if (s.isSigned) WriteLn("  + signed");
  if (s.stereo) WriteLn("  + stereo");
  if (s.wide) WriteLn("  + 16 bit");
  if (s.include) WriteLn("  + creat a INC-file");
  if (s.noQuestion) WriteLn("  - no \"overwrite\" question");
}

void Halted(const char* before, const char* name, const char* after) {
  Write(before);
  Write(name);
  WriteLn(after);
}

// Trial opens of the input and the output. False when the run must end here.
bool CheckFiles(const Settings& s) {
  KestrinData& d = Data();
  uint16_t handle = 0;
  if (dos::Open(d.vocName, dos::kRead, handle)) {
    dos::Close(handle);
  } else if (dos::lastError == 2) {
    Halted(" ", d.vocName, " does not exist ! Program halted.");
    return false;
  } else if (dos::lastError == 3) {
    Halted(" path of ", d.vocName, " does not exist ! Program halted.");
    return false;
  }
  if (dos::Open(d.rawName, dos::kRead, handle)) {
    if (!s.noQuestion) {
      Halted(" File ", d.rawName, " does allready exist. Overwrite ? (Y/N) ");
      char answer = 0;
      while (answer != 'Y' && answer != 'N') {
        answer = ReadKeyChar();
        if (answer >= 'a' && answer <= 'z') answer = static_cast<char>(answer - 'a' + 'A');
      }
      if (answer == 'N') {
        WriteLn(" Don't overwrite it ! Program halted.");
        dos::Close(handle);
        return false;
      }
      WriteLn(" Overwrite this file. ");
    }
    dos::Close(handle);
  } else if (dos::lastError == 3) {
    Halted(" path of ", d.rawName, " does not exist ! Program halted.");
    return false;
  }
  dos::lastError = 0;  // access denied and the like are passed over
  return true;
}

// Reads `count` bytes into the sample buffer in pieces that DOS can take. False unless all came.
bool ReadSamples(uint16_t file, uint16_t samples, uint32_t count) {
  constexpr uint16_t kPiece = 0x8000;
  for (uint32_t at = 0; at < count; at += kPiece) {
    uint16_t want = count - at < kPiece ? static_cast<uint16_t>(count - at) : kPiece;
    uint16_t done = 0;
    platform::FarPtr to(static_cast<uint16_t>(samples + (at >> 4)), 0);
    if (!dos::Read(file, to, want, done) || done != want) return false;
  }
  return true;
}

int Main() {
  Settings settings{};
  uint8_t count = rt::ParamCount();
  char param[kNameLength + 1];
  for (uint16_t i = 1; i <= count; ++i) {
    rt::ParamStr(static_cast<uint8_t>(i), param, sizeof param);
    TakeParameter(settings, param);
  }
  Banner();
  if (settings.help || count == 0) {
    HelpPages();
    return 0;
  }
  CompleteNames(settings);
  Report(settings);
  if (!CheckFiles(settings)) return 0;

  KestrinData& d = Data();
  uint16_t input = 0;
  if (!dos::Open(d.vocName, dos::kRead, input)) return 0;
  uint32_t size = 0;
  if (!dos::Seek(input, dos::kSeekEnd, 0, size)) size = 0;
  if (size < kHeaderLength) {
    WriteLn(" File to short ! Program halted.");
    dos::Close(input);
    return 0;
  }
  uint32_t n = size - kHeaderLength;
  if (n > kMaxData) {
    WriteLn(" File to large - convert only the first 64KB !");
    n = kMaxData;
  }
  uint16_t samples = 0, largest = 0;
  if (!dos::Allocate(kBufferParagraphs, samples, largest)) {
    WriteLn(" Not enough free memory ! Program halted.");
    dos::Close(input);
    return 0;
  }
  // A failed read would leave stale memory in the buffer: stop rather than convert it.
  uint32_t position = 0;
  if (!dos::Seek(input, dos::kSeekStart, kHeaderLength, position) || !ReadSamples(input, samples, n)) {
    Halted(" Can't read ", d.vocName, " ! Program halted.");
    dos::Close(input);
    return 1;
  }
  bool written = settings.include ? WriteInc(settings, samples, n) : WriteRaw(settings, samples, n);
  dos::Close(input);
  if (!written) {
    // A missing or cut-short output must not pass for a finished conversion.
    if (WriteFailure() == OutputError::kCreate)
      Halted(" Can't create ", d.rawName, " ! Program halted.");
    else
      Halted(" Can't write ", d.rawName, " ! Program halted.");
    return 1;
  }
  return 0;
}

}  // namespace

KestrinData& Data() { return platform::ProgramData<KestrinData>(); }

}  // namespace kestrin

extern const platform::ProgramInfo kKestrinProgram = {
    "KESTRIN", kestrin::Main, nullptr, sizeof(kestrin::KestrinData), {12288, 2048, 1024},
};
