#include "app/core/launcher_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "testing/launcher_log_fixture.h"

namespace morvi {
namespace {

using testing::LauncherLogTest;

TEST_F(LauncherLogTest, FirstLineCreatesFolderAndFile) {
  ASSERT_FALSE(std::filesystem::exists(DataDir()));
  AppendLauncherLog("hello");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} hello)")))
      << lines[0];
  struct stat st {};
  ASSERT_EQ(stat(LauncherLogPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(LauncherLogTest, OneEventIsOneLine) {
  AppendLauncherLog("first\nsecond\r\tthird\x01");
  AppendLauncherLog("next");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Message(lines[0]), "first\\nsecond\\r\\tthird\\x01");
  EXPECT_EQ(Message(lines[1]), "next");
}

}  // namespace
}  // namespace morvi
