// What the players' tests share: the console lines both players write.
#pragma once
#include <string>

namespace kirvel::test {

inline std::string Banner(const char* program) {
  return std::string(" ") + program + " for SoundBlasters - a module player of the KIRVEL package\r\n " +
         std::string(66, '~') + "\r\n Version : 1.70\r\n";
}

// MORELLA's shell mode: the prompt before the interpreter runs and the line after.
inline std::string ShellLines(int dosError) {
  return "\r\n Return to player and stop playing with 'EXIT' ... \r\nDOSerror :" + std::to_string(dosError) +
         " (if 8 -> not enough memory for COMMAND.COM)\r\n";
}

}  // namespace kirvel::test
