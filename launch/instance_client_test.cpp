#include "launch/instance_client.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "launch/instance_link_test_fixture.h"
#include "launch/instance_listener.h"
#include "launch/listeners.h"
#include "testing/recording_shell.h"

extern char** environ;

namespace morvi {
namespace {

using testing::RecordingShell;

class InstanceClientTest : public testing::InstanceLinkTest {
 protected:
  // Makes this process the running instance, as a first start would.
  void BecomeRunningInstance() {
    ASSERT_FALSE(HandOffToRunningInstance({}));
    ASSERT_TRUE(StartInstanceListener(shell_).has_value());
  }

  std::shared_ptr<RecordingShell> shell_ = std::make_shared<RecordingShell>();
};

TEST_F(InstanceClientTest, SecondStartHandsItsLinkToTheRunningInstance) {
  BecomeRunningInstance();
  EXPECT_TRUE(HandOffToRunningInstance({"--verbose", "morvi://signin?t=abc"}));
  EXPECT_EQ(links(), (std::vector<std::vector<std::string>>{{"morvi://signin?t=abc"}}));
  EXPECT_TRUE(HandOffToRunningInstance({}));  // "wake"
  EXPECT_EQ(links().size(), 1u);
  EXPECT_TRUE(shell_->WaitForEvents("deep-link:ready", 1));
  size_t shows = 0;
  for (const auto& c : shell_->calls()) shows += c == "show";
  EXPECT_EQ(shows, 2u);
}

TEST_F(InstanceClientTest, StalePortFileWithoutARunningInstanceStartsNormally) {
  std::filesystem::create_directories(DataDir());
  std::ofstream(InstancePortFilePath()) << "1\n";
  EXPECT_FALSE(HandOffToRunningInstance({"morvi://signin?t=abc"}));
  EXPECT_FALSE(std::filesystem::exists(InstancePortFilePath()));
  EXPECT_TRUE(links().empty());
}

TEST_F(InstanceClientTest, ConcurrentStartsEndWithOneWindow) {
  auto a = std::async(std::launch::async, [] { return HandOffToRunningInstance({"morvi:a"}); });
  auto b = std::async(std::launch::async, [] { return HandOffToRunningInstance({"morvi:b"}); });
  // The start that took the lock returns at once and opens its window; the
  // other waits for that window's listener.
  std::future<bool>* first = nullptr;
  std::future<bool>* second = nullptr;
  while (!first) {
    if (a.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
      first = &a;
      second = &b;
    } else if (b.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
      first = &b;
      second = &a;
    }
  }
  ASSERT_FALSE(first->get());
  ASSERT_TRUE(StartInstanceListener(shell_).has_value());
  EXPECT_TRUE(second->get());
  auto got = links();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::vector<std::string>{first == &a ? "morvi:b" : "morvi:a"}));
}

TEST_F(InstanceClientTest, BuiltProgramStartedAgainHandsOverAndExits) {
  // The program sits in the build folder's root, one level above this test.
  std::filesystem::path build_dir;
  if (const char* bin = std::getenv("MORVI_BINARY_DIR")) {
    build_dir = bin;
  } else {
    build_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  }
  const std::string program = (build_dir / "morvi").string();
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  BecomeRunningInstance();

  // The same environment with this test's HOME and no display: the hand-off
  // happens before any window would open.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("HOME=") || v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY="))
      continue;
    env_text.emplace_back(v);
  }
  env_text.push_back("HOME=" + home_.string());
  std::vector<char*> env;
  for (auto& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  std::string arg0 = program;
  std::string link = "MORVI://signin?t=from-second-start";
  std::vector<char*> argv = {arg0.data(), link.data(), nullptr};

  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), env.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(links(), (std::vector<std::vector<std::string>>{{link}}));
  EXPECT_TRUE(shell_->WaitForEvents("deep-link:ready", 1));
}

}  // namespace
}  // namespace morvi
