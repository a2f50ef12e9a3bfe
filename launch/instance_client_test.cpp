#include "launch/instance_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "launch/instance_link_test_fixture.h"
#include "launch/instance_listener.h"
#include "launch/listeners.h"
#include "net/loopback.h"
#include "testing/bounded_wait.h"
#include "testing/files.h"
#include "testing/recording_shell.h"

extern char** environ;

namespace morvi {
namespace {

using testing::RecordingShell;

// How long the built launcher may take to start and end, under a sanitizer
// on a loaded machine.
constexpr std::chrono::seconds kProgramBound{60};

// A start that gives up on an unreachable launcher soon.
const HandOffOptions kShortWait{.wait = std::chrono::milliseconds(300)};

class InstanceClientTest : public testing::InstanceLinkTest {
 protected:
  // Makes this process the running instance, as a first start would.
  void BecomeRunningInstance() {
    ASSERT_EQ(HandOffToRunningInstance({}), HandOff::kNone);
    ASSERT_TRUE(StartInstanceListener(shell_).has_value());
  }

  std::shared_ptr<RecordingShell> shell_ = std::make_shared<RecordingShell>();
};

TEST_F(InstanceClientTest, SecondStartHandsItsLinkToTheRunningInstance) {
  BecomeRunningInstance();
  EXPECT_EQ(HandOffToRunningInstance({"--verbose", "morvi://signin?t=abc"}), HandOff::kDelivered);
  EXPECT_EQ(links(), (std::vector<std::vector<std::string>>{{"morvi://signin?t=abc"}}));
  EXPECT_EQ(HandOffToRunningInstance({}), HandOff::kDelivered);  // "wake"
  EXPECT_EQ(links().size(), 1u);
  EXPECT_TRUE(shell_->WaitForEvents("deep-link:ready", 1));
  size_t shows = 0;
  for (const auto& c : shell_->calls()) shows += c == "show";
  EXPECT_EQ(shows, 2u);
}

TEST_F(InstanceClientTest, StalePortFileWithoutARunningInstanceStartsNormally) {
  std::filesystem::create_directories(DataDir());
  std::ofstream(InstancePortFilePath()) << "1\n";
  EXPECT_EQ(HandOffToRunningInstance({"morvi://signin?t=abc"}), HandOff::kNone);
  EXPECT_FALSE(std::filesystem::exists(InstancePortFilePath()));
  EXPECT_TRUE(links().empty());
}

TEST_F(InstanceClientTest, ConcurrentStartsEndWithOneWindow) {
  auto a = std::async(std::launch::async, [] { return HandOffToRunningInstance({"morvi:a"}); });
  auto b = std::async(std::launch::async, [] { return HandOffToRunningInstance({"morvi:b"}); });
  // The start that took the lock returns at once and opens its window; the
  // other waits for that window's listener.
  std::future<HandOff>* first = nullptr;
  std::future<HandOff>* second = nullptr;
  while (!first) {
    if (a.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
      first = &a;
      second = &b;
    } else if (b.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
      first = &b;
      second = &a;
    }
  }
  ASSERT_EQ(first->get(), HandOff::kNone);
  ASSERT_TRUE(StartInstanceListener(shell_).has_value());
  EXPECT_EQ(second->get(), HandOff::kDelivered);
  auto got = links();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::vector<std::string>{first == &a ? "morvi:b" : "morvi:a"}));
}

// Holds the instance lock as a running launcher does.
class HeldInstanceLock {
 public:
  explicit HeldInstanceLock(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    fd_ = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldInstanceLock() { ::close(fd_); }

 private:
  int fd_ = -1;
};

TEST_F(InstanceClientTest, RunningLauncherThatCannotBeReachedIsNotDuplicated) {
  HeldInstanceLock lock(DataDir());
  struct Case {
    std::string name;
    std::function<void()> port_file;
  };
  const std::vector<Case> cases = {
      {"no port file (it could not be written)", [] {}},
      {"port file is a FIFO", [] { ASSERT_EQ(::mkfifo(InstancePortFilePath().c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(InstancePortFilePath());
    c.port_file();
    EXPECT_EQ(HandOffToRunningInstance({"morvi://signin?t=abc"}, kShortWait),
              HandOff::kUnreachable);
  }
}

TEST_F(InstanceClientTest, LinkIsNeverHandedToAListenerOfAnotherUser) {
  HeldInstanceLock lock(DataDir());
  // A listener in the port file's place, as another user's program could
  // hold a stale port; it records what reaches it.
  auto listener = ListenLoopback();
  ASSERT_TRUE(listener.has_value());
  std::ofstream(InstancePortFilePath()) << listener->port << "\n";
  std::string received;
  std::thread server([&] {
    for (;;) {
      auto conn = AcceptConnection(listener->fd.get());
      if (!conn) return;
      char buf[256];
      ssize_t n;
      while ((n = ::read(conn->get(), buf, sizeof buf)) > 0) received.append(buf, n);
    }
  });
  HandOffOptions another_user = kShortWait;
  another_user.peer_uid = [](int) -> Result<uid_t> { return ::geteuid() + 1; };
  EXPECT_EQ(HandOffToRunningInstance({"morvi://signin?t=secret"}, another_user),
            HandOff::kUnreachable);
  ::shutdown(listener->fd.get(), SHUT_RDWR);
  server.join();
  EXPECT_EQ(received, "");
}

// Runs the built program with `link` under this test's HOME and no display
// (a hand-off happens before any window would open); returns its exit
// status and what it wrote on stderr.
struct ProgramRun {
  int exit_status = -1;
  std::string err;
};
ProgramRun RunBuiltProgram(const std::filesystem::path& home, std::string link,
                           const std::function<void(pid_t)>& while_running = nullptr) {
  // The program sits in the build folder's root, one level above this test.
  std::filesystem::path build_dir;
  if (const char* bin = std::getenv("MORVI_BINARY_DIR")) {
    build_dir = bin;
  } else {
    build_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  }
  const std::string program = (build_dir / "morvi").string();
  EXPECT_TRUE(std::filesystem::exists(program)) << program;
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("HOME=") || v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY="))
      continue;
    env_text.emplace_back(v);
  }
  env_text.push_back("HOME=" + home.string());
  std::vector<char*> env;
  for (auto& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  std::string arg0 = program;
  std::vector<char*> argv = {arg0.data(), link.data(), nullptr};
  const std::string err_path = (home / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  ProgramRun run;
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  if (rc != 0) return run;
  if (while_running) while_running(pid);
  int status = 0;
  EXPECT_EQ(testing::WaitForChild(pid, &status, kProgramBound), pid);
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  std::ifstream in(err_path);
  run.err.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}

TEST_F(InstanceClientTest, BuiltProgramStartedAgainHandsOverAndExits) {
  BecomeRunningInstance();
  std::string link = "MORVI://signin?t=from-second-start";
  auto run = RunBuiltProgram(home_, link);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(links(), (std::vector<std::vector<std::string>>{{link}}));
  EXPECT_TRUE(shell_->WaitForEvents("deep-link:ready", 1));
}

TEST_F(InstanceClientTest, BuiltProgramFacingAnUnreachableLauncherSaysSoAndExits) {
  // A launcher runs (it holds the lock) but its port file is gone.
  HeldInstanceLock lock(DataDir());
  // While it waits for the running launcher, its command line is readable
  // by every local user: the token must not be in it.
  std::string cmdline;
  auto run = RunBuiltProgram(home_, "morvi://signin?t=SECRET-TOKEN", [&](pid_t pid) {
    // The program waits 10 s for the running launcher; a slow start (a loaded
    // machine, sanitizers) may take a while to reach the wipe, so look again
    // until it is gone or most of that wait has passed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cmdline = testing::ReadFileText("/proc/" + std::to_string(pid) + "/cmdline");
    } while (cmdline.find("SECRET") != std::string::npos &&
             std::chrono::steady_clock::now() < until);
  });
  EXPECT_NE(cmdline.find("morvi"), std::string::npos) << "read too late";
  EXPECT_EQ(cmdline.find("SECRET"), std::string::npos) << cmdline;
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.err.find(kUnreachableInstanceText), std::string::npos) << run.err;
}

}  // namespace
}  // namespace morvi
