#include "pc/web/web_shell.h"

#include <cctype>

#include "pc/services/bios.h"
#include "pc/services/console.h"
#include "pc/services/system.h"

namespace pc {
namespace {

constexpr size_t kLineMax = 126;  // as DOS's own line input

class Prompt {
 public:
  explicit Prompt(System& system) : system_(system) {}

  void Write(const std::string& text) {
    for (char c : text) {
      auto byte = static_cast<uint8_t>(c);
      system_.bios().Teletype(byte);
      system_.console().Output(&byte, 1);
    }
  }

  // One line typed at the keyboard, echoed; Backspace takes back a character, Esc the line.
  std::string ReadLine() {
    Machine& machine = system_.machine();
    Keyboard& keyboard = machine.keyboard();
    std::string line;
    for (;;) {
      machine.WaitFor([&keyboard] { return keyboard.HasKey(); }, true);
      KeyEvent key = keyboard.Pop();
      if (key.ascii == '\r') {
        Write("\r\n");
        return line;
      }
      if (key.ascii == 0x08) {
        if (!line.empty()) {
          line.pop_back();
          Write("\b \b");
        }
      } else if (key.ascii == 0x1B) {
        while (!line.empty()) {
          line.pop_back();
          Write("\b \b");
        }
      } else if (key.ascii >= 0x20 && key.ascii < 0x7F && line.size() < kLineMax) {
        line += static_cast<char>(key.ascii);
        Write(std::string(1, static_cast<char>(key.ascii)));
      }
    }
  }

 private:
  System& system_;
};

std::string Command(const std::string& line) {
  size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  size_t last = line.find_last_not_of(" \t");
  std::string word = line.substr(first, last - first + 1);
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

}  // namespace

int RunBuiltinPrompt(System& system, const std::string& programName) {
  Prompt prompt(system);
  prompt.Write(
      "\r\nThe page has no DOS shell: this prompt stands in for it and knows one command,\r\n"
      "EXIT, which returns to " +
      programName + ".\r\n");
  for (;;) {
    prompt.Write("\r\nC:\\>");
    std::string command = Command(prompt.ReadLine());
    if (command == "EXIT") return 0;
    if (!command.empty()) prompt.Write("Only EXIT is known here.\r\n");
  }
}

}  // namespace pc
