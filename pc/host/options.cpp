#include "pc/host/options.h"

#include <istream>
#include <ostream>
// The option parser includes <iostream>, whose static object sets up the standard streams before
// main in every program that links this file: about a tenth of a millisecond of each start, most
// of what a lone --version costs. Its header is left out here (with the GNU library, which marks
// it by this guard) and the four streams declared as it declares them; the parser names them only
// in defaults that these options never use, and ParseHostOptions sets them up for it all the
// same before it builds the parser.
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
}  // namespace std
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <system_error>

#include "pc/core/cp437.h"
#include "pc/host/data_files.h"

#ifndef KIRVEL_VERSION
#define KIRVEL_VERSION "dev"
#endif

namespace pc {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<uint32_t> Decimal(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

// Hexadecimal, with an optional 0x prefix or h suffix.
std::optional<uint32_t> Hex(std::string text) {
  text = Lower(text);
  if (text.size() > 2 && text.compare(0, 2, "0x") == 0) {
    text = text.substr(2);
  } else if (text.size() > 1 && text.back() == 'h') {
    text.pop_back();
  }
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

// One of a few words (in any case) and what it stands for.
template <class T>
bool Choose(const std::string& text, std::initializer_list<std::pair<const char*, T>> words, T& out) {
  std::string word = Lower(text);
  for (const auto& [name, value] : words) {
    if (word == name) {
      out = value;
      return true;
    }
  }
  return false;
}

// The usage line names the DOS command line after the host options.
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    (void)app;
    return "Usage: " + name + " [HOST OPTIONS] [--] [DOS COMMAND LINE]\n";
  }
};

struct RawOptions {
  std::string card = "sb16", ems = "4096", conv = "640", cpu = "386", audio = "auto", wav, video = "auto",
              keys, seconds, screenshot, tracePorts, loadSegment, mirror = "auto", execKB = "64",
              analog = "on";
  std::vector<std::string> env;
  bool fast = false, wavAnalog = false;
  bool demo = false;
};

// The host options that take a value, and the field it goes to (--env's are collected in order).
struct ValuedOption {
  const char* name;
  std::string RawOptions::*field;  // null: --env
};
constexpr ValuedOption kValuedOptions[] = {
    {"--card", &RawOptions::card},
    {"--ems", &RawOptions::ems},
    {"--conv", &RawOptions::conv},
    {"--cpu", &RawOptions::cpu},
    {"--audio", &RawOptions::audio},
    {"--wav", &RawOptions::wav},
    {"--video", &RawOptions::video},
    {"--keys", &RawOptions::keys},
    {"--seconds", &RawOptions::seconds},
    {"--screenshot", &RawOptions::screenshot},
    {"--trace-ports", &RawOptions::tracePorts},
    {"--load-segment", &RawOptions::loadSegment},
    {"--env", nullptr},
    {"--mirror", &RawOptions::mirror},
    {"--exec-kb", &RawOptions::execKB},
    {"--analog", &RawOptions::analog},
};

const ValuedOption* FindValued(std::string_view name) {
  for (const ValuedOption& option : kValuedOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// Which host options take a value: the word after them belongs to them.
bool TakesValue(const std::string& option) { return FindValued(option) != nullptr; }

// The common command line read without the general parser, whose set-up of its option table
// costs more than the rest of a start's host work: every word a known option of this program, each
// given once (--env as often as wanted), each value in the next word or after '=', not empty and
// not starting with '-'. False for anything else (help, version, a repeat, an unknown option, a
// flag with a value, a missing value), which the general parser reads and answers as ever; on
// this subset the two agree.
bool ReadCommonOptions(const std::vector<std::string>& host, bool demoKnown, RawOptions& raw) {
  uint32_t seen = 0;  // a bit for each option already given
  auto once = [&seen](size_t bit) {
    const uint32_t mask = 1u << bit;
    const bool first = (seen & mask) == 0;
    seen |= mask;
    return first;
  };
  constexpr size_t kFlagBits = std::size(kValuedOptions);
  for (size_t i = 0; i < host.size(); ++i) {
    const std::string& word = host[i];
    const size_t eq = word.find('=');
    const std::string_view name = std::string_view(word).substr(0, eq);
    const ValuedOption* valued = FindValued(name);
    if (valued == nullptr) {
      if (eq != std::string::npos) return false;
      if (name == "--fast" && once(kFlagBits)) {
        raw.fast = true;
      } else if (name == "--wav-analog" && once(kFlagBits + 1)) {
        raw.wavAnalog = true;
      } else if (name == "--demo" && demoKnown && once(kFlagBits + 2)) {
        raw.demo = true;
      } else {
        return false;
      }
      continue;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = word.substr(eq + 1);
    } else if (i + 1 < host.size()) {
      value = host[++i];
    }
    if (value.empty() || value[0] == '-') return false;
    if (valued->field == nullptr) {
      raw.env.push_back(std::move(value));
    } else if (once(static_cast<size_t>(valued - kValuedOptions))) {
      raw.*(valued->field) = std::move(value);
    } else {
      return false;
    }
  }
  return true;
}

// Checks every value and fills `options`; the first bad one gives its message.
std::optional<std::string> Check(const RawOptions& raw, HostOptions& options) {
  std::string why;
  std::optional<CardSpec> card = ParseCardSpec(raw.card, &why);
  if (!card) return why;
  options.cardText = raw.card;
  options.card = *card;

  std::optional<uint32_t> ems = Decimal(raw.ems);
  if (!ems || *ems > 32768 || *ems % 16 != 0) {
    return "--ems: expected KB of expanded memory from 0 (no manager) to 32768, in 16 KB pages; got '" +
           raw.ems + "'";
  }
  options.emsKB = *ems;
  std::optional<uint32_t> conv = Decimal(raw.conv);
  // The emulated PC has no less than 64 KB: DOS itself fills the first 32.
  if (!conv || *conv < 64 || *conv > 640)
    return "--conv: expected KB of conventional memory from 64 to 640; got '" + raw.conv + "'";
  options.convKB = *conv;
  using Cpus = std::initializer_list<std::pair<const char*, CpuType>>;
  if (!Choose(raw.cpu, Cpus{{"286", CpuType::k286}, {"386", CpuType::k386}}, options.cpu)) {
    return "--cpu: expected 286 or 386; got '" + raw.cpu + "'";
  }
  using Audio = std::initializer_list<std::pair<const char*, AudioChoice>>;
  if (!Choose(raw.audio,
              Audio{{"auto", AudioChoice::kAuto}, {"sdl", AudioChoice::kSdl}, {"none", AudioChoice::kNone}},
              options.audio)) {
    return "--audio: expected auto, sdl or none; got '" + raw.audio + "'";
  }
  using Video = std::initializer_list<std::pair<const char*, VideoChoice>>;
  if (!Choose(raw.video,
              Video{{"auto", VideoChoice::kAuto},
                    {"sdl", VideoChoice::kSdl},
                    {"text", VideoChoice::kText},
                    {"none", VideoChoice::kNone}},
              options.video)) {
    return "--video: expected auto, sdl, text or none; got '" + raw.video + "'";
  }
  using Mirror = std::initializer_list<std::pair<const char*, MirrorChoice>>;
  if (!Choose(raw.mirror,
              Mirror{{"auto", MirrorChoice::kAuto},
                     {"utf8", MirrorChoice::kUtf8},
                     {"raw", MirrorChoice::kRaw},
                     {"none", MirrorChoice::kNone}},
              options.mirror)) {
    return "--mirror: expected auto, utf8, raw or none; got '" + raw.mirror + "'";
  }
  options.wavFile = raw.wav;
  using OnOff = std::initializer_list<std::pair<const char*, bool>>;
  if (!Choose(raw.analog, OnOff{{"on", true}, {"off", false}}, options.analog))
    return "--analog: expected on or off; got '" + raw.analog + "'";
  if (raw.wavAnalog && raw.wav.empty()) return "--wav-analog: records to the --wav FILE; give one";
  options.wavAnalog = raw.wavAnalog;

  std::optional<std::vector<ScriptedKey>> keys = ParseKeyScript(raw.keys, &why);
  if (!keys) return "--keys: " + why;
  options.keys = std::move(*keys);
  options.fast = raw.fast;
  if (!raw.seconds.empty()) {
    bool unit = std::isalpha(static_cast<unsigned char>(raw.seconds.back()));
    std::optional<uint64_t> t = ParseVirtualTime(unit ? raw.seconds : raw.seconds + "s", &why);
    if (!t || *t == 0)
      return "--seconds: expected a number of seconds above 0 (decimals allowed); got '" + raw.seconds + "'";
    options.timeLimitNs = t;
  }
  if (!raw.screenshot.empty()) {
    ScreenshotRequest shot;
    size_t at = raw.screenshot.rfind('@');
    shot.file = raw.screenshot.substr(0, at);
    if (at != std::string::npos) {
      shot.atNs = ParseVirtualTime(raw.screenshot.substr(at + 1), &why);
      if (!shot.atNs) return "--screenshot: " + why;
    }
    if (shot.file.empty()) return "--screenshot: expected FILE or FILE@TIME; got '" + raw.screenshot + "'";
    options.screenshot = shot;
  }
  options.tracePortsFile = raw.tracePorts;
  if (!raw.loadSegment.empty()) {
    std::optional<uint32_t> seg = Hex(raw.loadSegment);
    if (!seg || *seg == 0 || *seg >= 0xA000) {
      return "--load-segment: expected a hexadecimal segment below A000; got '" + raw.loadSegment + "'";
    }
    options.loadSegment = static_cast<uint16_t>(*seg);
  }
  for (const std::string& e : raw.env) {
    size_t eq = e.find('=');
    std::string name = e.substr(0, eq);
    if (name.empty() || std::any_of(name.begin(), name.end(),
                                    [](char c) { return std::isspace(static_cast<unsigned char>(c)); })) {
      return "--env: expected NAME=VALUE or NAME, with a name without blanks; got '" + e + "'";
    }
    // DOS keeps variable names in upper case (SET does so), so a lower-case name still replaces.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (eq == std::string::npos) {
      options.envEdits.emplace_back(name, std::nullopt);
    } else {
      options.envEdits.emplace_back(name, e.substr(eq + 1));
    }
  }
  std::optional<uint32_t> exec = Decimal(raw.execKB);
  if (!exec || *exec > 640) return "--exec-kb: expected KB from 0 to 640; got '" + raw.execKB + "'";
  options.execKB = *exec;
  return std::nullopt;
}

// A word in the DOS character set: each UTF-8 character that code page 437 has becomes its byte,
// as DOS names hold it (the DOS services read such bytes back as code page 437, so a host name
// with an "ö" is found again). False when a character has no byte there: it stays as its UTF-8
// bytes, as does anything that is no UTF-8.
bool ToCodePage437(const std::string& word, std::string& dos) {
  static const std::array<char32_t, 128> kHigh = [] {
    std::array<char32_t, 128> table{};
    for (size_t c = 0; c < table.size(); ++c) table[c] = Cp437ToUnicode(static_cast<uint8_t>(0x80 + c));
    return table;
  }();
  dos.clear();
  bool all = true;
  for (size_t i = 0; i < word.size();) {
    const auto lead = static_cast<unsigned char>(word[i]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    bool valid = lead < 0x80 || (lead >= 0xC2 && lead <= 0xF4 && i + length <= word.size());
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(word[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3F);
    }
    const auto* byte = valid && lead >= 0x80 ? std::find(kHigh.begin(), kHigh.end(), code) : kHigh.end();
    if (lead < 0x80) {
      dos += word[i];
    } else if (byte != kHigh.end()) {
      dos += static_cast<char>(0x80 + (byte - kHigh.begin()));
    } else {
      all = false;
      dos.append(word, i, valid ? length : 1);
    }
    i += lead < 0x80 || valid ? length : 1;
  }
  return all;
}

// A host path as the emulated DOS names it: its root is the host's root on drive C:.
std::string DosPath(const std::filesystem::path& host) {
  std::string dos = "C:" + host.string();
  std::replace(dos.begin(), dos.end(), '/', '\\');
  return dos;
}

// The DOS command line of --demo: the bundled module, found beside the program.
std::optional<std::string> DemoCommandLine(std::string& why) {
  std::optional<std::filesystem::path> module = FindDemoModule();
  if (!module) {
    why = "--demo: the demo module is not installed; looked for";
    for (const std::filesystem::path& p : DemoModuleCandidates()) why += " " + p.string();
    return std::nullopt;
  }
  return DemoDosCommandLine(*module, why);
}

}  // namespace

std::optional<std::string> DemoDosCommandLine(const std::filesystem::path& module, std::string& why) {
  const std::string dos = DosPath(module);
  if (dos.find_first_of(" \t") != std::string::npos) {
    why = "--demo: the demo module's folder " + module.parent_path().string() +
          " holds a blank, which a DOS command line cannot carry (install into a prefix without blanks)";
    return std::nullopt;
  }
  return dos;
}

std::string DosWordForHostPath(const std::string& word) {
  // A DOS switch starts with / too: only a path below the root (/I, /O, /16 have one slash) that
  // names an existing file, or a file in an existing folder, is a host path.
  if (word.size() < 4 || word[0] != '/' || std::count(word.begin(), word.end(), '/') < 2 ||
      word.back() == '/') {
    return word;
  }
  std::error_code error;
  const std::filesystem::path path(word);
  const bool named =
      std::filesystem::exists(path, error) || std::filesystem::is_directory(path.parent_path(), error);
  return named ? DosPath(path) : word;
}

std::string ProgramLabel(const platform::ProgramInfo& program, const char* argv0) {
  if (argv0 != nullptr && *argv0 != '\0') {
    std::string s = argv0;
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
  }
  return Lower(program.name);
}

std::string VersionLine(const platform::ProgramInfo& program, const char* argv0) {
  return ProgramLabel(program, argv0) + " (kirvel " KIRVEL_VERSION ")";
}

namespace {

// Where the parse writes: help and version to one, errors to the other.
class Output {
 public:
  virtual void Write(const std::string& text) = 0;

 protected:
  ~Output() = default;
};

class StreamOutput final : public Output {
 public:
  explicit StreamOutput(std::ostream& stream) : stream_(stream) {}
  void Write(const std::string& text) override { stream_ << text; }

 private:
  std::ostream& stream_;
};

// A C stream takes the text without an std::ostream, whose set-up builds the locale.
class FileOutput final : public Output {
 public:
  explicit FileOutput(FILE* file) : file_(file) {}
  void Write(const std::string& text) override { std::fwrite(text.data(), 1, text.size(), file_); }

 private:
  FILE* file_;
};

ParseResult Failure(Output& err, const std::string& label, const std::string& message) {
  err.Write(label + ": " + message + "\n" + "Run '" + label + " --help' for the options.\n");
  return ParseResult{false, kExitBadOption};
}

// The host options through the general parser: nothing when they are read into `raw`, else how the
// parse ends (help, version, or an error, written to `out` or `err`).
std::optional<ParseResult> ReadWithParser(const std::vector<std::string>& host,
                                          const platform::ProgramInfo& program, const std::string& label,
                                          HostNeeds needs, RawOptions& raw, Output& out, Output& err) {
  static const std::ios_base::Init kStandardStreams;  // for the parser's defaults (see the top)
  CLI::App app{std::string(program.name) + " on the emulated PC", label};
  app.formatter(std::make_shared<UsageFormatter>());
  app.set_help_flag("--help", "Show these options and exit");
  app.set_version_flag("--version", label + " (kirvel " KIRVEL_VERSION ")");
  app.add_option("--card", raw.card,
                 "Emulated card: none, sb1, sb2, sbpro, sb16, with its port (hex), IRQ and DMA channels, "
                 "e.g. sb16:220:7:1:5 (sb16)")
      ->type_name("TYPE[:PORT:IRQ:DMA8[:DMA16]]");
  app.add_option("--ems", raw.ems, "Expanded memory in KB, 0 for no manager (4096)")->type_name("KB");
  app.add_option("--conv", raw.conv, "Conventional memory in KB (640)")->type_name("KB");
  app.add_option("--cpu", raw.cpu, "Processor: 286 or 386 (386)")->type_name("N");
  app.add_option("--audio", raw.audio, "Live sound: auto (SDL when a device opens), sdl, none (auto)")
      ->type_name("MODE");
  app.add_option("--wav", raw.wav, "Also record the card's output to this WAV file")->type_name("FILE");
  app.add_option("--analog", raw.analog,
                 "Live sound through the card's analog stage: its mixer levels, tone controls and output "
                 "filter; on or off (on)")
      ->type_name("on|off");
  app.add_flag(
      "--wav-analog", raw.wavAnalog,
      "Record the analog stage's output (16-bit) to the --wav file instead of the card's digital one");
  app.add_option("--video", raw.video,
                 "Screen: auto, sdl (window), text (the text screen on the terminal), none (auto)")
      ->type_name("MODE");
  app.add_option(
         "--keys", raw.keys,
         "Keys at virtual times, e.g. \"2s:space 30s:esc 30.5s:p\"; times in s (decimals allowed) or ms; "
         "keys esc, space, enter, backspace, tab, up, down, left, right or one character (case kept)")
      ->type_name("SCRIPT");
  // The help text names where the demo module is; it is looked for only when the help is shown.
  CLI::Option* demoFlag = needs.playsModules ? app.add_flag("--demo", raw.demo, "") : nullptr;
  auto describeDemo = [&] {
    std::optional<std::filesystem::path> demo = FindDemoModule();
    demoFlag->description("Play the bundled demo module \"Copper Sky\" (" +
                          (demo ? demo->string() : std::string("not installed")) +
                          "), installed as PREFIX/share/kirvel/" + kDemoModuleName);
  };
  app.add_flag("--fast", raw.fast,
               "Run unpaced, as fast as the host can (the default for programs that play no sound)");
  app.add_option("--seconds", raw.seconds, "Stop the machine after N seconds of virtual time (exit code 124)")
      ->type_name("N");
  app.add_option("--screenshot", raw.screenshot,
                 "PNG of the screen at virtual time T (as in --keys), or when the program ends")
      ->type_name("FILE[@T]");
  app.add_option("--trace-ports", raw.tracePorts,
                 "Write every port access to FILE: time in seconds, in/out, port, value (hex)")
      ->type_name("FILE");
  app.add_option("--load-segment", raw.loadSegment,
                 "Segment (hex) of the program's PSP, a free arena block (the first free one)")
      ->type_name("SEG");
  app.add_option("--env", raw.env,
                 "Set (NAME=VALUE) or remove (NAME) a DOS environment variable; repeatable. BLASTER defaults "
                 "to the card's settings, COMSPEC to $SHELL")
      ->type_name("NAME[=VALUE]")
      ->allow_extra_args(false);
  app.add_option("--mirror", raw.mirror,
                 "Console copy on stdout (stderr for standard error): utf8 (CP437 shown as UTF-8), raw (the "
                 "bytes), none; auto is utf8 on a terminal, raw otherwise (auto)")
      ->type_name("MODE");
  app.add_option(
         "--exec-kb", raw.execKB,
         "Conventional memory in KB that a program started by the DOS program (such as the shell) takes (64)")
      ->type_name("KB");
  app.footer(
      "Host options come first; the first word that does not start with --, or everything after a lone --, "
      "is the DOS "
      "command line the program sees (at most 126 characters).\n"
      "A word of it that is an absolute host path below the root (at least two /, so that switches such as "
      "/I stay switches) and names an existing file, or a file in an existing folder, is given to the "
      "program as the DOS name of that file: /home/me/tone.voc becomes C:\\home\\me\\tone.voc (DOS names "
      "have no case; KESTRIN upper-cases its parameters, so its output files get upper-case names).\n"
      "Exit code: the DOS program's; 124 when --seconds ends the run; 125 when the program waits for a key "
      "that can "
      "never come (no window, standard input at its end, no scripted key left); 126 when it does not fit in "
      "conventional memory; 130 after a second Ctrl-C (the first reaches the program as a Ctrl-Break; a "
      "program that never checks for one is told so); 2 for a bad host option, a DOS command line over 126 "
      "characters, or a --wav, --screenshot or --trace-ports file that cannot be written.");

  std::vector<std::string> reversed(host.rbegin(), host.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    if (demoFlag != nullptr) describeDemo();
    out.Write(app.help());
    return ParseResult{false, 0};
  } catch (const CLI::CallForVersion& e) {
    out.Write(std::string(e.what()) + "\n");
    return ParseResult{false, 0};
  } catch (const CLI::ExtrasError& e) {
    // Name the words that are no option of this program, rather than the parser's "not expected".
    std::string unknown;
    for (const std::string& word : host) {
      const std::string name = word.substr(0, word.find('='));
      if (name.compare(0, 2, "--") == 0 && app.get_option_no_throw(name) == nullptr)
        unknown += (unknown.empty() ? "" : ", ") + name;
    }
    if (unknown.empty()) return Failure(err, label, e.what());
    return Failure(err, label, "no such host option: " + unknown);
  } catch (const CLI::ParseError& e) {
    return Failure(err, label, e.what());
  }
  // An empty word as the name of a file to write (`--wav "$UNSET"`) would silently write none.
  for (const char* name : {"--wav", "--trace-ports", "--screenshot"}) {
    if (app.count(name) > 0 && (raw.*(FindValued(name)->field)).empty())
      return Failure(err, label, std::string(name) + ": expected a file name; got an empty word");
  }
  return std::nullopt;
}

ParseResult Parse(int argc, const char* const* argv, const platform::ProgramInfo& program,
                  HostOptions& options, Output& out, Output& err, HostNeeds needs, OptionReader reader) {
  std::string label = ProgramLabel(program, argc > 0 ? argv[0] : nullptr);
  auto failure = [&](const std::string& message) { return Failure(err, label, message); };

  // Host options up to the first word that is not one, or up to a lone "--".
  std::vector<std::string> host;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a.size() < 3 || a.compare(0, 2, "--") != 0) break;
    host.push_back(a);
    if (a.find('=') == std::string::npos && TakesValue(a) && i + 1 < argc) host.push_back(argv[++i]);
  }
  std::string dos;
  bool translated = false;
  const int firstDosWord = i;
  for (; i < argc; ++i) {
    if (!dos.empty()) dos += ' ';
    std::error_code error;
    const std::string given = argv[i];
    // Said for an existing file, and for a new one in an existing folder (an output name).
    const std::filesystem::path givenPath(given);
    if (given.find_first_of(" \t") != std::string::npos &&
        (std::filesystem::exists(givenPath, error) ||
         (givenPath.has_parent_path() && std::filesystem::is_directory(givenPath.parent_path(), error)))) {
      options.notes.push_back(
          "'" + given +
          "' holds a blank, where DOS splits its command line: the program gets several words (use a "
          "path without blanks)");
    }
    const std::string path = DosWordForHostPath(argv[i]);
    translated = translated || path != argv[i];
    std::string word;
    if (!ToCodePage437(path, word) && std::filesystem::exists(given, error)) {
      options.notes.push_back("'" + given +
                              "' holds characters that DOS's code page 437 lacks: the program cannot "
                              "open it by that name (rename it)");
    }
    dos += word;
  }

  // A lone --version needs none of the option parser, whose set-up costs more than the answer.
  if (host.size() == 1 && host[0] == "--version" && dos.empty()) {
    out.Write(VersionLine(program, argc > 0 ? argv[0] : nullptr) + "\n");
    return {false, 0};
  }
  RawOptions raw;
  if (reader == OptionReader::kGeneral || !ReadCommonOptions(host, needs.playsModules, raw)) {
    raw = RawOptions{};
    if (std::optional<ParseResult> ended = ReadWithParser(host, program, label, needs, raw, out, err))
      return *ended;
  }
  if (std::optional<std::string> bad = Check(raw, options)) return failure(*bad);
  // A file the host writes must not be another that it writes, nor one the program is given:
  // `--wav song.s3m song.s3m` would empty the module before the program reads it.
  const std::pair<const char*, std::string> outputs[] = {
      {"--wav", options.wavFile},
      {"--trace-ports", options.tracePortsFile},
      {"--screenshot", options.screenshot ? options.screenshot->file : std::string()},
  };
  for (size_t o = 0; o < std::size(outputs); ++o) {
    const auto& [option, file] = outputs[o];
    for (size_t other = o + 1; !file.empty() && other < std::size(outputs); ++other) {
      const std::string& second = outputs[other].second;
      if (second.empty()) continue;
      std::error_code firstError, secondError;
      const std::filesystem::path a = std::filesystem::weakly_canonical(file, firstError);
      const std::filesystem::path b = std::filesystem::weakly_canonical(second, secondError);
      // (A device such as /dev/null keeps nothing that one could write over.)
      if (!firstError && !secondError && a == b && !std::filesystem::is_character_file(a, firstError))
        return failure(std::string(option) + " and " + outputs[other].first + " name the same file, " + file +
                       "; give each its own");
    }
    for (int w = firstDosWord; !file.empty() && w < argc; ++w) {
      std::error_code error;
      if (std::filesystem::equivalent(file, argv[w], error))
        return failure(
            std::string(option) + ": " + file +
            " is named on the DOS command line too, and writing it would overwrite that file; give "
            "another name");
    }
  }
  if (raw.demo) {
    if (!dos.empty()) return failure("--demo plays the bundled module: give no DOS command line with it");
    std::string why;
    std::optional<std::string> line = DemoCommandLine(why);
    if (!line) return failure(why);
    ToCodePage437(*line, dos);
  }
  if (dos.size() > kCommandTailMax) {
    return failure("the DOS command line has " + std::to_string(dos.size()) + " characters" +
                   (translated ? " with its host paths as DOS names (C:\\...)" : "") +
                   "; DOS takes at most 126" +
                   (translated ? ": give the files shorter paths or name them from the current folder" : ""));
  }
  options.dosCommandLine = dos;
  return {true, 0};
}

}  // namespace

ParseResult ParseHostOptions(int argc, const char* const* argv, const platform::ProgramInfo& program,
                             HostOptions& options, std::ostream& out, std::ostream& err, HostNeeds needs,
                             OptionReader reader) {
  StreamOutput toOut(out), toErr(err);
  return Parse(argc, argv, program, options, toOut, toErr, needs, reader);
}

ParseResult ParseHostOptions(int argc, const char* const* argv, const platform::ProgramInfo& program,
                             HostOptions& options, FILE* out, FILE* err, HostNeeds needs) {
  FileOutput toOut(out), toErr(err);
  return Parse(argc, argv, program, options, toOut, toErr, needs, OptionReader::kDirect);
}

}  // namespace pc
