// Drive paths: roots from the environment, case-blind components, '..'.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "test_files.h"
#include "wbtrv32/drive_path.h"

namespace wbtrv32 {
namespace {

// Checks how ResolvePath turns drive-letter names into host paths. SetUp builds a small tree in a
// temporary folder before each test, and a test then points the environment at a root through
// ScopedEnv before it resolves names. Expected paths are built from that same root, so a pass
// shows both the root chosen and the on-disk spelling of each component.
class DrivePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.File("drive-q");
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/V4Dat1").c_str(), 0755), 0);
    test::WriteBytes(root_ + "/V4Dat1/AhsHnf.btr", "x");
    // Needs a case-sensitive file system: elsewhere the second write would land in the first file
    // and the ambiguous case below would vanish.
    ASSERT_EQ(mkdir((root_ + "/twin").c_str(), 0755), 0);
    test::WriteBytes(root_ + "/twin/a.btr", "x");
    test::WriteBytes(root_ + "/twin/A.btr", "x");
  }

  test::TempDir dir_;
  std::string root_;
};

TEST_F(DrivePathTest, ResolvesUnderTheDriveRoot) {
  test::ScopedEnv drive("WBTRV32_DRIVE_Q", root_.c_str());
  struct Case {
    const char* name;
    Status::Code code;
    std::string path;  // after the root, when resolved
  };
  // An exact spelling wins over a case-blind match: TWIN finds twin, then A.btr picks A.btr
  // although a.btr is there too. '..' is refused even where it would stay under the root.
  const Case cases[] = {
      {"q:\\V4Dat1\\AhsHnf.btr", Status::Code::kOk, "/V4Dat1/AhsHnf.btr"},
      {"Q:\\v4dat1\\ahshnf.BTR", Status::Code::kOk, "/V4Dat1/AhsHnf.btr"},
      {"q:/v4dat1//./ahshnf.btr", Status::Code::kOk, "/V4Dat1/AhsHnf.btr"},
      {"q:\\twin\\a.btr", Status::Code::kOk, "/twin/a.btr"},
      {"q:\\TWIN\\A.btr", Status::Code::kOk, "/twin/A.btr"},
      {"q:\\twin\\a.BTR", Status::Code::kNotFound, ""},  // two entries differ only in case
      {"q:\\v4dat1\\missing.btr", Status::Code::kNotFound, ""},
      {"q:\\missing\\ahshnf.btr", Status::Code::kNotFound, ""},
      {"q:\\v4dat1\\..\\v4dat1\\ahshnf.btr", Status::Code::kBadPath, ""},
      {"q:\\..", Status::Code::kBadPath, ""},
      {"q:\\v4dat1/../../etc", Status::Code::kBadPath, ""},
      {"q:\\", Status::Code::kBadPath, ""},
      {"", Status::Code::kBadPath, ""},
  };
  for (const Case& c : cases) {
    std::string path;
    Status s = ResolvePath(c.name, &path);
    EXPECT_EQ(s.code(), c.code) << c.name << ": " << s.ToString();
    if (s.ok()) {
      EXPECT_EQ(path, root_ + c.path) << c.name;
    }
  }
  std::string path;
  // With must_exist false the folder still takes its on-disk spelling, while the absent last
  // component keeps the one given.
  ASSERT_TRUE(ResolvePath("q:\\V4DAT1\\new.btr", &path, /*must_exist=*/false).ok());
  EXPECT_EQ(path, root_ + "/V4Dat1/new.btr");
  // The length of 6 keeps the NUL and the b after it; without it the string would end at q:\a.
  EXPECT_EQ(ResolvePath(std::string("q:\\a\0b", 6), &path).code(), Status::Code::kBadPath);
}

TEST_F(DrivePathTest, OtherPathsAreUsedAsGiven) {
  // A digit before the colon makes no drive, and backslashes stay unconverted.
  for (const char* name : {"/abs/Path\\x.btr", "relative/file.btr", "e", "1:\\x"}) {
    std::string path;
    ASSERT_TRUE(ResolvePath(name, &path).ok()) << name;
    EXPECT_EQ(path, name);
  }
}

TEST_F(DrivePathTest, DefaultRootIsUnderTheDataHome) {
  // mkdir makes one level at a time, so parents come before children.
  for (const char* dir : {"/xdg", "/xdg/wbtrv32", "/xdg/wbtrv32/drives", "/xdg/wbtrv32/drives/e", "/.local",
                          "/.local/share", "/.local/share/wbtrv32", "/.local/share/wbtrv32/drives",
                          "/.local/share/wbtrv32/drives/e"}) {
    ASSERT_EQ(mkdir((dir_.path() + dir).c_str(), 0755), 0) << dir;
  }
  test::ScopedEnv drive("WBTRV32_DRIVE_E", nullptr);
  test::ScopedEnv home("HOME", dir_.path().c_str());
  std::string path;
  {
    // HOME is set as well, so this shows that XDG_DATA_HOME goes first.
    test::ScopedEnv data_home("XDG_DATA_HOME", (dir_.path() + "/xdg").c_str());
    ASSERT_TRUE(ResolvePath("E:\\f.btr", &path, false).ok());
    EXPECT_EQ(path, dir_.path() + "/xdg/wbtrv32/drives/e/f.btr");
  }
  test::ScopedEnv no_data_home("XDG_DATA_HOME", nullptr);
  ASSERT_TRUE(ResolvePath("e:\\f.btr", &path, false).ok());
  EXPECT_EQ(path, dir_.path() + "/.local/share/wbtrv32/drives/e/f.btr");
  // With neither variable left there is no root to build on.
  test::ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(ResolvePath("e:\\f.btr", &path, false).code(), Status::Code::kBadPath);
}

}  // namespace
}  // namespace wbtrv32
