#include "app/core/launcher_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <sstream>

#include "app/core/text_util.h"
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
  // DEL and escape sequences would rewrite a terminal showing the log.
  AppendLauncherLog("first\nsecond\r\tthird\x01 \x7f \x1b[2J \x1f");
  AppendLauncherLog("next");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Message(lines[0]), "first\\nsecond\\r\\tthird\\x01 \\x7f \\x1b[2J \\x1f");
  EXPECT_EQ(Message(lines[1]), "next");
}

TEST_F(LauncherLogTest, LineSeparatorsAndUrlSecretsNeverReachTheFile) {
  AppendLauncherLog("a\u2028b\u2029c");
  AppendLauncherLog("instance listener: unknown request: x-morvi://signin?token=SECRET-1");
  AppendLauncherLog("refused navigation to https://user:SECRET-2@evil.example/path#frag");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Message(lines[0]), "a\\u2028b\\u2029c");
  EXPECT_EQ(Message(lines[1]), "instance listener: unknown request: x-morvi://signin?\u2026");
  EXPECT_EQ(Message(lines[2]), "refused navigation to https://evil.example/path");
}

TEST(WebOriginTest, OnlyHttpAddressesHaveAnOrigin) {
  struct Case {
    const char* address;
    const char* origin;
  } cases[] = {
      {"https://map.morvi.gg/", "https://map.morvi.gg"},
      {"HTTP://127.0.0.1:8123/world?x=1#y", "http://127.0.0.1:8123"},
      {"https://map.morvi.gg:443/a", "https://map.morvi.gg"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"http://[::1]/", "http://[::1]"},
      {"morvi://app/index.html", ""},
      {"javascript:alert(1)", ""},
      {"https://user:pw@map.morvi.gg/", ""},
      {"https:///path", ""},
      {"https://map.morvi.gg:99999/", ""},
      {"https://map.morvi.gg:/", ""},
      {"https://map morvi.gg/", ""},
      {"https://map.morvi.gg\\@evil.test/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WebOrigin(c.address), c.origin) << c.address;
}

TEST(RedactUrlsTest, QueriesAndUserInformationGoTheRestStays) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"x-morvi://signin?token=abc", "x-morvi://signin?\u2026"},
      {"morvi:?t=abc&x=1", "morvi:?\u2026"},
      {"MORVI://a/b#t=abc", "MORVI://a/b"},
      {"see https://u:p@host:8443/x?y=1 now", "see https://host:8443/x?\u2026 now"},
      {"https://u@host/a@b", "https://host/a@b"},
      {"\"http://h/?q=1\",next", "\"http://h/?\u2026\",next"},
      {"(ftp://h/x?y=(1),2)", "(ftp://h/x?\u2026"},
      // Plain text, times, addresses and file paths are not URLs.
      {"read failed: i/o timeout", "read failed: i/o timeout"},
      {"dropped 127.0.0.1:40000 at 12:30:00", "dropped 127.0.0.1:40000 at 12:30:00"},
      {"what? why?", "what? why?"},
      {"app://morvi/js/a.js:3:14", "app://morvi/js/a.js:3:14"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactUrls(c.in), c.out) << c.in;
}

TEST_F(LauncherLogTest, AnythingButARegularFileIsNeverWaitedOnAndSaidOnce) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const std::vector<Case> cases = {
      {"FIFO at the log",
       [](const std::filesystem::path& dir) {
         std::filesystem::create_directories(dir);
         ASSERT_EQ(::mkfifo((dir / "launcher.log").c_str(), 0644), 0);
       }},
      {"folder at the log",
       [](const std::filesystem::path& dir) {
         std::filesystem::create_directories(dir / "launcher.log");
       }},
      {"launcher folder is a file",
       [](const std::filesystem::path& dir) { std::ofstream(dir.string()) << "x"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    std::filesystem::remove_all(DataDir(), ec);
    c.make(DataDir());
    Scoped<LauncherLogState> fresh_log;
    ::testing::internal::CaptureStderr();
    // Each would block for ever in open() on a FIFO without a reader.
    auto done = std::async(std::launch::async, [] {
      AppendLauncherLog("one");
      AppendLauncherLog("two");
    });
    bool finished = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!finished) {  // let a blocked writer go, so that the failure is reported
      int reader = ::open((DataDir() / "launcher.log").c_str(), O_RDWR | O_NONBLOCK);
      done.wait();
      ::close(reader);
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(finished);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("cannot write the launcher log"), std::string::npos) << err;
  }
  std::error_code ec;
  std::filesystem::remove_all(DataDir(), ec);
}

}  // namespace
}  // namespace morvi
