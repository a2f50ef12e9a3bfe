#include "app/core/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/core/launcher_log.h"
#include "testing/files.h"
#include "testing/temp_home.h"

namespace morvi {
namespace {

namespace fs = std::filesystem;

class FileUtilTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ::umask(022);  // the modes below are the requested ones
  }
};

TEST_F(FileUtilTest, MakeDirsCreatesMissingParentsAndLeavesExistingFoldersAlone) {
  fs::path kept = root_ / "kept";
  fs::create_directory(kept);
  fs::permissions(kept, fs::perms::owner_all);
  fs::path deep = kept / "a" / "b";
  ASSERT_TRUE(MakeDirs(deep.string()));
  EXPECT_EQ(testing::FileMode(kept / "a"), 0755);
  EXPECT_EQ(testing::FileMode(deep), 0755);
  EXPECT_EQ(testing::FileMode(kept), 0700);
  EXPECT_TRUE(MakeDirs(deep.string()));  // all there already

  std::ofstream(root_ / "file") << "x";
  auto st = MakeDirs((root_ / "file" / "sub").string());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "could not create " + (root_ / "file").string() + ": it exists and is not a folder");
}

// The launcher log is written often; each line must not reset the mode the
// user gave the launcher folder.
TEST_F(FileUtilTest, LogLinesKeepTheLauncherFolderMode) {
  fs::create_directory(DataDir());
  fs::permissions(DataDir(), fs::perms::owner_all);
  AppendLauncherLog("hello");
  EXPECT_EQ(testing::FileMode(DataDir()), 0700);
}

TEST_F(FileUtilTest, WholeFilesWrittenAndReadBack) {
  std::string big(100000, 'z');
  std::string path = (root_ / "out").string();
  ASSERT_TRUE(WriteWholeFile(path, big));
  EXPECT_EQ(testing::FileMode(path), 0644);
  ASSERT_TRUE(WriteWholeFile(path, "short"));  // replaces, never appends
  auto back = ReadWholeFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "short");

  std::string missing = (root_ / "missing").string();
  auto read = ReadWholeFile(missing);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Text(), "could not read " + missing + ": No such file or directory");
  auto written = WriteWholeFile(missing + "/file", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(),
            "could not write " + missing + "/file: No such file or directory");
  EXPECT_FALSE(WriteAll(-1, "x"));
}

}  // namespace
}  // namespace morvi
