#include "launch/bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "app/core/launcher_log.h"
#include "app/core/settings.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "launch/bridge_upload.h"
#include "launch/endpoints.h"
#include "launch/listeners.h"
#include "net/loopback.h"
#include "testing/bounded_wait.h"
#include "testing/files.h"
#include "testing/recording_shell.h"
#include "testing/temp_home.h"

namespace morvi {
namespace {

using nlohmann::json;
using testing::RecordingShell;

// A backend that records the bodies of client-log uploads and answers them
// with a chosen status; `during` runs inside each request.
class LogBackend {
 public:
  LogBackend() {
    server_.Post(endpoints::kBridgeClientLogs.path, [this](const httplib::Request& req,
                                                           httplib::Response& res) {
      std::function<void()> during;
      int status;
      {
        std::lock_guard lock(mu_);
        bodies_.push_back(json::parse(req.body));
        auth_ = req.get_header_value("Authorization");
        during = during_;
        status = status_;
      }
      cv_.notify_all();
      if (during) during();
      res.status = status;
      res.set_content(status == 200 ? "{}" : R"({"error":"down"})", "application/json");
    });
    server_.set_keep_alive_max_count(1);  // nothing lingers when the server stops
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LogBackend() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void Answer(int status, std::function<void()> during = nullptr) {
    std::lock_guard lock(mu_);
    status_ = status;
    during_ = std::move(during);
  }
  std::vector<json> bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  std::string auth() {
    std::lock_guard lock(mu_);
    return auth_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    bodies_.clear();
  }
  bool WaitForBodies(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return bodies_.size() >= n; });
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> bodies_;
  std::string auth_;
  int status_ = 200;
  std::function<void()> during_;
};

// Every test runs a bridge of its own, installed as the launcher's, with an
// upload ticker that does not tick while the test runs, and takes a launch
// token from it.
class BridgeTest : public testing::TempHomeTest {
 protected:
  static void SetUpTestSuite() {
    if (!shell_) shell_ = std::make_shared<RecordingShell>();
    backend_ = new LogBackend();
    as_backend_.emplace(api::BackendOptions{.base = backend_->base()});
  }
  static void TearDownTestSuite() {
    as_backend_.reset();
    delete backend_;
    backend_ = nullptr;
  }
  void SetUp() override {
    TempHomeTest::SetUp();
    backend_->Answer(200);
    backend_->Clear();
    Settings().Update([](StoredSettings& s) { s.token = "session-token"; });
    NewBridge();
  }
  void TearDown() override {
    bridge_.reset();  // joins its connection and upload workers
    backend_->Answer(200);
    Settings().Update([](StoredSettings& s) { s.token.clear(); });
    TempHomeTest::TearDown();
  }

  // Ends the bridge in use (which joins its workers) and starts a fresh one
  // with `hello_timeout`.
  void NewBridge(std::chrono::milliseconds hello_timeout = kBridgeHelloTimeout) {
    bridge_.reset();
    bridge_.emplace(ClientBridgeOptions{.hello_timeout = hello_timeout,
                                        .flush_interval = std::chrono::hours(24)});
    ASSERT_TRUE(StartClientBridge(shell_).has_value());
    launch_ = BridgeLaunchArgs();
    ASSERT_TRUE(launch_.up);
  }
  // Waits until no upload run is under way.
  void WaitForUploads() { (*bridge_)->WaitForUploads(); }

  struct Client {
    UniqueFd fd;
    LineReader reader{-1};
  };
  Client Connect() {
    auto fd = ConnectLoopback(launch_.port, std::chrono::seconds(2));
    EXPECT_TRUE(fd.has_value());
    Client c;
    c.fd = std::move(*fd);
    c.reader = LineReader(c.fd.get());
    return c;
  }
  static std::string Hello(const std::string& token, const std::string& session = "sess-1") {
    return json{{"type", "hello"}, {"token", token}, {"session_uuid", session}}.dump() + "\n";
  }
  // The reply line, or "" when the bridge closed the connection.
  static std::string Reply(Client& c) {
    auto line =
        c.reader.Next(kBridgeLineMaxBytes, LineReader::Clock::now() + std::chrono::seconds(10));
    return line ? *line : "";
  }
  static bool ClosedByBridge(Client& c) {
    auto line =
        c.reader.Next(kBridgeLineMaxBytes, LineReader::Clock::now() + std::chrono::seconds(10));
    return !line && !line.error().Has(ErrorCode::kTimedOut);
  }
  static std::string Refusal(const char* reason) {
    return BridgeMessageToJson({.type = kBridgeRefused, .reason = reason}).dump();
  }
  static void QueueN(size_t n, const std::string& prefix) {
    for (size_t i = 0; i < n; ++i)
      QueueBridgeLog({.type = "log", .msg = prefix + std::to_string(i)});
  }

  static std::shared_ptr<RecordingShell> shell_;
  static LogBackend* backend_;
  static inline std::optional<Scoped<api::BackendOptions>> as_backend_;
  std::optional<Scoped<ClientBridge>> bridge_;
  BridgeLaunch launch_;
};
std::shared_ptr<RecordingShell> BridgeTest::shell_;
LogBackend* BridgeTest::backend_ = nullptr;

TEST_F(BridgeTest, GoodHelloThenLogsReachTheInterfaceAndTheBackend) {
  const size_t connected = shell_->EventsNamed(kBridgeConnectedEvent).size();
  const size_t disconnected = shell_->EventsNamed(kBridgeDisconnectedEvent).size();
  const size_t logs = shell_->EventsNamed(kBridgeLogEvent).size();
  Client c = Connect();
  ASSERT_TRUE(SendAll(c.fd.get(), Hello(launch_.token, "sess-42")));
  EXPECT_EQ(Reply(c), R"({"type":"hello_ack"})");  // nobody signed in: no user id
  ASSERT_TRUE(shell_->WaitForEvents(kBridgeConnectedEvent, connected + 1));
  EXPECT_EQ(shell_->EventsNamed(kBridgeConnectedEvent).back().payload, (json{{"connected", true}}));
  EXPECT_EQ(CurrentBridgeSessionId(), "sess-42");

  std::string euro;
  for (int i = 0; i < 6667; ++i) euro += "\xE2\x82\xAC";  // 20001 bytes
  const std::vector<json> lines = {
      {{"type", "log"}, {"level", "warn"}, {"logger", "net"}, {"msg", "first"}, {"ts", "t1"}},
      {{"type", "log"}, {"msg", euro}, {"throwable", "boom"}},
      {{"type", "other"}, {"msg", "ignored"}},
  };
  std::string sent;
  for (const auto& l : lines) sent += l.dump() + "\n";
  sent += "not json\n\n";
  ASSERT_TRUE(SendAll(c.fd.get(), sent));
  ASSERT_TRUE(shell_->WaitForEvents(kBridgeLogEvent, logs + 2));
  c.fd.reset();  // the client goes away: one upload run
  ASSERT_TRUE(shell_->WaitForEvents(kBridgeDisconnectedEvent, disconnected + 1));
  WaitForUploads();

  auto events = shell_->EventsNamed(kBridgeLogEvent);
  EXPECT_EQ(events[logs].payload, lines[0]);
  EXPECT_EQ(events[logs + 1].payload["msg"], euro);  // the interface sees it whole
  EXPECT_EQ(shell_->EventsNamed(kBridgeLogEvent).size(), logs + 2);

  auto bodies = backend_->bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(backend_->auth(), "Bearer session-token");
  EXPECT_EQ(bodies[0]["session_uuid"], "sess-42");
  const auto& entries = bodies[0]["entries"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0],
            (json{{"level", "WARN"}, {"logger", "net"}, {"msg", "first"}, {"ts", "t1"}}));
  EXPECT_EQ(entries[1]["level"], "INFO");
  EXPECT_FALSE(entries[1].contains("logger"));
  EXPECT_EQ(entries[1]["msg"].get<std::string>(), euro.substr(0, 15999));  // whole characters
  EXPECT_FALSE(entries[1]["ts"].get<std::string>().empty());
  EXPECT_EQ(entries[1]["throwable"], "boom");
  EXPECT_EQ(QueuedBridgeLogs(), 0u);
}

TEST_F(BridgeTest, RefusalsCloseTheConnectionAndLeaveTheTokenValid) {
  struct Case {
    std::string name;
    std::string first_line;
    std::string reply;  // "" when the bridge closes without a word
  };
  const std::string other_token(64, 'a');
  const std::vector<Case> cases = {
      {"wrong token", Hello(other_token), Refusal(kBridgeReasonBadToken)},
      {"empty token", Hello(""), Refusal(kBridgeReasonBadToken)},
      {"token prefix", Hello(launch_.token.substr(0, 63)), Refusal(kBridgeReasonBadToken)},
      {"not json", "hello\n", Refusal(kBridgeReasonNoHello)},
      {"log before hello",
       R"({"type":"log","msg":"x"})"
       "\n",
       Refusal(kBridgeReasonNoHello)},
      {"token of wrong type",
       R"({"type":"hello","token":5})"
       "\n",
       Refusal(kBridgeReasonNoHello)},
      {"hello over 4 KiB", Hello(launch_.token, std::string(4100, 's')), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = Connect();
    ASSERT_TRUE(SendAll(client.fd.get(), c.first_line));
    if (!c.reply.empty()) {
      EXPECT_EQ(Reply(client), c.reply);
    }
    EXPECT_TRUE(ClosedByBridge(client));
  }
  Client good = Connect();
  ASSERT_TRUE(SendAll(good.fd.get(), Hello(launch_.token)));
  EXPECT_EQ(Reply(good), R"({"type":"hello_ack"})");
  // Spent: the same token does not open a second session.
  Client again = Connect();
  ASSERT_TRUE(SendAll(again.fd.get(), Hello(launch_.token)));
  EXPECT_EQ(Reply(again), Refusal(kBridgeReasonBadToken));
}

TEST_F(BridgeTest, AnOverlongLineIsDroppedAndTheSessionGoesOn) {
  const size_t disconnected = shell_->EventsNamed(kBridgeDisconnectedEvent).size();
  const size_t logs = shell_->EventsNamed(kBridgeLogEvent).size();
  Client c = Connect();
  ASSERT_TRUE(SendAll(c.fd.get(), Hello(launch_.token)));
  ASSERT_EQ(Reply(c), R"({"type":"hello_ack"})");
  const json before = {{"type", "log"}, {"msg", "before"}};
  const json after = {{"type", "log"}, {"msg", "after"}};
  // The dropped line is a record itself, one byte over the bound with its "\n".
  json huge = {{"type", "log"}, {"msg", ""}};
  huge["msg"] = std::string(kBridgeLineMaxBytes - huge.dump().size(), 'x');
  ASSERT_EQ(huge.dump().size() + 1, kBridgeLineMaxBytes + 1);
  ASSERT_TRUE(SendAll(c.fd.get(), before.dump() + "\n" + huge.dump() + "\n" + after.dump() + "\n"));
  ASSERT_TRUE(shell_->WaitForEvents(kBridgeLogEvent, logs + 2));
  auto events = shell_->EventsNamed(kBridgeLogEvent);
  EXPECT_EQ(events[logs].payload, before);
  EXPECT_EQ(events[logs + 1].payload, after);
  EXPECT_EQ(shell_->EventsNamed(kBridgeDisconnectedEvent).size(), disconnected);
  std::string log = testing::ReadFileText(LauncherLogPath());
  EXPECT_NE(
      log.find("bridge: dropped a line of the game client over 1048576 bytes (1048577 bytes)"),
      std::string::npos)
      << log;

  // A line exactly at the bound is a record like any other.
  json fits = {{"type", "log"}, {"msg", ""}};
  fits["msg"] = std::string(kBridgeLineMaxBytes - 1 - fits.dump().size(), 'y');
  ASSERT_TRUE(SendAll(c.fd.get(), fits.dump() + "\n"));
  ASSERT_TRUE(shell_->WaitForEvents(kBridgeLogEvent, logs + 3));
  EXPECT_EQ(shell_->EventsNamed(kBridgeLogEvent)[logs + 2].payload, fits);
}

TEST_F(BridgeTest, ConnectionOfAnotherUserOrAnUnknownOwnerGetsNoAnswer) {
  struct Case {
    std::string name;
    PeerUidLookup lookup;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"lookup fails", [](int) -> Result<uid_t> { return Fail("no answer"); }, ": no answer"},
      {"another user", [](int) -> Result<uid_t> { return ::geteuid() + 1; }, "of another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(LauncherLogPath());
    bridge_.reset();
    bridge_.emplace(
        ClientBridgeOptions{.flush_interval = std::chrono::hours(24), .peer_uid = c.lookup});
    ASSERT_TRUE(StartClientBridge(shell_).has_value());
    launch_ = BridgeLaunchArgs();
    Client thief = Connect();
    ASSERT_TRUE(SendAll(thief.fd.get(), Hello(launch_.token)));
    EXPECT_TRUE(ClosedByBridge(thief));  // not a word, not even a refusal
    EXPECT_EQ(CurrentBridgeSessionId(), "");
    std::string log = testing::ReadFileText(LauncherLogPath());
    EXPECT_NE(log.find("bridge: dropped 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find(launch_.token), std::string::npos);
  }
}

TEST_F(BridgeTest, AnotherUsersHelloWithTheRightTokenIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const std::string hello = Hello(launch_.token, "stolen-session");
  const int port = launch_.port;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only plain system calls here: the parent has threads.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    if (::write(fd, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size())) ::_exit(5);
    char buf[16];
    // Closed unread: an end of stream, or a reset for the unread hello.
    ssize_t got = ::read(fd, buf, sizeof buf);
    ::_exit(got > 0 ? 6 : 0);  // 6: the bridge answered
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(CurrentBridgeSessionId(), "stolen-session");
  // The token is still the real client's.
  Client real = Connect();
  ASSERT_TRUE(SendAll(real.fd.get(), Hello(launch_.token, "real-session")));
  EXPECT_EQ(Reply(real), R"({"type":"hello_ack"})");
  EXPECT_NE(testing::ReadFileText(LauncherLogPath()).find("of another user (uid 65534)"),
            std::string::npos);
}

TEST_F(BridgeTest, RefusedClientsAreLoggedOnceABurst) {
  for (int i = 0; i < 20; ++i) {
    Client c = Connect();
    ASSERT_TRUE(SendAll(c.fd.get(), Hello("wrong-token")));
    EXPECT_EQ(Reply(c), Refusal(kBridgeReasonBadToken));
  }
  std::string log = testing::ReadFileText(LauncherLogPath());
  size_t lines = 0;
  for (size_t at = log.find("bridge: "); at != std::string::npos; at = log.find("bridge: ", at + 1))
    ++lines;
  EXPECT_LE(lines, 1u) << log;  // an earlier test's burst may still be counting
}

TEST_F(BridgeTest, SilentClientIsDropped) {
  NewBridge(std::chrono::milliseconds(100));
  Client c = Connect();
  EXPECT_TRUE(ClosedByBridge(c));
}

TEST_F(BridgeTest, EndlessLineAfterHelloIsDropped) {
  Client c = Connect();
  ASSERT_TRUE(SendAll(c.fd.get(), Hello(launch_.token)));
  ASSERT_EQ(Reply(c), R"({"type":"hello_ack"})");
  // The bridge drops the connection once one line has run on past its
  // bound for dropped lines, long before the writer gives up.
  const std::string chunk(64 * 1024, 'x');
  size_t written = 0;
  while (written < 256 * 1024 * 1024 && SendAll(c.fd.get(), chunk)) written += chunk.size();
  EXPECT_LT(written, 256u * 1024 * 1024);
}

TEST_F(BridgeTest, EachLaunchGetsAFreshToken) {
  BridgeLaunch second = BridgeLaunchArgs();
  ASSERT_TRUE(second.up);
  EXPECT_EQ(second.port, launch_.port);
  EXPECT_NE(second.token, launch_.token);
  EXPECT_EQ(second.token.size(), 64u);
  EXPECT_EQ(second.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(BridgeCommandLineArgs(second),
            (std::vector<std::string>{"-Dmorvi.bridge.token=" + second.token,
                                      "-Dmorvi.bridge.port=" + std::to_string(second.port)}));
  EXPECT_TRUE(BridgeCommandLineArgs(BridgeLaunch{}).empty());
  EXPECT_TRUE(StartClientBridge(shell_).has_value());  // started again: harmless

  Client old = Connect();
  ASSERT_TRUE(SendAll(old.fd.get(), Hello(launch_.token)));
  EXPECT_EQ(Reply(old), Refusal(kBridgeReasonBadToken));
  Client fresh = Connect();
  ASSERT_TRUE(SendAll(fresh.fd.get(), Hello(second.token)));
  EXPECT_EQ(Reply(fresh), R"({"type":"hello_ack"})");
}

TEST_F(BridgeTest, ConcurrentHellosWithOneTokenAcceptExactlyOne) {
  for (int round = 0; round < 20; ++round) {
    BridgeLaunch launch = BridgeLaunchArgs();
    Client a = Connect();
    Client b = Connect();
    const std::string hello = Hello(launch.token);
    std::thread ta([&] { (void)SendAll(a.fd.get(), hello); });
    std::thread tb([&] { (void)SendAll(b.fd.get(), hello); });
    ta.join();
    tb.join();
    std::vector<std::string> replies = {Reply(a), Reply(b)};
    std::sort(replies.begin(), replies.end());
    EXPECT_EQ(replies, (std::vector<std::string>{R"({"type":"hello_ack"})",
                                                 Refusal(kBridgeReasonBadToken)}));
  }
}

TEST_F(BridgeTest, RecordsWaitForSignInAndTheQueueStaysBounded) {
  Settings().Update([](StoredSettings& s) { s.token.clear(); });
  SetBridgeSessionId("sess-1");
  QueueN(kBridgeQueueMaxRecords + 5, "r");
  WaitForUploads();
  EXPECT_TRUE(backend_->bodies().empty());
  EXPECT_EQ(QueuedBridgeLogs(), kBridgeQueueMaxRecords);  // the oldest five went

  Settings().Update([](StoredSettings& s) { s.token = "session-token"; });
  FlushBridgeLogs();
  auto bodies = backend_->bodies();
  ASSERT_EQ(bodies.size(), 1u);
  ASSERT_EQ(bodies[0]["entries"].size(), kBridgeQueueMaxRecords);
  EXPECT_EQ(bodies[0]["entries"][0]["msg"], "r5");
  EXPECT_EQ(QueuedBridgeLogs(), 0u);
}

// Which records go is the record bound's test; this one shows the byte
// bound holds on its own.
TEST_F(BridgeTest, QueueStaysWithinItsByteBound) {
  Settings().Update([](StoredSettings& s) { s.token.clear(); });
  SetBridgeSessionId("sess-1");
  // Far fewer records than the record bound, but 300 x 64 KiB is more than
  // the byte bound holds.
  const std::string trace(64 * 1024, 't');
  for (int i = 0; i < 300; ++i)
    QueueBridgeLog({.type = "log", .msg = "big" + std::to_string(i), .throwable = trace});
  WaitForUploads();
  size_t fits = kBridgeQueueMaxBytes / (trace.size() + std::string("big100").size());
  ASSERT_LT(fits, 300u);
  EXPECT_EQ(QueuedBridgeLogs(), fits);
}

TEST_F(BridgeTest, HundredthRecordStartsAnUpload) {
  SetBridgeSessionId("sess-1");
  QueueN(kBridgeFlushThreshold - 1, "r");
  WaitForUploads();
  EXPECT_TRUE(backend_->bodies().empty());
  QueueN(1, "last");
  WaitForUploads();
  auto bodies = backend_->bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["entries"].size(), kBridgeFlushThreshold);
}

TEST_F(BridgeTest, FailedUploadPutsRecordsBackOnlyBelowTheBound) {
  struct Case {
    size_t queued, arriving, left;
    std::string first;  // the first record left
  };
  const std::vector<Case> cases = {
      {600, 300, 900, "old0"},  // put back in front of the new ones
      {600, 500, 500, "new0"},  // 1100 would be too many: the 600 go
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arriving);
    NewBridge();
    backend_->Clear();
    SetBridgeSessionId("sess-1");
    Settings().Update([](StoredSettings& s) { s.token.clear(); });
    QueueN(c.queued, "old");
    WaitForUploads();
    Settings().Update([](StoredSettings& s) { s.token = "session-token"; });
    backend_->Answer(503, [&] { QueueN(c.arriving, "new"); });
    FlushBridgeLogs();
    EXPECT_EQ(QueuedBridgeLogs(), c.left);

    backend_->Answer(200);
    FlushBridgeLogs();
    auto bodies = backend_->bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1]["entries"].size(), c.left);
    EXPECT_EQ(bodies[1]["entries"][0]["msg"], c.first);
  }
}

TEST_F(BridgeTest, ConcurrentTriggersDuringAnUploadAreAbsorbed) {
  SetBridgeSessionId("sess-1");
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  backend_->Answer(200, [&] {
    std::unique_lock lock(mu);
    cv.wait_for(lock, testing::kWaitBound, [&] { return release; });
  });
  QueueN(kBridgeFlushThreshold, "a");  // starts a run, held in the backend
  ASSERT_TRUE(backend_->WaitForBodies(1));
  QueueN(150, "b");  // every one of these is over the threshold
  FlushBridgeLogs();
  StartBridgeFlush(false);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  WaitForUploads();
  EXPECT_EQ(backend_->bodies().size(), 1u);
  EXPECT_EQ(QueuedBridgeLogs(), 150u);
}

TEST_F(BridgeTest, AfterAFailedUploadOnlyTheTickerOrADisconnectRetries) {
  SetBridgeSessionId("sess-1");
  backend_->Answer(503);
  QueueN(kBridgeFlushThreshold, "a");
  WaitForUploads();
  ASSERT_EQ(backend_->bodies().size(), 1u);
  QueueN(5, "b");  // over the threshold, but the backend just failed
  WaitForUploads();
  EXPECT_EQ(backend_->bodies().size(), 1u);

  backend_->Answer(200);
  FlushBridgeLogs();  // the ticker's run
  auto bodies = backend_->bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["entries"].size(), kBridgeFlushThreshold + 5);
  QueueN(kBridgeFlushThreshold, "c");  // threshold runs work again
  WaitForUploads();
  EXPECT_EQ(backend_->bodies().size(), 3u);
}

}  // namespace
}  // namespace morvi
