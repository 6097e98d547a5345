#include "pc/host/data_files.h"

#include <system_error>

namespace pc {

namespace fs = std::filesystem;

std::vector<fs::path> DemoModuleCandidates(const fs::path& self) {
  fs::path program = self;
  if (program.empty()) {
    std::error_code error;
    program = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
  }
  fs::path bin = program.parent_path();
  return {(bin / ".." / "share" / "kirvel" / kDemoModuleName).lexically_normal(),
          (bin / ".." / "examples" / kDemoModuleName).lexically_normal()};
}

std::optional<fs::path> FindDemoModule(const fs::path& self) {
  for (const fs::path& candidate : DemoModuleCandidates(self)) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

}  // namespace pc
