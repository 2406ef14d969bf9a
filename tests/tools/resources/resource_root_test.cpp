// Where a program reads its files from: below its own root (the working
// directory) first, then beside the executable, then in the install's data
// directory; a missing file leaves the program's root as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempFiles.h"
#include "tools/resources/ResourceRoot.h"

namespace {

enum Place { kNowhere = 0, kWork = 1, kBesideExe = 2, kData = 4 };

void MakeDirs(const std::string &path) {
  for (size_t k = 1; k != std::string::npos; k = path.find('/', k + 1)) mkdir(path.substr(0, k).c_str(), 0755);
  mkdir(path.c_str(), 0755);
}

void Touch(const std::string &path) {
  MakeDirs(path.substr(0, path.find_last_of('/')));
  std::ofstream(path) << "x\n";
}

// Runs in a scratch working directory laid out as a user's directory
// ("work/") beside an install ("prefix/bin/", the data directory beside
// it) and goes back to where it was.
struct ResourceRootTest : ::testing::Test {
  TempDir tmp;
  std::string work, bin, data;
  char before[PATH_MAX] = {};
  void SetUp() override {
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    work = tmp.Path("work/");
    bin = tmp.Path("prefix/bin/");
    data = bin + tools::DataDirFromBin();
    MakeDirs(work);
    MakeDirs(bin);
    ASSERT_EQ(chdir(work.c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(before), 0); }
  void Put(int places, const std::string &file) {
    if (places & kWork) Touch(work + file);
    if (places & kBesideExe) Touch(bin + file);
    if (places & kData) Touch(data + file);
  }
};

TEST_F(ResourceRootTest, WorkingDirectoryFirstThenBesideTheExecutableThenTheDataDirectory) {
  // A program's own paths, in its order: its file and its fallback.
  const std::string first = "resources/models/base/base.obj", second = "fallback/base.obj";
  struct Case {
    const char *name;
    int first;   // where the first path is
    int second;  // where the second path is
    const char *want;  // "work", "bin" or "data"
  } cases[] = {
      {"everywhere", kWork | kBesideExe | kData, kNowhere, "work"},
      {"beside the executable and in the data directory", kBesideExe | kData, kNowhere, "bin"},
      {"in the data directory only", kData, kNowhere, "data"},
      {"nowhere: the program's root stays", kNowhere, kNowhere, "work"},
      {"the program's own second path beats the install", kData, kWork, "work"},
      {"the second path found beside the executable", kNowhere, kBesideExe, "bin"},
      {"the second path found in the data directory", kNowhere, kData, "data"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(system(("rm -rf '" + tmp.Path("work") + "' '" + tmp.Path("prefix") + "'").c_str()), 0);
    MakeDirs(work);
    MakeDirs(bin);
    ASSERT_EQ(chdir(work.c_str()), 0);
    Put(c.first, first);
    Put(c.second, second);
    const std::string got = tools::ResourceRoot("./", {"./" + first, "./" + second}, bin);
    const std::string want = std::string(c.want) == "bin" ? bin : std::string(c.want) == "data" ? data : "./";
    EXPECT_EQ(got, want);
  }
}

TEST_F(ResourceRootTest, AFileIsNeededNotADirectoryOfItsName) {
  MakeDirs(work + "VeldraHandle.obj");
  Put(kData, "VeldraHandle.obj");
  EXPECT_EQ(tools::ResourceRoot("./", {"VeldraHandle.obj"}, bin), data);
}

TEST_F(ResourceRootTest, AnUnknownExecutableAddsNoPlace) {
  // With no executable path, "" + the data directory's relative path would
  // name a place below the working directory: it must not be tried.
  Put(kData, "VeldraHandle.obj");
  Touch(work + tools::DataDirFromBin() + "VeldraHandle.obj");
  EXPECT_EQ(tools::ResourceRoot("./", {"VeldraHandle.obj"}, ""), "./");
}

TEST_F(ResourceRootTest, AnEmptyRootIsTheWorkingDirectory) {
  // A program started as "Talvana" through the search path has the root "".
  Put(kWork | kData, "resources/images/background.png");
  EXPECT_EQ(tools::ResourceRoot("", {"resources/images/background.png"}, bin), "");
  ASSERT_EQ(unlink((work + "resources/images/background.png").c_str()), 0);
  EXPECT_EQ(tools::ResourceRoot("", {"resources/images/background.png"}, bin), data);
}

TEST(ExecutableDir, IsTheRunningProgramsDirectory) {
  char want[PATH_MAX];
  ASSERT_NE(realpath(TEST_PROGRAM_DIR, want), nullptr);
  EXPECT_EQ(tools::ExecutableDir(), std::string(want) + "/");
}

}  // namespace
