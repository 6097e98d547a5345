#include "tests/support/golden.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace kirvel::test {

namespace {

// One line of a text, without its line break, with bytes outside printable ASCII escaped.
std::string ShowLine(const std::string& text, size_t at) {
  if (at >= text.size()) {
    // A last line cut short shows what there is of it.
    if (at == 0 || text[at - 1] == '\n') return "(end of file)";
    return ShowLine(text, at - 1) + " (end of file)";
  }
  size_t lineBreak = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
  size_t begin = lineBreak == std::string::npos ? 0 : lineBreak + 1;
  size_t end = text.find('\n', at);
  if (end == std::string::npos) end = text.size();
  std::string shown;
  for (size_t i = begin; i < end && shown.size() < 240; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, c == '\r' ? "\\r" : "\\x%02X", c);
      shown += esc;
    }
  }
  return shown;
}

}  // namespace

bool UpdatingGoldens() {
  const char* v = std::getenv("KIRVEL_UPDATE_GOLDEN");
  return v != nullptr && std::string(v) == "1";
}

std::string FirstDifference(const std::string& want, const std::string& got) {
  if (want == got) return "";
  size_t at = static_cast<size_t>(std::mismatch(want.begin(), want.end(), got.begin(), got.end()).first -
                                  want.begin());
  size_t line = 1 + static_cast<size_t>(std::count(want.begin(), want.begin() + static_cast<long>(at), '\n'));
  std::ostringstream s;
  s << "first difference at line " << line << " (byte " << at << "; golden " << want.size() << " bytes, run "
    << got.size() << ")\n  golden: " << ShowLine(want, at) << "\n  run:    " << ShowLine(got, at);
  return s.str();
}

::testing::AssertionResult MatchesGolden(const std::filesystem::path& path, const std::string& actual) {
  if (UpdatingGoldens()) {
    std::ofstream(path, std::ios::binary) << actual;
    std::fprintf(stderr, "golden written: %s\n", path.c_str());
    return ::testing::AssertionSuccess();
  }
  if (!std::filesystem::exists(path)) {
    return ::testing::AssertionFailure()
           << path.string() << " is missing; run with KIRVEL_UPDATE_GOLDEN=1 to make it";
  }
  std::string diff = FirstDifference(ReadFile(path), actual);
  if (diff.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << path.string() << ": " << diff
         << "\nif the change is meant, regenerate with KIRVEL_UPDATE_GOLDEN=1 and "
            "review the difference";
}

GoldenTable::GoldenTable(std::filesystem::path path) : path_(std::move(path)) {
  std::ifstream in(path_);
  std::string name, value;
  while (in >> name >> value) values_[name] = value;
}

::testing::AssertionResult GoldenTable::Matches(const std::string& name, const std::string& value) {
  if (UpdatingGoldens()) {
    values_[name] = value;
    std::ofstream out(path_);
    for (const auto& [n, v] : values_) out << n << " " << v << "\n";
    return ::testing::AssertionSuccess();
  }
  auto it = values_.find(name);
  if (it == values_.end()) {
    return ::testing::AssertionFailure()
           << name << " has no golden value in " << path_.string() << " (run with KIRVEL_UPDATE_GOLDEN=1)";
  }
  if (it->second == value) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name << ": the run gave " << value << ", the golden in "
                                       << path_.string() << " holds " << it->second;
}

}  // namespace kirvel::test
