// Runs a fuzz target's kept inputs as an ordinary test: every file of the fixture folder goes
// through the target's LLVMFuzzerTestOneInput once, which aborts on a fault as it does under
// libFuzzer. The folder's FIXTURES file gives each input a one-line comment ("NAME  comment");
// a file without one, or a line without its file, fails the run, so that no fixture is kept
// unexplained and none is lost.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FIXTURE-DIR\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  std::map<std::string, std::string> comments;
  std::ifstream manifest(dir / "FIXTURES");
  if (!manifest) {
    std::fprintf(stderr, "%s: no FIXTURES file\n", dir.c_str());
    return 1;
  }
  int faults = 0;
  for (std::string line; std::getline(manifest, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t gap = line.find_first_of(" \t");
    size_t text = gap == std::string::npos ? gap : line.find_first_not_of(" \t", gap);
    if (text == std::string::npos) {
      std::fprintf(stderr, "FIXTURES: no comment for %s\n", line.c_str());
      ++faults;
      continue;
    }
    comments[line.substr(0, gap)] = line.substr(text);
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != "FIXTURES") files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  for (const std::string& name : files) {
    if (comments.count(name) == 0) {
      std::fprintf(stderr, "%s: not listed in FIXTURES\n", name.c_str());
      ++faults;
    }
  }
  for (const auto& [name, comment] : comments) {
    if (!fs::exists(dir / name)) {
      std::fprintf(stderr, "FIXTURES lists %s, which is missing\n", name.c_str());
      ++faults;
    }
  }
  for (const std::string& name : files) {
    std::ifstream in(dir / name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%s: %s\n", name.c_str(), comments.count(name) ? comments[name].c_str() : "?");
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("%zu inputs passed\n", files.size());
  return faults == 0 ? 0 : 1;
}
