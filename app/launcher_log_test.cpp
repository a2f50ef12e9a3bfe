#include "app/launcher_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "app/app.h"
#include "testing/recording_shell.h"
#include "testing/temp_home.h"

namespace morvi {
namespace {

class LauncherLogTest : public testing::TempHomeTest {
 protected:
  std::vector<std::string> Lines() {
    std::ifstream in(LauncherLogPath());
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // The message part of a line, after the timestamp and one space.
  static std::string Message(const std::string& line) { return line.substr(line.find(' ') + 1); }
};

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
  // DEL and escape sequences would rewrite a terminal showing the log.
  AppendLauncherLog("first\nsecond\r\tthird\x01 \x7f \x1b[2J \x1f");
  AppendLauncherLog("next");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Message(lines[0]), "first\\nsecond\\r\\tthird\\x01 \\x7f \\x1b[2J \\x1f");
  EXPECT_EQ(Message(lines[1]), "next");
}

TEST_F(LauncherLogTest, FrontendErrorsAreCleaned) {
  App app;
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string in;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"  boot\r\nfailed  ", "boot  failed"},
      {" \t\r\n ", "(no description)"},
      {std::string(5000, 'x'), std::string(2048, 'x')},
      // A cut never splits a character.
      {std::string(2047, 'x') + e_acute, std::string(2047, 'x')},
  };
  for (const auto& c : cases) LogFrontendError(app, c.in);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(Message(lines[i]), "frontend error: " + cases[i].logged) << i;
}

TEST_F(LauncherLogTest, SaveLogTailFollowsTheDialog) {
  App app;
  EXPECT_FALSE(SaveLogTail(app, "x"));  // no shell yet

  auto shell = std::make_shared<testing::RecordingShell>();
  app.AttachShell(shell);
  std::string target = (root_ / "export.txt").string();

  shell->SetSaveDialogAnswer(std::string());
  auto cancelled = SaveLogTail(app, "lines");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
  EXPECT_FALSE(std::filesystem::exists(target));

  shell->SetSaveDialogAnswer(target);
  auto saved = SaveLogTail(app, "a\nb\n");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, target);
  std::stringstream content;
  content << std::ifstream(target).rdbuf();
  EXPECT_EQ(content.str(), "a\nb\n");
  auto options = shell->last_save_options();
  ASSERT_EQ(options.filters.size(), 1u);
  EXPECT_EQ(options.filters[0].pattern, "*.txt");
  EXPECT_TRUE(options.default_filename.ends_with(".txt"));

  shell->SetSaveDialogAnswer(std::unexpected(Error("dialog broke")));
  auto failed = SaveLogTail(app, "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "dialog broke");

  shell->SetSaveDialogAnswer((root_ / "missing/dir/x.txt").string());
  EXPECT_FALSE(SaveLogTail(app, "x"));
  SetCurrentShell(nullptr);
}

}  // namespace
}  // namespace morvi
