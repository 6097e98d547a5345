// The test layer's own promises that other tests rest on: a golden is written only with
// KIRVEL_UPDATE_GOLDEN=1 exactly, a difference names its line, and a temporary folder goes with
// everything in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/golden.h"
#include "tests/support/temp_dir.h"

namespace kirvel::test {
namespace {

namespace fs = std::filesystem;

// Sets KIRVEL_UPDATE_GOLDEN for one scope (unset for nullptr) and puts the old value back.
class Switch {
 public:
  explicit Switch(const char* value) {
    if (const char* old = std::getenv("KIRVEL_UPDATE_GOLDEN")) old_ = old;
    if (value) {
      setenv("KIRVEL_UPDATE_GOLDEN", value, 1);
    } else {
      unsetenv("KIRVEL_UPDATE_GOLDEN");
    }
  }
  ~Switch() {
    if (old_.empty()) {
      unsetenv("KIRVEL_UPDATE_GOLDEN");
    } else {
      setenv("KIRVEL_UPDATE_GOLDEN", old_.c_str(), 1);
    }
  }

 private:
  std::string old_;
};

TEST(Golden, OnlyTheSwitchSetToOneWrites) {
  TempDir dir("kirvel-layer");
  const std::string path = dir.Write("g.txt", std::string("a\nb\n"));
  for (const char* value : {static_cast<const char*>(nullptr), "", "0", "yes", "11"}) {
    Switch s(value);
    EXPECT_FALSE(UpdatingGoldens()) << (value ? value : "unset");
    EXPECT_FALSE(MatchesGolden(path, "a\nc\n"));
    EXPECT_EQ(ReadFile(path), "a\nb\n") << "written without the switch";
  }
  Switch on("1");
  EXPECT_TRUE(MatchesGolden(path, "a\nc\n"));
  EXPECT_EQ(ReadFile(path), "a\nc\n");
}

TEST(Golden, ADifferenceNamesItsLineAndBothTexts) {
  EXPECT_EQ(FirstDifference("x\n", "x\n"), "");
  std::string said = FirstDifference("one\ntwo\nthree\n", "one\ntwo\nthrew\n");
  EXPECT_NE(said.find("line 3 (byte 12"), std::string::npos) << said;
  EXPECT_NE(said.find("golden: three"), std::string::npos) << said;
  EXPECT_NE(said.find("run:    threw"), std::string::npos) << said;
  // A run cut short, and bytes that are not printable.
  said = FirstDifference("a\r\nb\xC4\r\n", "a\r\n");
  EXPECT_NE(said.find("line 2"), std::string::npos) << said;
  EXPECT_NE(said.find("golden: b\\xC4\\r"), std::string::npos) << said;
  EXPECT_NE(said.find("run:    (end of file)"), std::string::npos) << said;
}

TEST(Golden, AMissingGoldenFailsAndATableKeepsItsOtherNames) {
  Switch off(nullptr);
  TempDir dir("kirvel-layer");
  EXPECT_FALSE(MatchesGolden(dir.Path("none.txt"), "x"));
  EXPECT_FALSE(fs::exists(dir.Path("none.txt")));

  const std::string path = dir.Write("sums.txt", std::string("a 1\nb 2\n"));
  EXPECT_TRUE(GoldenTable(path).Matches("b", "2"));
  EXPECT_FALSE(GoldenTable(path).Matches("b", "3"));
  EXPECT_FALSE(GoldenTable(path).Matches("c", "3"));
  {
    Switch on("1");
    GoldenTable table(path);
    EXPECT_TRUE(table.Matches("c", "3"));
  }
  EXPECT_EQ(ReadFile(path), "a 1\nb 2\nc 3\n");
}

TEST(TempDir, GoesWithEverythingInIt) {
  fs::path where;
  {
    TempDir dir("kirvel-layer");
    where = dir.dir();
    fs::create_directories(where / "sub" / "deeper");
    dir.Write("sub/deeper/file", std::string("x"));
    EXPECT_EQ(ReadFile(dir.Path("sub/deeper/file")), "x");
    TempDir other("kirvel-layer");
    EXPECT_NE(other.path(), dir.path());
  }
  EXPECT_FALSE(fs::exists(where));
}

}  // namespace
}  // namespace kirvel::test
