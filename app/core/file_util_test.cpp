#include "app/core/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

TEST_F(FileUtilTest, ReplaceFileSwapsTheWholeFileOrLeavesItAlone) {
  const fs::path dir = root_ / "replaced";
  fs::create_directory(dir);
  const std::string path = (dir / "out.txt").string();
  ASSERT_TRUE(ReplaceFile(path, "first", 0600));
  EXPECT_EQ(testing::ReadFileText(path), "first");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The old content stays in place until the rename.
  std::string seen_during;
  ASSERT_TRUE(ReplaceFile(path, "second", 0644, [&](const std::string& temp) {
    seen_during = testing::ReadFileText(path);
    EXPECT_EQ(testing::ReadFileText(temp), "second");
  }));
  EXPECT_EQ(seen_during, "first");
  EXPECT_EQ(testing::ReadFileText(path), "second");

  auto failed = ReplaceFile((dir / "missing" / "x").string(), "y");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Has(ErrorCode::kIo));
  // A failed rename removes its temporary file.
  ASSERT_FALSE(ReplaceFile((dir / "sub").string(), "z", 0644, [&](const std::string&) {
    fs::create_directories(dir / "sub" / "full");  // a folder that is not empty: no rename
  }));
  size_t left = 0;
  for (const auto& e : fs::directory_iterator(dir))
    left += e.path().filename() != "out.txt" && e.path().filename() != "sub";
  EXPECT_EQ(left, 0u) << "a temporary file was left behind";
}

TEST_F(FileUtilTest, ReplaceFileTakesANameAtTheLengthLimit) {
  const fs::path dir = root_ / "long";
  fs::create_directory(dir);
  const std::string path = (dir / std::string(NAME_MAX, 'n')).string();
  ASSERT_TRUE(ReplaceFile(path, "first"));
  auto second = ReplaceFile(path, "second");
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(testing::ReadFileText(path), "second");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{std::string(NAME_MAX, 'n')});
}

TEST_F(FileUtilTest, UnchangedContentIsNotRewritten) {
  const std::string path = (root_ / "gen.js").string();
  auto first = ReplaceFileIfChanged(path, "export {};\n");
  ASSERT_TRUE(first && *first);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  auto same = ReplaceFileIfChanged(path, "export {};\n");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged output was replaced";
  auto changed = ReplaceFileIfChanged(path, "export const a = 1;\n");
  ASSERT_TRUE(changed && *changed);
  EXPECT_EQ(testing::ReadFileText(path), "export const a = 1;\n");
}

}  // namespace
}  // namespace morvi
