#include "app/log_methods.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/app.h"
#include "app/core/launcher_log.h"
#include "testing/launcher_log_fixture.h"
#include "testing/recording_shell.h"

namespace morvi {
namespace {

using testing::LauncherLogTest;

TEST_F(LauncherLogTest, FrontendErrorsAreCleaned) {
  CallContext app;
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
  CallContext outside;
  EXPECT_FALSE(SaveLogTail(outside, "x"));  // no shell

  auto shell = std::make_shared<testing::RecordingShell>();
  CallContext app(shell, {}, CallSession{});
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

  // A link or a FIFO at the chosen name is replaced by the export, never
  // written through or waited on; nothing is left beside it.
  std::string other = (root_ / "other.txt").string();
  std::ofstream(other) << "keep";
  std::string link = (root_ / "link.txt").string();
  std::filesystem::create_symlink(other, link);
  std::string fifo = (root_ / "fifo.txt").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string& at : {link, fifo}) {
    shell->SetSaveDialogAnswer(at);
    ASSERT_TRUE(SaveLogTail(app, "new\n")) << at;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(at))) << at;
    std::stringstream written;
    written << std::ifstream(at).rdbuf();
    EXPECT_EQ(written.str(), "new\n") << at;
  }
  std::stringstream kept;
  kept << std::ifstream(other).rdbuf();
  EXPECT_EQ(kept.str(), "keep");
  for (const auto& e : std::filesystem::directory_iterator(root_)) {
    std::string name = e.path().filename().string();
    EXPECT_FALSE(name.starts_with("link.txt.") || name.starts_with("fifo.txt.")) << name;
  }
  SetCurrentShell(nullptr);
}

}  // namespace
}  // namespace morvi
