#include "app/core/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_home.h"

namespace morvi {
namespace {

TEST(CleanPathTest, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/ann/", "/home/ann"},
      {"/", "/"},
      {"a//b/./c", "a/b/c"},
      {"/a/b/../c", "/a/c"},
      {"/../x", "/x"},
      {"../a", "../a"},
      {"a/..", "."},
      {"", "."},
      {"a/../../b", "../b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << in;
  EXPECT_EQ(ParentPath("/opt/game/bin/launcher"), "/opt/game/bin");
  EXPECT_EQ(ParentPath("launcher"), ".");
}

class LauncherPathsTest : public testing::TempHomeTest {};

TEST_F(LauncherPathsTest, FollowHome) {
  setenv("HOME", "/home/ann/", 1);
  EXPECT_EQ(LauncherDataDir(), "/home/ann/Morvi");
  EXPECT_EQ(ClientInstallDir(), "/home/ann/Morvi/jre/bin/java");
  EXPECT_EQ(ClientCacheDir(), "/home/ann/Morvi/game");
  setenv("HOME", "/", 1);
  EXPECT_EQ(LauncherDataDir(), "/Morvi");
  unsetenv("HOME");
  EXPECT_EQ(LauncherDataDir(), "Morvi");
  EXPECT_EQ(ClientJarPath(), std::string("Morvi/") + kClientJarName);
}

TEST_F(LauncherPathsTest, PayloadFolderBesideExecutable) {
  namespace fs = std::filesystem;
  fs::path bin = root_ / "opt/game/bin";
  fs::create_directories(bin);
  std::string exe = (bin / "launcher").string();
  EXPECT_EQ(FindPayloadDir(exe), "");
  // A regular file named "payload" is not a payload folder.
  { std::ofstream(bin / "payload") << "x"; }
  EXPECT_EQ(FindPayloadDir(exe), "");
  fs::remove(bin / "payload");
  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", bin / "payload");
  EXPECT_EQ(FindPayloadDir(exe), (bin / "payload").string());
  fs::remove(bin / "payload");
  fs::create_directory(bin / "payload");
  EXPECT_EQ(FindPayloadDir(exe), (bin / "payload").string());
}

}  // namespace
}  // namespace morvi
