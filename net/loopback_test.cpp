/*
 * Runs the loopback sockets, line reader, refusal log and server against real connections inside
 * one process. Connect builds a connected pair for the tests of single calls, while ServeLoop
 * wraps a LoopbackServer whose handlers park on a condition variable until released, so a test
 * decides how many connections are being served at a given moment. Outcome turns what a client
 * reads into a word that can be compared. The burst and refusal tests read the launcher log back
 * from disk, and the last tests make thread creation fail.
 */
#include "net/loopback.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/launcher_log.h"
#include "app/core/thread_util.h"
#include "testing/files.h"
#include "testing/without_threads.h"

namespace morvi {
namespace {

bool CloseOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Both ends belong to this process, which is why the owner lookups below can be compared with the
// process's own effective uid.
struct Pair {
  LoopbackListener listener;
  UniqueFd client;
  UniqueFd server;
};

// One thread can do all three steps in this order because the kernel completes the handshake in
// the listener's queue: ConnectLoopback returns before AcceptConnection is called.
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
  EXPECT_EQ(PeerAddress(p.client.get()), "127.0.0.1:" + std::to_string(p.listener.port));
}

// Asking about the server's socket yields the client's owner and the other way round, so the
// lookup is tried in both directions.
TEST(LoopbackTest, PeerUidIsFoundForBothEnds) {
  Pair p = Connect();
  auto server_side = LoopbackPeerUid(p.server.get());
  ASSERT_TRUE(server_side.has_value()) << server_side.error().Text();
  EXPECT_EQ(*server_side, ::geteuid());
  auto client_side = LoopbackPeerUid(p.client.get());
  ASSERT_TRUE(client_side.has_value()) << client_side.error().Text();
  EXPECT_EQ(*client_side, ::geteuid());

  // Both ways of the lookup find the same owner; the kernel query is the one
  // used here, so it must not be refused.
  bool refused = true;
  // The flag goes in as true, so finding it false afterwards shows that the lookup itself cleared
  // it.
  auto by_kernel = PeerUidFromSockDiag(p.server.get(), &refused);
  ASSERT_TRUE(by_kernel.has_value()) << by_kernel.error().Text();
  EXPECT_FALSE(refused);
  EXPECT_EQ(*by_kernel, ::geteuid());
  auto by_table = PeerUidFromTcpTable(p.server.get());
  ASSERT_TRUE(by_table.has_value()) << by_table.error().Text();
  EXPECT_EQ(*by_table, ::geteuid());
}

TEST(LoopbackTest, PeerThatIsNoLongerConnectedHasNoOwner) {
  Pair p = Connect();
  // Both ends close; the server's socket still names the old peer.
  UniqueFd server = std::move(p.server);
  p.client.reset();
  ::shutdown(server.get(), SHUT_RDWR);
  // Gives the kernel time to carry both closes through before the lookups run.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  bool refused = false;
  auto by_kernel = PeerUidFromSockDiag(server.get(), &refused);
  // The streamed value is evaluated only when the expectation fails, which is exactly when there
  // is a value to read.
  EXPECT_FALSE(by_kernel.has_value()) << *by_kernel;
  EXPECT_FALSE(refused);
  EXPECT_FALSE(PeerUidFromTcpTable(server.get()).has_value());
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
      "   3: 0100007F:AAAA 0100007F:1F90 01 00000000:00000000\n"
      "   4: 0100007F:BBBB 0100007F:1F90 06 00000000:00000000 00:00000000 00000000     0  "
      "0 0 1 0 20 4 30 10 -1\n";
  struct Case {
    std::string local, remote;
    std::optional<uid_t> uid;
  };
  const std::vector<Case> cases = {
      {"0100007F:D431", "0100007F:1F90", 1001},         {"0100007F:1F90", "0100007F:D431", 1000},
      {"0100007f:d431", "0100007f:1f90", 1001},          // case of hex digits
      {"0100007F:1F90", "00000000:0000", std::nullopt},  // a listener is no peer
      {"0100007F:BBBB", "0100007F:1F90", std::nullopt},  // nor a time-wait socket
      {"0100007F:D432", "0100007F:1F90", std::nullopt},  // no such connection
      {"0100007F:AAAA", "0100007F:1F90", std::nullopt},  // truncated row
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindSocketUid(table, c.local, c.remote), c.uid) << c.local << " " << c.remote;
  }
}

// The bound includes the "\n": "abc\n" is 4 bytes and passes a bound of 4, "abcd\n" is 5 and
// fails. The final error also tells endings apart: kClosed when the stream ends between lines,
// kOther when it ends with "abc" still unterminated, and kIo when a line is too long.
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
      {"line over the bound", "abcd\n", 4, {}, ErrorCode::kIo},
      {"endless line", std::string(100000, 'x'), 4096, {}, ErrorCode::kIo},
      {"unterminated line", "abc", 16, {}, ErrorCode::kOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p = Connect();
    // Nobody reads until the whole text is sent, so even the 100000-byte case has to fit in the
    // socket buffers.
    ASSERT_TRUE(SendAll(p.client.get(), c.sent));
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

// The client stays open and never sends a "\n", so neither a full line nor an end of stream can
// finish the read before the deadline does.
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
  auto server =
      LoopbackServer::Start({"test server"}, [&](const AcceptedConnection& c, std::stop_token) {
        ++served;
        LineReader reader(c.fd);
        (void)reader.Next(64, std::nullopt);  // no deadline: only Stop frees it
        ++ended;
      });
  ASSERT_TRUE(server.has_value()) << server.error().Text();
  // Keeps the clients open through Stop; a closed client would end its handler's read early and
  // the check that none has ended would fail.
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 3; ++i) {
    auto c = ConnectLoopback((*server)->port(), std::chrono::seconds(2));
    ASSERT_TRUE(c.has_value());
    clients.push_back(std::move(*c));
  }
  std::atomic<bool> task_stopped{false};
  ASSERT_TRUE((*server)->Spawn("task", [&](std::stop_token stop) {
    // The hour is far longer than the test, so a false result from SleepFor means the stop request
    // cut the sleep short.
    task_stopped = !Worker::SleepFor(stop, std::chrono::hours(1));
  }));
  // Waits about two seconds or more for all three handlers to start. Stopping earlier could catch
  // a connection still in the queue, and the count of ended handlers would then fall short of 3.
  for (int i = 0; i < 2000 && served.load() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(served.load(), 3);
  EXPECT_EQ(ended.load(), 0);

  const int port = (*server)->port();
  (*server)->Stop();
  EXPECT_EQ(ended.load(), 3) << "Stop returned before its connections ended";
  EXPECT_TRUE(task_stopped.load());
  EXPECT_EQ((*server)->Running(), 0u);
  EXPECT_FALSE(ConnectLoopback(port, std::chrono::milliseconds(200)).has_value())
      << "the listener still accepts after Stop";
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
size_t CountIn(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(BurstLogTest, WritesTheFirstLineOfABurstAndCountsTheRest) {
  // The counts below cover the whole log, so lines left by earlier tests have to go first.
  std::filesystem::remove(LauncherLogPath());
  BurstLog log(std::chrono::milliseconds(300));
  for (int i = 0; i < 50; ++i) log.Note("burst line " + std::to_string(i));
  EXPECT_EQ(CountIn(testing::ReadFileText(LauncherLogPath()), "burst line"), 1u);
  EXPECT_EQ(log.Suppressed(), 49u);
  // Outlasts the 300 ms interval, so the next Note is written and carries the 49 lines counted
  // since the first of the 50.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  log.Note("burst line after");
  std::string text = testing::ReadFileText(LauncherLogPath());
  EXPECT_EQ(CountIn(text, "burst line"), 2u);
  EXPECT_NE(text.find("burst line after (49 more like it"), std::string::npos) << text;
  EXPECT_EQ(log.Suppressed(), 0u);
}

// An accept loop on its own listener whose handlers wait until released.
class ServeLoop {
 public:
  explicit ServeLoop(size_t cap) {
    // The hour-long interval keeps all refusals of a test within one burst, which makes the
    // suppressed count exact.
    auto server = LoopbackServer::Start(
        {"test listener", cap, std::make_shared<BurstLog>(std::chrono::hours(1))},
        [this](const AcceptedConnection& conn, std::stop_token) {
          std::unique_lock lock(mu_);
          ++serving_;
          changed_.notify_all();
          // Waiting gives up the mutex, so several handlers can be parked here together. After the
          // wake-up each one lowers the count and sends while holding the mutex, so a WaitServing
          // that sees the lower count returns only after that handler's send.
          changed_.wait(lock, [this] { return released_; });
          --serving_;
          changed_.notify_all();
          (void)SendAll(conn.fd, "served\n");
        });
    EXPECT_TRUE(server.has_value());
    server_ = std::move(*server);
  }
  ~ServeLoop() {
    // Must come before Stop: the parked handlers watch only released_, neither the stop token nor
    // their socket, and Stop would wait forever to join them.
    Release();
    server_->Stop();
  }
  UniqueFd Open() { return std::move(*ConnectLoopback(server_->port(), std::chrono::seconds(2))); }
  // Waits for exactly n handlers inside the wait, and answers false if that does not happen within
  // five seconds.
  bool WaitServing(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return serving_ == n; });
  }
  // The release is permanent: handlers that start later pass straight through and answer at once.
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  BurstLog& refusals() { return server_->refusals(); }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int serving_ = 0;
  bool released_ = false;
  std::unique_ptr<LoopbackServer> server_;  // stopped first: its workers use the above
};

// What the peer reads: "served", or the error that ended the read.
std::string Outcome(int fd) {
  LineReader reader(fd);
  auto line = reader.Next(64, LineReader::Clock::now() + std::chrono::seconds(5));
  if (line) return *line;
  return line.error().Has(ErrorCode::kClosed) ? "closed" : line.error().Text();
}

TEST(ServeConnectionsTest, ConnectionsBeyondTheCapAreClosedAtOnceAndLoggedOnce) {
  std::filesystem::remove(LauncherLogPath());
  ServeLoop loop(2);
  UniqueFd a = loop.Open(), b = loop.Open();
  // Both places must be taken before the extra clients connect, or one of those could be served in
  // place of a or b.
  ASSERT_TRUE(loop.WaitServing(2));
  std::vector<UniqueFd> extra;
  for (int i = 0; i < 20; ++i) extra.push_back(loop.Open());
  for (auto& fd : extra) EXPECT_EQ(Outcome(fd.get()), "closed");
  std::string log = testing::ReadFileText(LauncherLogPath());
  EXPECT_EQ(CountIn(log, "test listener: dropped a connection"), 1u) << log;
  EXPECT_NE(log.find("too many connections"), std::string::npos);
  // Of 20 refusals the first is written and the other 19 are only counted.
  EXPECT_EQ(loop.refusals().Suppressed(), 19u);

  loop.Release();
  EXPECT_EQ(Outcome(a.get()), "served");
  EXPECT_EQ(Outcome(b.get()), "served");
  // Finished connections free their places.
  ASSERT_TRUE(loop.WaitServing(0));
  UniqueFd c = loop.Open();
  EXPECT_EQ(Outcome(c.get()), "served");
}

TEST(ServeConnectionsTest, AConnectionWithoutAThreadEndsAloneAndTheLoopGoesOn) {
  ServeLoop loop(4);
  // With handlers released beforehand and the cap at 4, a "closed" outcome can come neither from a
  // parked handler nor from a full server, which leaves the failed thread start.
  loop.Release();
  testing::WithoutThreads([&] {
    UniqueFd refused = loop.Open();
    EXPECT_EQ(Outcome(refused.get()), "closed");
  });
  UniqueFd served = loop.Open();
  EXPECT_EQ(Outcome(served.get()), "served");
  EXPECT_NE(testing::ReadFileText(LauncherLogPath()).find("could not start a thread"),
            std::string::npos);
}

TEST(ThreadStartTest, AFailedStartIsAnErrorNotAnAbort) {
  bool ran = false;
  auto joined = testing::WithoutThreads([&ran] { return StartThread([&ran] { ran = true; }); });
  auto jthread = testing::WithoutThreads(
      [&ran] { return StartJThread([&ran](std::stop_token) { ran = true; }); });
  EXPECT_FALSE(joined.has_value());
  EXPECT_FALSE(jthread.has_value());
  EXPECT_FALSE(ran);
  auto works = StartThread([&ran] { ran = true; });
  ASSERT_TRUE(works.has_value());
  // The join orders the thread's write to ran before the read below.
  works->join();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace morvi
