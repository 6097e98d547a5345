// The package's data files (the bundled demo module), found relative to the running program so that
// an installed prefix can be moved: PREFIX/bin/NAME reads PREFIX/share/kirvel/, and a program in
// a build tree (build/bin/NAME) reads build/examples/.
#pragma once
#include <filesystem>
#include <optional>
#include <vector>

namespace pc {

inline constexpr const char* kDemoModuleName = "copper-sky.s3m";

// Where the demo module is looked for, first to last, beside the program `self` (a path to the
// executable; empty: the running program's own).
std::vector<std::filesystem::path> DemoModuleCandidates(const std::filesystem::path& self = {});

// The first candidate that exists.
std::optional<std::filesystem::path> FindDemoModule(const std::filesystem::path& self = {});

}  // namespace pc
