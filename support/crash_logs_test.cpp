/*
 * Runs the crash-log methods by name with JSON arguments, as registered, against real files in the
 * fixture's folders. Write prepares a file with chosen bytes and, where the order or the reply
 * depends on it, a fixed time; Call then invokes the method and hands back its JSON answer. The
 * tests cover which files are listed, which paths can be read and how long content is cut.
 */
#include "support/crash_logs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/bound.h"
#include "backend/session.h"
#include "support/methods.h"
#include "testing/folder_methods.h"
#include "testing/temp_home.h"

namespace morvi {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class CrashLogsTest : public testing::TempHomeTest {
 protected:
  fs::path Write(const fs::path& p, const std::string& bytes, time_t mtime = 0) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    // Zero means that the file keeps the time of writing.
    if (mtime) {
      timespec times[2] = {{mtime, 0}, {mtime, 0}};
      EXPECT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    return p;
  }
  Result<json> Call(const std::string& name, json args = json::array()) {
    CallContext call(nullptr, {}, &SessionNow);
    return testing::FolderMethods<&RegisterSupportMethods>().Call(call, name, args);
  }
  CallContext call_;
};

TEST_F(CrashLogsTest, ListsRegularCrashFilesNewestFirst) {
  const fs::path data = DataDir(), logs = DataDir() / "logs";
  // The times do not follow the order of writing: the expected rows stand at 3000, 2000, 1000 and
  // 500 seconds, so the sort has to put them there.
  Write(data / "hs_err_pid123.log", "fatal", 1000);
  Write(logs / "replay_pid45.log", "replay", 3000);
  Write(logs / "session-previous.txt", "last session", 2000);
  Write(data / "hs_err_pid99999999999999.log", "", 500);  // pid does not fit: 0
  // Named almost or exactly like crash files, but not listed.
  Write(data / "hs_err_pid.log", "no pid");
  // These files carry the current time, so one listed by mistake would come ahead of the expected
  // rows.
  Write(data / "hs_err_pid12.txt", "wrong end");
  Write(data / "xhs_err_pid12.log", "wrong start");
  Write(data / "session-previous.txt", "wrong folder");
  // The link's target is a regular file, so a scan that followed links would list it.
  fs::create_symlink("/etc/passwd", data / "hs_err_pid1.log");
  fs::create_directory(logs / "hs_err_pid7.log");
  // Opening a FIFO for reading blocks until there is a writer, so a scan that opened its
  // candidates could hang here.
  ASSERT_EQ(mkfifo((logs / "replay_pid8.log").c_str(), 0600), 0);

  auto r = Call("ListCrashLogs");
  ASSERT_TRUE(r) << r.error().Text();
  std::vector<std::tuple<std::string, int, std::string, int64_t>> got;
  for (const auto& e : *r) {
    got.emplace_back(e["name"], e["pid"], e["kind"], e["size"]);
    EXPECT_EQ(fs::path(e["path"].get<std::string>()).filename(), e["name"].get<std::string>());
  }
  const std::vector<std::tuple<std::string, int, std::string, int64_t>> want = {
      {"replay_pid45.log", 45, "replay", 6},
      {"session-previous.txt", 0, "session_previous", 12},
      {"hs_err_pid123.log", 123, "hs_err", 5},
      {"hs_err_pid99999999999999.log", 0, "hs_err", 0},
  };
  EXPECT_EQ(got, want);
  // 3000 seconds after the epoch is 50 minutes past midnight, UTC.
  EXPECT_EQ((*r)[0]["modified_at"], "1970-01-01T00:50:00.000000000Z");
}

TEST_F(CrashLogsTest, ReadsOnlyListedFilesAndAtMostOneMiB) {
  const std::string big(3 * 1024 * 1024, 'x');
  const fs::path listed = Write(DataDir() / "hs_err_pid5.log", big);
  // Named like a crash file, in a folder the launcher does not scan.
  const fs::path elsewhere = Write(root_ / "other" / "hs_err_pid6.log", "secret");
  fs::create_symlink("/etc/passwd", DataDir() / "hs_err_pid1.log");

  // In order: no path, a file outside the launcher, a matching name in a folder that is not
  // scanned, a link in a scanned folder, and a listed file spelt through "..". The last one
  // reaches the right file but differs from the listed text.
  for (const std::string& path : {std::string(), std::string("/etc/passwd"), elsewhere.string(),
                                  (DataDir() / "hs_err_pid1.log").string(),
                                  (DataDir() / "logs" / ".." / "hs_err_pid5.log").string()}) {
    SCOPED_TRACE(path);
    // The braces build a JSON array that holds the one argument.
    EXPECT_FALSE(Call("GetCrashLog", {path}));
  }

  auto r = Call("GetCrashLog", {listed.string()});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["content"], std::string(1048576, 'x'));
  EXPECT_EQ((*r)["truncated"], true);
  // The reported size is the full 3145728 bytes, although only 1048576 come back as content.
  EXPECT_EQ((*r)["size"], big.size());
  EXPECT_EQ((*r)["kind"], "hs_err");
  EXPECT_EQ((*r)["pid"], 5);

  // Rewriting the same path shows that the second call reads the disk again and that the truncated
  // mark goes back to false.
  Write(listed, "short\n");
  r = Call("GetCrashLog", {listed.string()});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["content"], "short\n");
  EXPECT_EQ((*r)["truncated"], false);
}

// The page's tests are fed this file as GetCrashLog's answer; it must stay
// what the method really returns for such a crash file.
TEST_F(CrashLogsTest, TheReplyTheInterfaceIsTestedWithIsTheOneTheMethodGives) {
  const char* source =
      std::getenv("MORVI_SOURCE_DIR");  // NOLINT(concurrency-mt-unsafe): set by the test main
  // Must be fatal, because the next statement builds a string from this pointer.
  ASSERT_NE(source, nullptr);
  std::ifstream in(std::string(source) + "/testdata/crash_log_reply.json");
  ASSERT_TRUE(in);
  json want = json::parse(in);
  // The fixed time has to agree with the modified_at in the stored reply, since the whole objects
  // are compared below.
  const fs::path file = Write(DataDir() / want["name"].get<std::string>(),
                              want["content"].get<std::string>(), 1798624800);
  auto r = Call("GetCrashLog", {file.string()});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["path"], file.string());
  // The path depends on the folder of this run, so it is checked by itself and then copied into
  // the expected reply.
  want["path"] = file.string();
  EXPECT_EQ(*r, want);
}

}  // namespace
}  // namespace morvi
