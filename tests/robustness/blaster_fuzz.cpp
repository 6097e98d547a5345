// libFuzzer target: the card configuration's two text inputs, checked against a model written
// from the grammar. The first byte picks the path:
//   bit 0 clear: the rest is a BLASTER value, parsed directly (fast), and with bit 1 also read
//                from the environment of a program on a fresh emulated PC;
//   bit 0 set:   the rest is a key sequence for the set-up dialog, run in a program.
// A value that is refused must leave CardConfig as it was; a dialog must print exactly its
// questions and echoes and store exactly the answers the model took.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "blaster/config.h"
#include "pc/services/system.h"

namespace kirvel::test {
namespace {

using blaster::CardConfig;
using blaster::cardConfig;

[[noreturn]] void Fail(const std::string& what, const std::string& input) {
  std::fprintf(stderr, "blaster_fuzz: %s\ninput: [", what.c_str());
  for (unsigned char c : input) {
    if (c >= 32 && c < 127)
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02X", c);
  }
  std::fprintf(stderr, "]\n");
  std::abort();
}

// ---- The BLASTER grammar ----

struct Setting {
  bool ok = false;
  uint8_t type = 0, dma8 = 0, dma16 = 0, irq = 0;
  uint16_t port = 0;
};

constexpr size_t kLongestValue = 128;  // the parser looks at this much of the variable

std::optional<unsigned> Field(const std::string& text, char letter, size_t count) {
  size_t at = text.find(letter);
  if (at == std::string::npos) return std::nullopt;
  std::string s = text.substr(at + 1, count);
  size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  unsigned n = 0;
  for (char c : s.substr(first)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

Setting Model(std::string text) {
  if (text.size() > kLongestValue) text.resize(kLongestValue);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  Setting s;
  auto t = Field(text, 'T', 1);
  auto d = Field(text, 'D', 1);
  size_t i = text.find('I');
  size_t irqChars = i != std::string::npos && i + 2 < text.size() && text[i + 2] == ' ' ? 1 : 2;
  auto q = Field(text, 'I', irqChars);
  auto h = Field(text, 'H', 1);
  auto a = Field(text, 'A', 3);
  bool typeOk = t && *t >= 1 && *t <= 6;  // types without rate limits are refused
  bool dmaOk = d && (*d == 0 || *d == 1 || *d == 3);
  bool irqOk = q && (*q == 2 || *q == 5 || *q == 7 || *q == 10);
  bool portOk = a && *a / 100 == 2 && (*a / 10) % 10 >= 2 && (*a / 10) % 10 <= 8;
  if (!(typeOk && dmaOk && irqOk && portOk)) return s;
  s.ok = true;
  s.type = static_cast<uint8_t>(*t);
  s.dma8 = static_cast<uint8_t>(*d);
  s.irq = static_cast<uint8_t>(*q);
  s.dma16 = h && *h >= 5 && *h <= 7 ? static_cast<uint8_t>(*h) : blaster::kNoDma16;
  s.port = static_cast<uint16_t>((*a / 100) * 0x100 + ((*a / 10) % 10) * 0x10 + *a % 10);
  return s;
}

// What SetCardConfig must have stored for a setting.
void CheckStored(const Setting& want, const std::string& input) {
  static const uint16_t kMono[7] = {0, 22050, 44100, 44100, 44100, 44100, 45454};
  static const uint16_t kStereo[7] = {0, 0, 22050, 0, 22050, 22050, 45454};
  const CardConfig& c = cardConfig;
  bool stereo = want.type == 2 || want.type == 4 || want.type == 5 || want.type == 6;
  if (c.cardType != want.type || c.dma8 != want.dma8 || c.dma16 != want.dma16 || c.irq != want.irq ||
      c.basePort != want.port) {
    char text[160];
    std::snprintf(text, sizeof text, "stored T%u D%u H%u I%u A%X, expected T%u D%u H%u I%u A%X", c.cardType,
                  c.dma8, c.dma16, c.irq, c.basePort, want.type, want.dma8, want.dma16, want.irq, want.port);
    Fail(text, input);
  }
  if (c.canStereo != stereo || c.can16Bit != (want.type == 6) || c.maxMonoRate != kMono[want.type] ||
      c.maxStereoRate != kStereo[want.type] || !c.baseKnown || !c.dmaKnown || c.stereoOn || c.use16Bit) {
    Fail("capabilities or limits do not match the type", input);
  }
}

// A setting no refused value may touch.
CardConfig Known() {
  blaster::SetCardDefaults();
  blaster::SetCardConfig(3, 3, 7, 2, 0x280);
  cardConfig.dspMajor = 9;
  return cardConfig;
}

bool Same(const CardConfig& a, const CardConfig& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void CheckParser(const std::string& text) {
  Setting want = Model(text);
  CardConfig before = Known();
  bool got = blaster::ParseBlaster(text.c_str());
  if (got != want.ok)
    Fail(got ? "accepted, the grammar refuses it" : "refused, the grammar accepts it", text);
  if (got)
    CheckStored(want, text);
  else if (!Same(before, cardConfig))
    Fail("a refused value changed CardConfig", text);
}

// Programs run on a fresh PC; their host-side results come back through these.
struct ProgramResult {
  bool ok = false;
  bool changed = false;
  CardConfig config{};
};
ProgramResult g_result;

int EnvProgram() {
  CardConfig before = Known();
  g_result.ok = blaster::ReadBlasterEnv();
  g_result.changed = !Same(before, cardConfig);
  g_result.config = cardConfig;
  return 0;
}

void CheckEnvironment(const std::string& text) {
  if (text.empty() || text.find('\0') != std::string::npos) return;  // not a variable's value
  pc::SystemConfig config;
  config.blaster = text;
  pc::System system(config);
  platform::ProgramInfo info{"ENVTEST", EnvProgram, nullptr, 0, {4096, 4096, 1024}};
  g_result = {};
  int code = pc::RunProgram(system, info, "");
  if (code != 0) Fail("the environment program ended with " + std::to_string(code), text);
  Setting want = Model(text);
  if (g_result.ok != want.ok) Fail("ReadBlasterEnv and the grammar disagree", text);
  cardConfig = g_result.config;
  if (want.ok)
    CheckStored(want, text);
  else if (g_result.changed)
    Fail("a refused variable changed CardConfig", text);
}

// ---- The set-up dialog ----

struct Dialog {
  bool finished = false;  // an answer to every question, or "none"
  bool ok = false;
  Setting setting;
  std::string output;
};

// Walks the questions with the keys as the dialog must: only plain keys of a question's set are
// taken; every other key, and every extended key (character 0), is passed over in silence.
Dialog ModelDialog(const std::vector<pc::KeyEvent>& keys) {
  Dialog d;
  d.output =
      "\r\n Soundblaster typ ? \r\n"
      " 0) none \r\n"
      " 1) Soundblaster 1.0/1.5                   .....  8 bit mono   (max 24kHz)\r\n"
      " 2) Soundblaster 2.0/2.5/junior            .....  8 bit mono   (max 44kHz)\r\n"
      " 3) Soundblaster Pro/Pro3.0/PRO 4.0/micro  .....  8 bit stereo (max 22kHz)\r\n"
      " 4) Soundblaster 16/16 ASP                 ..... 16 bit stereo (max 45kHz)\r\n";
  size_t next = 0;
  auto ask = [&](const char* accepted) -> int {
    while (next < keys.size()) {
      pc::KeyEvent k = keys[next++];
      if (k.ascii != 0 && std::strchr(accepted, k.ascii) != nullptr) return k.ascii;
    }
    return -1;
  };
  int key = ask("01234");
  if (key < 0) return d;
  if (key == '0') {
    d.finished = true;
    return d;
  }
  static const uint8_t kType[4] = {1, 3, 4, 6};
  Setting& s = d.setting;
  s.type = kType[key - '1'];
  s.dma16 = 5;  // from SetCardDefaults, kept by every type but 6
  auto echo = [&](int k) {
    d.output += static_cast<char>(k);
    d.output += "\r\n";
  };
  d.output += "\r\n Soundblaster baseport 2X0h ?\r\n X = ";
  if ((key = ask("0123456789")) < 0) return d;
  echo(key);
  s.port = static_cast<uint16_t>(0x200 + 0x10 * (key - '0'));
  d.output += "\r\n 8 bit DMA channel (0,1,3) ? ";
  if ((key = ask("013")) < 0) return d;
  echo(key);
  s.dma8 = static_cast<uint8_t>(key - '0');
  if (s.type == 6) {
    d.output += "\r\n 16 bit DMA (5,6,7) ? ";
    if ((key = ask("567")) < 0) return d;
    echo(key);
    s.dma16 = static_cast<uint8_t>(key - '0');
  }
  d.output += "\r\n IRQ (2,5,7) ? ";
  if ((key = ask("257")) < 0) return d;
  echo(key);
  s.irq = static_cast<uint8_t>(key - '0');
  d.finished = d.ok = s.ok = true;
  return d;
}

int DialogProgram() {
  blaster::SetCardDefaults();
  g_result.ok = blaster::AskCardSetup();
  g_result.config = cardConfig;
  return 0;
}

// One byte a key: below 80h a plain character (scan code 0), otherwise an extended key whose
// scan code is the byte after it.
std::vector<pc::KeyEvent> Keys(const uint8_t* data, size_t size) {
  std::vector<pc::KeyEvent> keys;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] < 0x80) {
      keys.push_back({0, data[i]});
    } else if (i + 1 < size) {
      keys.push_back({data[++i], 0});
    }
  }
  return keys;
}

void CheckDialog(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<pc::KeyEvent> keys = Keys(data, size);
  Dialog want = ModelDialog(keys);
  pc::SystemConfig config;
  pc::System system(config);
  for (const pc::KeyEvent& k : keys) system.machine().keyboard().Push(k);
  platform::ProgramInfo info{"DIALOG", DialogProgram, nullptr, 0, {4096, 4096, 1024}};
  g_result = {};
  int code = pc::RunProgram(system, info, "");
  // Without an answer to every question the dialog waits for a key that never comes.
  int wantCode = want.finished ? 0 : pc::kExitNoInput;
  if (code != wantCode) Fail("the dialog ended with " + std::to_string(code), input);
  if (system.ConsoleOutput() != want.output) {
    Fail("dialog output differs:\n--- got\n" + system.ConsoleOutput() + "\n--- expected\n" + want.output,
         input);
  }
  if (!want.finished) return;
  if (g_result.ok != want.ok) Fail("the dialog's result differs from the answers", input);
  cardConfig = g_result.config;
  if (want.ok) CheckStored(want.setting, input);
}

}  // namespace

}  // namespace kirvel::test

using namespace kirvel::test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0];
  if (mode & 1) {
    CheckDialog(data + 1, std::min<size_t>(size - 1, 256));
    return 0;
  }
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t nul = text.find('\0');
  CheckParser(text.substr(0, nul));
  if (mode & 2) CheckEnvironment(text.substr(0, std::min<size_t>(nul, 1024)));
  return 0;
}
