/*
 * Checks the loopback helpers on real sockets, and the socket table parser on a fixed text.
 * Connect builds a listener and both ends of one connection within a single thread, and the socket
 * tests read, write or inspect those ends. The server test instead lets LoopbackServer accept on
 * its own workers and checks that Stop ends and joins them all.
 */
#include "launch/loopback.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace morvi {
namespace {

bool CloseOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Keeps the listener and both ends open for as long as a test needs them.
struct Pair {
  LoopbackListener listener;
  UniqueFd client;
  UniqueFd server;
};

// One thread is enough: the kernel completes the connection in the listener's queue, so the client
// is connected before accept is called. EXPECT is used because ASSERT cannot leave a function that
// returns a value.
Pair Connect() {
  Pair p;
  auto listener = ListenLoopback();
  EXPECT_TRUE(listener.has_value());
  p.listener = std::move(*listener);
  auto client = ConnectLoopback(p.listener.port, std::chrono::seconds(2));
  EXPECT_TRUE(client.has_value());
  p.client = std::move(*client);
  auto server = AcceptConnection(p.listener.fd.get());
  EXPECT_TRUE(server.has_value());
  p.server = std::move(*server);
  return p;
}

TEST(LoopbackTest, EverySocketIsCloseOnExec) {
  Pair p = Connect();
  EXPECT_TRUE(CloseOnExec(p.listener.fd.get()));
  EXPECT_TRUE(CloseOnExec(p.client.get()));
  EXPECT_TRUE(CloseOnExec(p.server.get()));
  EXPECT_GT(p.listener.port, 0);
  // Seen from the client, the other end is the listener's address, so the port must match.
  EXPECT_EQ(PeerAddress(p.client.get()), "127.0.0.1:" + std::to_string(p.listener.port));
}

// This process owns both ends, so both lookups give the same uid. That the right one of the two
// rows is picked is shown by the table test below, where the uids differ.
TEST(LoopbackTest, PeerUidIsFoundForBothEnds) {
  Pair p = Connect();
  auto server_side = LoopbackPeerUid(p.server.get());
  ASSERT_TRUE(server_side.has_value()) << server_side.error().Text();
  EXPECT_EQ(*server_side, ::geteuid());
  auto client_side = LoopbackPeerUid(p.client.get());
  ASSERT_TRUE(client_side.has_value()) << client_side.error().Text();
  EXPECT_EQ(*client_side, ::geteuid());
}

TEST(LoopbackTest, FindsTheUidOfTheMatchingRow) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  "
      "0 111 1 0 100 0 0 10 0\n"
      "   1: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001  "
      "0 222 1 0 20 4 30 10 -1\n"
      "   2: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000  "
      "0 333 1 0 20 4 30 10 -1\n"
      "   3: 0100007F:AAAA 0100007F:1F90 01 00000000:00000000\n";
  struct Case {
    std::string local, remote;
    std::optional<uid_t> uid;
  };
  // Port 1F90 is 8080 and D431 is 54321. Rows 1 and 2 are the two ends of one connection with
  // different uids, so mixing up local and remote would give 1000 instead of 1001. Row 3 has only
  // five fields and must be passed over even though its addresses match.
  const std::vector<Case> cases = {
      {"0100007F:D431", "0100007F:1F90", 1001},         {"0100007F:1F90", "0100007F:D431", 1000},
      {"0100007f:d431", "0100007f:1f90", 1001},          // case of hex digits
      {"0100007F:1F90", "00000000:0000", 1000},          // the listening row
      {"0100007F:D432", "0100007F:1F90", std::nullopt},  // no such connection
      {"0100007F:AAAA", "0100007F:1F90", std::nullopt},  // truncated row
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindSocketUid(table, c.local, c.remote), c.uid) << c.local << " " << c.remote;
  }
}

TEST(LoopbackTest, LinesAreBoundedAndMustEnd) {
  struct Case {
    std::string name;
    std::string sent;  // then the writer closes
    size_t max_bytes;
    std::vector<std::string> lines;  // read before the error
    ErrorCode error;                 // the kind of the final error
  };
  const std::vector<Case> cases = {
      {"two lines in one write", "one\ntwo\n", 16, {"one", "two"}, ErrorCode::kClosed},
      {"line at the bound", "abc\n", 4, {"abc"}, ErrorCode::kClosed},
      {"line over the bound", "abcd\n", 4, {}, ErrorCode::kDecode},
      {"endless line", std::string(100000, 'x'), 4096, {}, ErrorCode::kDecode},
      {"unterminated line", "abc", 16, {}, ErrorCode::kClosed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p = Connect();
    // Everything is sent before the first read, so the longest case has to fit into the socket
    // buffers, or this call would block for good.
    ASSERT_TRUE(SendAll(p.client.get(), c.sent));
    // Data already sent is still delivered before the end of the stream. The reader therefore gets
    // its complete lines first and the closing error after them.
    p.client.reset();
    LineReader reader(p.server.get());
    for (const auto& want : c.lines) {
      auto got = reader.Next(c.max_bytes, std::nullopt);
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, want);
    }
    auto end = reader.Next(c.max_bytes, std::nullopt);
    ASSERT_FALSE(end.has_value());
    EXPECT_EQ(end.error().code(), c.error) << end.error().Text();
  }
}

// The client stays open and never finishes its line, so only the deadline can end the wait.
TEST(LoopbackTest, DeadlineEndsAWaitForALine) {
  Pair p = Connect();
  ASSERT_TRUE(SendAll(p.client.get(), "partial"));
  LineReader reader(p.server.get());
  auto got = reader.Next(64, LineReader::Clock::now() + std::chrono::milliseconds(50));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Has(ErrorCode::kTimedOut)) << got.error().Text();
}

TEST(LoopbackServerConcurrentTest, StopEndsBlockedConnectionsAndJoinsThem) {
  std::atomic<int> served{0};
  std::atomic<int> ended{0};
  auto server = LoopbackServer::Start("test server", [&](int fd, std::stop_token) {
    ++served;
    LineReader reader(fd);
    (void)reader.Next(64, std::nullopt);  // no deadline: only Stop frees it
    ++ended;
  });
  ASSERT_TRUE(server.has_value()) << server.error().Text();
  // Keeps the client ends open. If they closed, the blocked reads would end by themselves and the
  // test would no longer show that Stop frees them.
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 3; ++i) {
    auto c = ConnectLoopback((*server)->port(), std::chrono::seconds(2));
    ASSERT_TRUE(c.has_value());
    clients.push_back(std::move(*c));
  }
  std::atomic<bool> task_stopped{false};
  ASSERT_TRUE((*server)->Spawn("task", [&](std::stop_token stop) {
    // SleepFor gives false when the stop request cuts it short, so the flag becomes true only if
    // Stop reached the task.
    task_stopped = !Worker::SleepFor(stop, std::chrono::hours(1));
  }));
  // Waits up to about two seconds for all three connections to be in `serve`; stopping earlier
  // could miss some that were not yet accepted.
  for (int i = 0; i < 2000 && served.load() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(served.load(), 3);
  EXPECT_EQ(ended.load(), 0);

  const int port = (*server)->port();
  (*server)->Stop();
  // Each handler counts itself as its last step, so a lower number would mean that Stop did not
  // wait for it.
  EXPECT_EQ(ended.load(), 3) << "Stop returned before its connections ended";
  EXPECT_TRUE(task_stopped.load());
  EXPECT_EQ((*server)->Running(), 0u);
  EXPECT_FALSE(ConnectLoopback(port, std::chrono::milliseconds(200)).has_value())
      << "the listener still accepts after Stop";
}

}  // namespace
}  // namespace morvi
