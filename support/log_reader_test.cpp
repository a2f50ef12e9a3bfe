/*
 * Writes real log files below the data folder and checks what the readers give back for them, byte
 * offsets included. Some tests call the C++ functions directly, while others go by name through
 * the registered method table, so that argument decoding and the JSON record are checked too.
 * Expected contents are cut from the very text that was written, which works because the generated
 * lines are plain ASCII and pass the UTF-8 repair unchanged. The last test runs a writer thread
 * beside the reader and chains each returned path and offset into the next call.
 */
#include "support/log_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/bound.h"
#include "backend/session.h"
#include "support/methods.h"
#include "testing/files.h"
#include "testing/folder_methods.h"
#include "testing/temp_home.h"

namespace morvi {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;

// `n` bytes of numbered log lines.
std::string LogLines(size_t n) {
  std::string out;
  for (size_t i = 0; out.size() < n; ++i) out += "line " + std::to_string(i) + " of the log\n";
  out.resize(n);
  return out;
}

class LogReaderTest : public testing::TempHomeTest {
 protected:
  fs::path Logs() const { return DataDir() / "logs"; }
  fs::path Write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
  }
  void SetMtime(const fs::path& p, time_t secs, long nsec = 0) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value. With AT_SYMLINK_NOFOLLOW a link would be stamped itself, not its target.
    timespec times[2] = {{secs, nsec}, {secs, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
  }
  // Runs a bound method by its registered name with a JSON array of arguments, so a wrong
  // registration or argument conversion fails here, which a direct C++ call could not show.
  Result<json> Call(const std::string& name, json args = json::array()) {
    CallContext call(nullptr, {}, &SessionNow);
    return testing::FolderMethods<&RegisterSupportMethods>().Call(call, name, args);
  }
  CallContext call_;
};

TEST_F(LogReaderTest, DeltaWindows) {
  const std::string big = LogLines(3 * 1024 * 1024);
  // Where a tail of `limit` bytes of `text` starts: after its first line
  // feed, or at size - limit when it has none.
  auto tail_from = [](const std::string& text, size_t limit) -> int64_t {
    // With the 100 byte text and a limit of 30 the start is 70, the next line feed is at 71, and
    // the expected window begins at 72. `text` must be at least `limit` bytes long, or the
    // unsigned subtraction wraps.
    size_t start = text.size() - limit;
    size_t lf = text.find('\n', start);
    return lf == std::string::npos ? static_cast<int64_t>(start) : static_cast<int64_t>(lf + 1);
  };
  struct Case {
    std::string name;
    std::string file;
    std::string path_arg;  // "" = none, "same" = the found path, else as given
    int64_t from;
    int64_t limit;
    int64_t want_from;
    int64_t want_to;
    bool want_reset;
  };
  const std::string ten = LogLines(100);
  // A limit of 0 stands for the default of 131072, so the small files fit whole. At the border,
  // 100 - 70 = 30 new bytes equal the limit: they come as a delta that starts exactly at 70, even
  // in the middle of a line. From offset 10 there are 90 new bytes, too many, so the tail is sent
  // with a reset.
  const std::vector<Case> cases = {
      {"unchanged", "a\nb\n", "same", 4, 0, 4, 4, false},
      {"grown", "a\nb\nc\n", "same", 4, 0, 4, 6, false},
      {"grown, no path yet", "a\nb\nc\n", "", 4, 0, 4, 6, false},
      {"shrunk below the offset", "a\n", "same", 4, 0, 0, 2, true},
      {"first read", "a\nb\n", "", 0, 0, 0, 4, true},
      {"replaced by another file", "a\nb\nc\n", "/elsewhere/old.log", 4, 0, 0, 6, true},
      {"more new bytes than the limit", ten, "same", 10, 30, tail_from(ten, 30), 100, true},
      {"exactly the limit of new bytes", ten, "same", 70, 30, 70, 100, false},
      {"one long line", std::string(100, 'x'), "", 0, 30, 70, 100, true},
      // Dropping up to the only line feed would leave nothing to show.
      {"one long line and its line feed", std::string(99, 'x') + "\n", "", 0, 30, 70, 100, true},
      {"limit 0 is 128 KiB", big, "", 0, 0, tail_from(big, 131072),
       static_cast<int64_t>(big.size()), true},
      {"limit 3 MiB is 2 MiB", big, "same", 1, 3 * 1024 * 1024, tail_from(big, 2097152),
       static_cast<int64_t>(big.size()), true},
  };
  const fs::path log = Logs() / kSessionLogName;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(log, c.file);
    // A path other than the found log makes the offset meaningless, since it counts bytes of
    // another file. That case has only two new bytes after offset 4, yet it must start again from
    // 0.
    std::string path = c.path_arg == "same" ? log.string() : c.path_arg;
    auto r = GetClientLogDelta(call_, path, c.from, c.limit);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->path, log.string());
    EXPECT_EQ(r->source, kSessionLogName);
    EXPECT_EQ(r->size, static_cast<int64_t>(c.file.size()));
    EXPECT_EQ(r->from_offset, c.want_from);
    EXPECT_EQ(r->to_offset, c.want_to);
    EXPECT_EQ(r->full_reset, c.want_reset);
    EXPECT_EQ(r->content, c.file.substr(c.want_from, c.want_to - c.want_from));
  }
}

TEST_F(LogReaderTest, SnapshotFieldsAndMissingLogs) {
  // No log anywhere: every reader gives the zero snapshot, never an error.
  for (const auto& [name, args] :
       std::vector<std::pair<std::string, json>>{{"GetClientLogTail", {0}},
                                                 {"GetClientLogDelta", {"", 0, 0}},
                                                 {"GetClientLogFull", json::array()},
                                                 {"GetLauncherLogDelta", {0, 0}},
                                                 {"GetLauncherLogFull", json::array()}}) {
    SCOPED_TRACE(name);
    auto r = Call(name, args);
    ASSERT_TRUE(r) << r.error().Text();
    // The expected record is built from a default snapshot, so empty texts, zero sizes and a false
    // full_reset are all compared at once.
    EXPECT_EQ(*r, json(ClientLogSnapshot{}));
  }

  const fs::path log = Write(Logs() / kSessionLogName, "hello\n");
  // The 6 nanoseconds show that the fraction is padded to nine digits; without the padding the
  // texts would not sort as the times do.
  SetMtime(log, 1767323045, 6);  // 2026-01-02T03:04:05Z
  auto r = Call("GetClientLogDelta", {"", 0, 0});
  ASSERT_TRUE(r) << r.error().Text();
  // A plain json object compares without regard to the order in which keys were added, so this
  // cannot notice a changed order; the ordered call below does.
  EXPECT_EQ(*r, json({{"path", log.string()},
                      {"source", "session-latest.txt"},
                      {"content", "hello\n"},
                      {"size", 6},
                      {"modified_at", "2026-01-02T03:04:05.000000006Z"},
                      {"from_offset", 0},
                      {"to_offset", 6},
                      {"full_reset", true}}));
  // The page gets the keys in the record's order.
  auto ordered = testing::FolderMethods<&RegisterSupportMethods>().CallOrdered(
      call_, "GetClientLogDelta", {"", 0, 0});
  ASSERT_TRUE(ordered) << ordered.error().Text();
  std::vector<std::string> keys;
  for (const auto& [key, _] : ordered->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "source", "content", "size", "modified_at",
                                            "from_offset", "to_offset", "full_reset"}));
  EXPECT_EQ((*ordered)["content"], "hello\n");

  const fs::path launcher = Write(DataDir() / "launcher.log", "started\n");
  r = Call("GetLauncherLogDelta", {0, 0});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["path"], launcher.string());
  EXPECT_EQ((*r)["source"], "launcher.log");
  EXPECT_EQ((*r)["content"], "started\n");
}

TEST_F(LogReaderTest, ChoosesTheSessionLogElseTheNewestRegularFile) {
  const fs::path client = Write(Logs() / kClientLogName, "client\n");
  const fs::path root = Write(DataDir() / kRootClientLogName, "root\n");
  const fs::path latest = Write(Logs() / kLatestLogName, "latest\n");
  // Stamps are set after all three writes, because a write sets the modification time anew. The
  // newest is neither the first nor the last file written, so creation order cannot pass for the
  // right choice.
  SetMtime(client, 1000);
  SetMtime(root, 3000);
  SetMtime(latest, 2000);
  auto found = FindClientLogFile();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, root.string());

  // Things named like the session log that are not regular files are
  // passed over, and a FIFO never blocks the reader.
  fs::create_directories(Logs());
  const fs::path session = Logs() / kSessionLogName;
  // The link points to a regular file and is itself newer than the stamped logs, so a lookup that
  // followed it, or that counted links, would choose it and fail the next check.
  fs::create_symlink(client, session);
  EXPECT_EQ(FindClientLogFile()->path, root.string());
  auto linked = ReadLogFileWindow(session.string(), 0, 0);
  EXPECT_FALSE(linked);
  // Removes the link only, not the client log behind it. The name must be free before mkfifo,
  // which fails on an existing one.
  fs::remove(session);
  ASSERT_EQ(mkfifo(session.c_str(), 0600), 0);
  EXPECT_EQ(FindClientLogFile()->path, root.string());
  // Nobody has the FIFO open for writing, so a plain blocking open would hang the test here
  // instead of failing.
  EXPECT_FALSE(ReadLogFileWindow(session.string(), 0, 0));
  fs::remove(session);
  fs::create_directory(session);
  EXPECT_EQ(FindClientLogFile()->path, root.string());
  fs::remove(session);

  // The session log wins even when it is the oldest.
  Write(session, "session\n");
  // 10 is older than the other stamps of 1000 to 3000, so only the precedence of the session log
  // can make it win.
  SetMtime(session, 10);
  EXPECT_EQ(FindClientLogFile()->path, session.string());
  auto tail = ReadClientLogTail(0);
  EXPECT_EQ(tail.content, "session\n");
  // A tail does not set full_reset even when it holds the whole file, unlike a first delta read,
  // which does.
  EXPECT_FALSE(tail.full_reset);
}

TEST_F(LogReaderTest, TailLimits) {
  const std::string text = LogLines(400 * 1024);
  Write(Logs() / kSessionLogName, text);
  for (const auto& [asked, kept] : std::vector<std::pair<int64_t, int64_t>>{
           {0, 65536}, {-5, 65536}, {1000, 1000}, {1 << 20, 262144}}) {
    SCOPED_TRACE(asked);
    auto r = GetClientLogTail(call_, asked);
    ASSERT_TRUE(r) << r.error().Text();
    // Strictly greater, because the window is trimmed to just after its first line feed. For 1000
    // bytes of the 409600 the untrimmed start would be 408600, so the offset must be at least
    // 408601, and the byte before it a line feed.
    EXPECT_GT(r->from_offset, static_cast<int64_t>(text.size()) - kept);
    EXPECT_EQ(text[r->from_offset - 1], '\n');
    EXPECT_EQ(r->content, text.substr(r->from_offset));
    EXPECT_FALSE(r->full_reset);
  }
}

TEST_F(LogReaderTest, FullReadsKeepTheLast16MiB) {
  const std::string text = LogLines(20 * 1024 * 1024);
  Write(Logs() / kSessionLogName, text);
  Write(DataDir() / "launcher.log", text);
  for (const char* name : {"GetClientLogFull", "GetLauncherLogFull"}) {
    SCOPED_TRACE(name);
    auto r = name == std::string("GetClientLogFull") ? GetClientLogFull(call_)
                                                     : GetLauncherLogFull(call_);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->size, static_cast<int64_t>(text.size()));
    // The cut is at the exact byte 20971520 - 16777216 = 4194304, with no trimming to a line
    // start. EXPECT_TRUE on the comparison keeps a failure from printing both 16 MiB texts.
    EXPECT_TRUE(r->content == std::string_view(text).substr(text.size() - 16777216));
    EXPECT_EQ(r->from_offset, 0);
    EXPECT_EQ(r->to_offset, 0);
    EXPECT_FALSE(r->full_reset);
  }
}

TEST_F(LogReaderTest, InvalidUtf8BecomesValidJsonWithByteOffsets) {
  // Ends with a four-byte sign cut short.
  const std::string bytes = "ok \xFF\xFE bad \xC3 cut\x00nul \xE2\x82\xAC\ntail \xF0\x9F\x98"s;
  Write(Logs() / kSessionLogName, bytes);
  auto r = Call("GetClientLogDelta", {"", 0, 0});
  ASSERT_TRUE(r) << r.error().Text();
  std::string text;
  ASSERT_NO_THROW(text = r->dump());  // the strict encoder refuses invalid UTF-8
  EXPECT_EQ(json::parse(text)["content"],
            "ok \uFFFD\uFFFD bad \uFFFD cut\0nul \u20AC\ntail \uFFFD"s);
  // The offset counts the 32 bytes of the file, while the repaired content has 38: three of the
  // bad bytes grow from one byte to three each, and the cut sign at the end trades three bytes for
  // three. Advancing by content length would skip log text.
  EXPECT_EQ((*r)["to_offset"], bytes.size());

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", "\uFFFD"},                            // cut short: one replacement
      {"\x80x", "\uFFFDx"},
  };
  // A failure prints `want`, not `in`, since dump() throws on invalid UTF-8.
  for (const auto& [in, want] : cases) EXPECT_EQ(ValidUtf8(in), want) << json(want).dump();
}

TEST_F(LogReaderTest, ConcurrentAppendsArriveOnceAndInOrder) {
  // The log view follows a log that the client is writing: chained deltas
  // give every byte once, in order, while the new bytes fit the window.
  const fs::path log = Write(Logs() / kSessionLogName, "");
  std::thread writer([&] {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    // Flushing each line lets the reader meet the file at many sizes. The whole log comes to
    // 528890 bytes, below kMaxWindowBytes, so even a reader that falls far behind never gets a
    // trimmed tail, and the loop bound of 100000 is sure to be reached.
    for (int i = 0; i < 20000; ++i) out << "line " << i << " of the live log\n" << std::flush;
  });
  std::string seen;
  std::string path;
  int64_t offset = 0;
  auto poll = [&] {
    auto r = GetClientLogDelta(call_, path, offset, kMaxWindowBytes);
    ASSERT_TRUE(r) << r.error().Text();
    // A gap or a repeat between two windows shows here at once, before the texts are compared.
    ASSERT_EQ(r->from_offset, offset);
    seen += r->content;
    path = r->path;
    offset = r->to_offset;
  };
  while (offset < 100000) poll();
  // The poll after the join picks up what was written since the last one; without it the
  // comparison would miss the end of the log.
  writer.join();
  poll();
  EXPECT_EQ(seen, testing::ReadFileText(log));
}

}  // namespace
}  // namespace morvi
