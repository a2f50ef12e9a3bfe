/*
 * Drives the instance listener over real loopback connections and watches its effects through a
 * recording shell, the captured links and the launcher log. In the tests that use the fixture,
 * Start gives each round a fresh shell and the port to connect to, and Send delivers bytes and
 * returns once the connection has ended. Assertions right after Send therefore rely on the
 * listener acting on a line before it closes the socket. Tests that loop over cases stop the
 * listener at the end of each round so that the next Start opens a new one.
 */
#include "launch/instance_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/core/launcher_log.h"
#include "launch/instance_link_test_fixture.h"
#include "launch/listeners.h"
#include "testing/bounded_wait.h"
#include "testing/files.h"
#include "testing/recording_shell.h"
#include "testing/without_threads.h"

namespace morvi {
namespace {

using testing::RecordingShell;

class InstanceListenerTest : public testing::InstanceLinkTest {
 protected:
  // Starts a listener with a fresh shell and returns its port.
  int Start(InstanceListenerOptions options = {}) {
    // A new shell and an emptied link list come before the start, so nothing recorded in an
    // earlier round can satisfy or spoil the checks of this one.
    shell_ = std::make_shared<RecordingShell>();
    ClearLinks();
    auto st = StartInstanceListener(shell_, std::move(options));
    EXPECT_TRUE(st.has_value());
    // The file holds the digits and a line feed; stoi stops at the line feed.
    return std::stoi(testing::ReadFileText(InstancePortFilePath()));
  }

  // Sends `text` and waits until the listener has closed the connection.
  static void Send(int port, const std::string& text) {
    // The ASSERTs here leave only Send, not the calling test, which goes on to its own checks.
    auto conn = ConnectLoopback(port, std::chrono::seconds(2));
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(SendAll(conn->get(), text));
    LineReader reader(conn->get());
    // Without a deadline this blocks while the listener keeps the connection open and silent. An
    // orderly end and a connection reset both come back as an error, so either counts as closed.
    // The client never closes first, so a listener waiting for a line has to end that wait itself.
    auto rest = reader.Next(1, std::nullopt);
    EXPECT_FALSE(rest.has_value());  // closed without a reply
  }

  std::shared_ptr<RecordingShell> shell_;
};

TEST_F(InstanceListenerTest, WritesItsPortToAPrivateFile) {
  int port = Start();
  EXPECT_GT(port, 0);
  EXPECT_EQ(testing::ReadFileText(InstancePortFilePath()), std::to_string(port) + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(InstancePortFilePath().c_str(), &st), 0);
  // The mask drops the file-type bits that stat puts in the same field. Other users may enter the
  // folder at 0755, so it is the file's own 0600 that keeps them from reading the port.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(DataDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(InstanceListenerTest, EveryLineBringsTheWindowForwardAndLinksAreHandedOn) {
  struct Case {
    std::string sent;
    std::string link;  // "" when the line is not a launcher link
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"WAKE\r\n", "", "wake request"},
      {"wake\n", "", "wake request"},
      {"\n", "", "unknown request: "},
      {" \t \r\n", "", "unknown request: "},
      {"  MORVI://signin?t=abc \r\n", "MORVI://signin?t=abc", "launcher link received"},
      {"morvi:x\n", "morvi:x", "launcher link received"},
      {"hello there\n", "", "unknown request: hello there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    int port = Start({.read_timeout = std::chrono::milliseconds(100)});
    // The log keeps growing over the rounds. Its size is taken after the start, so the text cut
    // from this offset holds only what was written since, and an earlier round's "wake request"
    // cannot match.
    const size_t logged_before = testing::ReadFileText(LauncherLogPath()).size();
    Send(port, c.sent);
    auto calls = shell_->calls();
    // At least three rather than exactly three: the delayed "always-on-top:off" may already have
    // been recorded. It also keeps the begin() + 3 below inside the vector.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{"show", "unminimise", "always-on-top:on"}));
    auto ready = shell_->EventsNamed("deep-link:ready");
    if (c.link.empty()) {
      EXPECT_TRUE(links().empty());
      EXPECT_TRUE(ready.empty());
    } else {
      EXPECT_EQ(links(), (std::vector<std::vector<std::string>>{{c.link}}));
      ASSERT_EQ(ready.size(), 1u);
      EXPECT_EQ(ready[0].payload, nlohmann::json::object());
    }
    const std::string log = testing::ReadFileText(LauncherLogPath()).substr(logged_before);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    if (c.logged != "wake request") {
      EXPECT_EQ(log.find("wake request"), std::string::npos) << log;
    }
    // Always-on-top is cleared again shortly after.
    ASSERT_TRUE(shell_->WaitForCall("always-on-top:off"));
    // The earlier copy may predate the "off" call, so the list is fetched again.
    calls = shell_->calls();
    EXPECT_EQ(calls.back(), "always-on-top:off");
    StopInstanceListener();
  }
}

TEST_F(InstanceListenerTest, SilentLongOrUnfinishedLinesChangeNothing) {
  struct Case {
    std::string name;
    std::string sent;
  };
  // The last line has 6 + 4096 + 1 = 4103 bytes and starts like a launcher link. An empty link
  // list thus also shows that no shortened link was handed on. The other two cases end only when
  // the listener gives up waiting.
  const std::vector<Case> cases = {
      {"silence", ""},
      {"no line feed", "wake"},
      {"line over 4096 bytes", "morvi:" + std::string(4096, 'a') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int port = Start();
    Send(port, c.sent);
    EXPECT_TRUE(shell_->calls().empty());
    EXPECT_TRUE(shell_->events().empty());
    EXPECT_TRUE(links().empty());
    StopInstanceListener();
  }
  EXPECT_NE(testing::ReadFileText(LauncherLogPath()).find("instance listener: read failed"),
            std::string::npos);
}

TEST_F(InstanceListenerTest, UnwritablePortFileLeavesTheListenerRunning) {
  // A folder with content where the file should be: it cannot be replaced.
  std::filesystem::create_directories(InstancePortFilePath() + "/occupied");
  // The fixture's Start would read the port from the file, which is a folder here, so the listener
  // is started directly and its port is taken from the log line.
  auto shell = std::make_shared<RecordingShell>();
  ASSERT_TRUE(StartInstanceListener(shell).has_value());
  std::string log = testing::ReadFileText(LauncherLogPath());
  EXPECT_NE(log.find("could not write the port file"), std::string::npos);
  // The match keeps iterators into `log`, so that string has to stay alive and unchanged until
  // m[1] has been read.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex("instance listener on 127\\.0\\.0\\.1:(\\d+)")));
  Send(std::stoi(m[1]), "wake\n");
  EXPECT_TRUE(shell->WaitForCall("show"));
}

TEST_F(InstanceListenerTest, ConnectionWhoseOwnerIsUnknownOrAnotherUserIsDroppedUnread) {
  struct Case {
    std::string name;
    std::function<Result<uid_t>(int)> lookup;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"lookup fails", [](int) -> Result<uid_t> { return Fail("no answer"); }, ": no answer"},
      {"another user", [](int) -> Result<uid_t> { return ::geteuid() + 1; }, "of another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the log limits the count below to the lines of this round.
    std::filesystem::remove(LauncherLogPath());
    int port = Start({.peer_uid = c.lookup});
    // A burst of 25 refused connections must leave a single "dropped" line, so a noisy peer cannot
    // flood the log.
    for (int i = 0; i < 25; ++i) Send(port, "morvi://signin?t=stolen\n");
    EXPECT_TRUE(links().empty());
    EXPECT_TRUE(shell_->calls().empty());
    EXPECT_TRUE(shell_->events().empty());
    // One line for the whole burst, and never the token.
    std::string log = testing::ReadFileText(LauncherLogPath());
    size_t lines = 0;
    for (size_t at = log.find("instance listener: dropped"); at != std::string::npos;
         at = log.find("instance listener: dropped", at + 1))
      ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find("stolen"), std::string::npos);
    StopInstanceListener();
  }
}

TEST_F(InstanceListenerTest, NoThreadForTheListenerIsAnErrorOfTheStart) {
  auto st = testing::WithoutThreads(
      [] { return StartInstanceListener(std::make_shared<RecordingShell>()); });
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Text().find("could not start a thread"), std::string::npos);
}

TEST_F(InstanceListenerTest, ConnectionsOfAnotherUserAreDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  int port = Start();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The group is changed first, because after setuid gives up root the process may no longer
  // change it. Exit codes 3, 4 and 5 tell the parent whether switching user, connecting or writing
  // failed, and _exit keeps the child from running the test program's exit handlers.
  if (child == 0) {
    // Only plain system calls here: the parent has threads.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    const char line[] = "morvi://signin?t=stolen\n";
    // The array's closing NUL is left out, so the line feed is the last byte sent.
    if (::write(fd, line, sizeof line - 1) != static_cast<ssize_t>(sizeof line - 1)) ::_exit(5);
    char buf[16];
    // Waits until the listener ends the connection. The parent checks shell and log only after
    // this child has exited, so the connection has been dealt with by then.
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(testing::WaitForChild(child, &status), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(links().empty());
  EXPECT_TRUE(shell_->calls().empty());
  EXPECT_NE(testing::ReadFileText(LauncherLogPath()).find("of another user (uid 65534)"),
            std::string::npos);
}

}  // namespace
}  // namespace morvi
