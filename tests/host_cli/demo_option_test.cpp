// The bundled demo module: found beside the program wherever its prefix lies, and given to the
// players by --demo in the form the emulated DOS reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pc/host/data_files.h"
#include "pc/host/options.h"
#include "tests/support/temp_dir.h"

namespace kirvel::test {
namespace {

namespace fs = std::filesystem;

struct Parsed {
  pc::ParseResult result;
  pc::HostOptions options;
  std::string out, err;
};

constexpr pc::HostNeeds kPlayer{.playsModules = true};  // as VELDRA and MORELLA declare
constexpr pc::HostNeeds kSilentTool{.paced = false};    // KESTRIN, PROBAX, DMACOPY
constexpr pc::HostNeeds kDemo{};                        // KIRVEL3 and the other demos

Parsed Parse(const pc::HostNeeds& needs, std::vector<std::string> args) {
  const platform::ProgramInfo program{"TESTPROG", nullptr, nullptr, 0, {}};
  args.insert(args.begin(), "prog");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  Parsed p;
  std::ostringstream out, err;
  p.result =
      pc::ParseHostOptions(static_cast<int>(argv.size()), argv.data(), program, p.options, out, err, needs);
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(DemoModule, FoundBesideTheProgramInAnInstalledPrefixOrABuildTree) {
  kirvel::test::TempDir temp("kirvel-demo");
  fs::path root = temp.dir() / "prefix";
  fs::create_directories(root / "bin");
  fs::path program = root / "bin" / "veldra";
  EXPECT_FALSE(pc::FindDemoModule(program));

  fs::create_directories(root / "examples");
  std::ofstream(root / "examples" / pc::kDemoModuleName) << "SCRM";
  EXPECT_EQ(pc::FindDemoModule(program), root / "examples" / pc::kDemoModuleName);

  // An installed prefix comes first, and moving the prefix moves what is found.
  fs::create_directories(root / "share" / "kirvel");
  std::ofstream(root / "share" / "kirvel" / pc::kDemoModuleName) << "SCRM";
  EXPECT_EQ(pc::FindDemoModule(program), root / "share" / "kirvel" / pc::kDemoModuleName);
  fs::rename(root, root.string() + "-moved");
  fs::path moved = root.string() + "-moved";
  EXPECT_EQ(pc::FindDemoModule(moved / "bin" / "veldra"), moved / "share" / "kirvel" / pc::kDemoModuleName);
}

TEST(DemoModule, DemoOptionGivesThePlayersTheModuleAsADosPath) {
  // This test runs from the build tree, whose examples/ holds the demo module.
  std::optional<fs::path> demo = pc::FindDemoModule();
  ASSERT_TRUE(demo) << "the build tree's demo module is missing";
  std::string dos = "C:" + demo->string();
  for (char& c : dos) c = c == '/' ? '\\' : c;

  Parsed p = Parse(kPlayer, {"--demo", "--fast"});
  ASSERT_TRUE(p.result.run) << p.err;
  EXPECT_EQ(p.options.dosCommandLine, dos);
  EXPECT_TRUE(p.options.fast);
  EXPECT_NE(Parse(kPlayer, {"--help"}).out.find("--demo"), std::string::npos);
}

// DOS splits its command line at blanks: a prefix that holds one is refused with the reason, not
// handed on as a name the player cannot find.
TEST(DemoModule, APrefixWithABlankIsRefusedWithTheReason) {
  std::string why;
  EXPECT_EQ(pc::DemoDosCommandLine("/opt/kirvel/share/kirvel/copper-sky.s3m", why),
            "C:\\opt\\kirvel\\share\\kirvel\\copper-sky.s3m");
  EXPECT_EQ(pc::DemoDosCommandLine("/opt/my apps/share/kirvel/copper-sky.s3m", why), std::nullopt);
  EXPECT_NE(why.find("/opt/my apps/share/kirvel holds a blank"), std::string::npos) << why;
}

TEST(DemoModule, DemoOptionRefusedWithAModuleOrOutsideThePlayers) {
  Parsed withModule = Parse(kPlayer, {"--demo", "song.s3m"});
  EXPECT_FALSE(withModule.result.run);
  EXPECT_EQ(withModule.result.exitCode, pc::kExitBadOption);
  EXPECT_NE(withModule.err.find("--demo"), std::string::npos);

  for (const pc::HostNeeds& other : {kDemo, kSilentTool}) {
    Parsed p = Parse(other, {"--demo"});
    EXPECT_FALSE(p.result.run) << other.paced;
    EXPECT_EQ(p.result.exitCode, pc::kExitBadOption) << other.paced;
    EXPECT_EQ(Parse(other, {"--help"}).out.find("--demo"), std::string::npos) << other.paced;
  }
}

}  // namespace
}  // namespace kirvel::test
