// What the players' tests share: a temporary directory for modules and stand-in shells, and the
// console lines both players write.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace playertest {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kirvel-players-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }
  // An executable shell script `name` running `body`; returns its path.
  std::string Script(const std::string& name, const std::string& body) const {
    std::ofstream(path_ / name) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path_ / name, std::filesystem::perms::owner_all);
    return Path(name);
  }

 private:
  std::filesystem::path path_;
};

inline std::string Banner(const char* program) {
  return std::string(" ") + program + " for SoundBlasters - a module player of the KIRVEL package\r\n " +
         std::string(66, '~') + "\r\n Version : 1.70\r\n";
}

// MORELLA's shell mode: the prompt before the interpreter runs and the line after.
inline std::string ShellLines(int dosError) {
  return "\r\n Return to player and stop playing with 'EXIT' ... \r\nDOSerror :" + std::to_string(dosError) +
         " (if 8 -> not enough memory for COMMAND.COM)\r\n";
}

}  // namespace playertest
