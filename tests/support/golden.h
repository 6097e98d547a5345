// Goldens: files checked in beside a test that hold what a run must produce, byte for byte. A
// check compares; with KIRVEL_UPDATE_GOLDEN=1 in the environment (the one switch) it writes the
// run's result over the golden instead and passes, so that the difference shows in the working
// tree for review before it is committed.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace kirvel::test {

// KIRVEL_UPDATE_GOLDEN is set to 1.
bool UpdatingGoldens();

// `actual` against the golden file at `path`. On a difference the message says where: the line
// and byte of the first change, with the golden's line and the run's.
::testing::AssertionResult MatchesGolden(const std::filesystem::path& path, const std::string& actual);

// Where two texts first differ, as MatchesGolden says it; "" when they are equal.
std::string FirstDifference(const std::string& want, const std::string& got);

// A golden file of named values, one "name value" line each, in name order.
class GoldenTable {
 public:
  explicit GoldenTable(std::filesystem::path path);
  ::testing::AssertionResult Matches(const std::string& name, const std::string& value);

 private:
  std::filesystem::path path_;
  std::map<std::string, std::string> values_;
};

}  // namespace kirvel::test
