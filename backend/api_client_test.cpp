#include "backend/api_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/instance.h"
#include "app/core/launcher_log.h"
#include "app/core/settings.h"
#include "backend/request_hooks.h"
#include "backend/transport.h"
#include "testing/fake_backend.h"
#include "testing/recording_shell.h"

namespace morvi::api {
namespace {

using morvi::testing::FakeBackend;
using morvi::testing::RecordedRequest;
using morvi::testing::RecordingShell;
using morvi::testing::Reply;
using namespace std::chrono_literals;

void SetIdentity(const std::string& device_hash, const std::string& install_uuid) {
  Settings().Update([&](StoredSettings& s) {
    s.device_hash = device_hash;
    s.install_uuid = install_uuid;
  });
}

// Endpoints of the tests: the table's usual limits, no session token.
constexpr Endpoint Get(const char* path) { return {Method::kGet, path, 10s, kMiB, false}; }
constexpr Endpoint Post(const char* path) { return {Method::kPost, path, 15s, kMiB, false}; }
// A byte read of the usual limits.
constexpr Endpoint Bytes(const char* path) {
  return {Method::kGet, path, kBytesTimeout, kBytesLimit, false};
}

// A reply record whose "n" must be a number.
struct LoginShape {
  int n = 0;
};
void from_json(const json& j, LoginShape& r) { ReadField(j, "n", r.n); }

class ApiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.UseAsBackend();
    SetCurrentShell(shell_);
    SetRequestHooks(LauncherRequestHooks());
    notice_.emplace();
    SetIdentity("", "");
  }
  void TearDown() override { SetCurrentShell(nullptr); }

  size_t AuthEvents() const { return shell_->EventsNamed("auth:required").size(); }

  // What the launcher log gained since the last look.
  std::string NewLogLines() {
    std::string all = ReadLog();
    std::string fresh = all.size() >= log_seen_ ? all.substr(log_seen_) : all;
    log_seen_ = all.size();
    return fresh;
  }
  static std::string ReadLog() {
    std::ifstream in(LauncherLogPath());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  size_t log_seen_ = ReadLog().size();

  FakeBackend backend_;
  std::shared_ptr<RecordingShell> shell_ = std::make_shared<RecordingShell>();
  // A fresh memory of rejected tokens.
  std::optional<Scoped<AuthRequiredNotice>> notice_;
};

TEST_F(ApiClientTest, FailingRepliesMapToTheTextsTheUserSees) {
  struct Case {
    const char* name;
    Reply reply;
    std::string token;
    std::string want;
    size_t events;
    ErrorCode code;
    std::string backend_code;
    size_t limit = kMiB;
  };
  const auto kHttp = ErrorCode::kHttp;
  const auto kUnauthorized = ErrorCode::kUnauthorized;
  std::vector<Case> cases = {
      {"error member", testing::JsonReply({{"error", "Name taken"}}, 422), "", "Name taken", 0,
       kHttp, "Name taken"},
      {"message when error is empty",
       testing::JsonReply({{"error", ""}, {"message", "Too short"}}, 422), "", "Too short", 0,
       kHttp, ""},
      {"error that is not a text", testing::JsonReply({{"error", 17}}, 422), "", "HTTP 422", 0,
       kHttp, ""},
      {"message that is not a text", testing::JsonReply({{"message", {{"a", 1}}}}, 400), "",
       "HTTP 400", 0, kHttp, ""},
      {"HTML page", testing::HtmlPage(500), "", "HTTP 500", 0, kHttp, ""},
      {"401 without a token", testing::JsonReply({{"error", "Wrong password"}}, 401), "",
       "Wrong password", 0, kUnauthorized, "Wrong password"},
      {"401 with a token", testing::JsonReply({{"error", "Wrong password"}}, 401), "tok",
       kSessionExpiredText, 1, kUnauthorized, ""},
      {"403 with a token", testing::JsonReply({{"error", "banned"}}, 403), "tok", "banned", 0,
       kUnauthorized, "banned"},
      {"body over the limit", testing::JsonOfSize(64, 500), "",
       "HTTP 500 (reply could not be read): response body exceeds 16 bytes", 0, kHttp, "", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notice_.emplace();
    size_t before = AuthEvents();
    backend_.On("GET", "/fail", c.reply);
    auto st = CallWithToken<json>(c.token, {Method::kGet, "/fail", 10s, c.limit, false});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.want);
    EXPECT_EQ(st.error().code(), c.code);
    EXPECT_EQ(st.error().http_status(), c.reply.status);
    EXPECT_EQ(st.error().backend_code(), c.backend_code);
    EXPECT_EQ(AuthEvents() - before, c.events);
  }
}

TEST_F(ApiClientTest, CallSendsWhatTheEndpointRecordSays) {
  static constexpr Endpoint kWithToken{Method::kPost, "/with-token/{id}", 2s, kMiB, true};
  static constexpr Endpoint kWithoutToken{Method::kGet, "/without-token", 2s, kMiB, false};
  static constexpr Endpoint kTiny{Method::kGet, "/tiny", 2s, 8, false};
  static constexpr Endpoint kSlow{Method::kGet, "/slow", 300ms, kMiB, false};
  Settings().Update([](StoredSettings& s) { s.token = "session-tok"; });
  backend_.On(kWithToken, testing::JsonReply({{"n", 7}, {"label", "seven"}}));
  backend_.On(kWithoutToken, testing::JsonReply({{"n", "not a number"}}));
  backend_.On(kTiny, testing::JsonOfSize(64, 200));
  Reply slow = testing::JsonReply({{"n", 1}});
  slow.delay = 5s;
  backend_.On(kSlow, slow);

  auto got = CallWithToken<json>("explicit", kWithToken, {{"a", 1}}, {{"id", "x"}});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, json({{"n", 7}, {"label", "seven"}}));
  auto sent = backend_.LastRequest();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/with-token/x");
  EXPECT_EQ(sent.Header("Authorization"), "Bearer explicit");
  EXPECT_EQ(sent.Json(), json({{"a", 1}}));

  // The session token goes only where the record says.
  ASSERT_TRUE(Call<void>(kWithToken, json::object(), {{"id", "z"}}));
  EXPECT_EQ(backend_.LastRequest().Header("Authorization"), "Bearer session-tok");
  auto wrong = Call<json>(kWithoutToken);
  ASSERT_TRUE(wrong);
  EXPECT_FALSE(backend_.LastRequest().HasHeader("Authorization"));
  EXPECT_EQ(backend_.LastRequest().body, "");

  // A reply of the wrong shape, over the record's limit, or past its time.
  auto bad = Call<LoginShape>(kWithoutToken);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Has(ErrorCode::kDecode));
  EXPECT_EQ(bad.error().Text(), kUnreadableReplyText);
  // The decoder's text and the request go to the log.
  EXPECT_NE(NewLogLines().find("GET " + BackendUrl("/without-token") + ": field \"n\""),
            std::string::npos);
  EXPECT_FALSE(Call<json>(kTiny));
  auto late = Call<json>(kSlow);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Has(ErrorCode::kTimedOut)) << late.error().Text();
  Settings().Update([](StoredSettings& s) { s.token.clear(); });
}

TEST_F(ApiClientTest, Concurrent401sWithOneTokenNotifyOnce) {
  backend_.On("GET", "/me", testing::JsonReply({{"error", "expired"}}, 401));
  std::vector<std::thread> threads;
  std::vector<std::string> texts(20);
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] {
      auto st = CallWithToken<json>("token-A", Get("/me"));
      texts[i] = st ? "ok" : st.error().Text();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& t : texts) EXPECT_EQ(t, kSessionExpiredText);
  EXPECT_EQ(AuthEvents(), 1U);

  // A, B, A: each change of token notifies again.
  notice_.emplace();
  size_t before = AuthEvents();
  for (const char* token : {"A", "B", "A"}) {
    EXPECT_FALSE(CallWithToken<json>(token, Get("/me")));
  }
  EXPECT_EQ(AuthEvents() - before, 3U);
}

TEST_F(ApiClientTest, SizeLimitsHoldAtExactlyTheLimit) {
  struct Case {
    const char* name;
    Reply reply;
    bool bytes;  // GetBytes rather than a JSON call
    bool ok;
  };
  Reply chunked_over = testing::JsonOfSize(kMiB + 1);
  chunked_over.chunked = true;
  Reply chunked_at = testing::JsonOfSize(kMiB);
  chunked_at.chunked = true;
  std::vector<Case> cases = {
      {"JSON at the limit", testing::JsonOfSize(kMiB), false, true},
      {"JSON one byte over", testing::JsonOfSize(kMiB + 1), false, false},
      {"chunked JSON at the limit", chunked_at, false, true},
      {"chunked JSON one byte over", chunked_over, false, false},
      {"bytes at the limit", testing::BytesOfSize(kBytesLimit), true, true},
      {"bytes one byte over", testing::BytesOfSize(kBytesLimit + 1), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.On("GET", "/big", c.reply);
    std::string limit_text;
    if (c.bytes) {
      auto r = GetBytes(Bytes("/big"));
      ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().Text());
      if (r) {
        EXPECT_EQ(*r, c.reply.body);
      }
      if (!r) limit_text = r.error().Text();
    } else {
      auto st = CallWithToken<json>("", Get("/big"));
      ASSERT_EQ(st.has_value(), c.ok) << (st ? "" : st.error().Text());
      if (st) {
        EXPECT_EQ(st->get<std::string>().size(), kMiB - 2);
      }
      if (!st) limit_text = st.error().Text();
    }
    if (!c.ok) {
      EXPECT_EQ(limit_text, http::BodyTooLargeError(c.bytes ? kBytesLimit : kMiB).Text());
    }
  }
}

TEST_F(ApiClientTest, EndpointsFillTheirPathAndQueryOrSendNothing) {
  static constexpr Endpoint kItem{Method::kPost, "/items/{id}/frames/{frame}", 2s, kMiB, true};
  static constexpr Endpoint kRaw{Method::kGet, "/raw/{id}", 2s, 16, true};
  backend_.On(kItem, testing::JsonReply({{"ok", true}}));
  backend_.On(kRaw, Reply{.body = "bytes", .content_type = "application/octet-stream"});
  Settings().Update([](StoredSettings& s) { s.token = "session-tok"; });

  ASSERT_TRUE(Call<void>(kItem, {{"a", 1}}, {{"id", "a/b c"}, {"frame", 7}},
                         Query().Set("per", 50).SetIfNotEmpty("search", "").Set("page", 2)));
  auto sent = backend_.LastRequest();
  EXPECT_EQ(sent.raw_path, "/items/a%2Fb%20c/frames/7");
  EXPECT_EQ(sent.query, "page=2&per=50");
  EXPECT_EQ(sent.Param("id"), "a/b c");

  // The byte read follows its record: its token and its limit.
  auto bytes = GetBytes(kRaw, {{"id", 1}}, Query().Set("mode", "both"));
  ASSERT_TRUE(bytes) << bytes.error().Text();
  EXPECT_EQ(*bytes, "bytes");
  EXPECT_EQ(backend_.LastRequest().Header("Authorization"), "Bearer session-tok");
  EXPECT_EQ(backend_.LastRequest().query, "mode=both");
  backend_.On(kRaw, testing::BytesOfSize(17));
  EXPECT_FALSE(GetBytes(kRaw, {{"id", 1}}));

  // A path that would name another one goes nowhere.
  const size_t before = backend_.RequestCount();
  for (const char* bad : {".", "..", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Call<void>(kItem, json::object(), {{"id", bad}, {"frame", 1}}));
    EXPECT_FALSE(GetBytes(kRaw, {{"id", bad}}));
    EXPECT_FALSE(CallFormWithToken("t", kItem, {{"f", "x"}}, {{"id", bad}, {"frame", 1}}));
  }
  EXPECT_FALSE(Call<void>(kItem, json::object(), {{"id", "1"}}));
  EXPECT_EQ(backend_.RequestCount(), before);
  Settings().Update([](StoredSettings& s) { s.token.clear(); });
}

// Collects a streamed body, refusing more than `limit` bytes.
class StringSink : public http::BodySink {
 public:
  explicit StringSink(int64_t limit) : limit_(limit) {}
  int64_t OnHead(const http::ReplyHead&) override {
    ++heads;
    return limit_;
  }
  Status OnData(std::string_view piece) override {
    body += piece;
    return {};
  }
  int heads = 0;
  std::string body;

 private:
  int64_t limit_;
};

TEST_F(ApiClientTest, DownloadsStreamSuccessOnlyIntoTheSink) {
  static constexpr Endpoint kFile{Method::kGet, "/files/{name}", 2s, kMiB, false};
  Reply file = testing::BytesOfSize(300000);
  file.chunked = true;
  backend_.On(kFile, file);
  StringSink sink(1 << 20);
  auto head = DownloadWithToken("tok", kFile, {{"name", "a.zip"}}, Query().Set("v", 2), sink);
  ASSERT_TRUE(head) << head.error().Text();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(sink.body, file.body);
  EXPECT_EQ(backend_.LastRequest().Header("Authorization"), "Bearer tok");
  EXPECT_EQ(backend_.LastRequest().query, "v=2");

  // The sink's own limit holds.
  StringSink small(1000);
  auto over = DownloadWithToken("", kFile, {{"name", "a.zip"}}, {}, small);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), http::BodyTooLargeError(1000).Text());

  // An error reply is mapped as every call's is and never reaches the sink.
  backend_.On(kFile, testing::JsonReply({{"error", "no_such_file"}}, 404));
  StringSink refused(1 << 20);
  auto missing = DownloadWithToken("", kFile, {{"name", "a.zip"}}, {}, refused);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().backend_code(), "no_such_file");
  EXPECT_EQ(missing.error().http_status(), 404);
  EXPECT_EQ(refused.heads, 0);
  EXPECT_EQ(refused.body, "");

  // A cancelled download ends as cancelled, not as unreachable.
  Reply stall = testing::BytesOfSize(1000);
  stall.stall = 5s;
  backend_.On(kFile, stall);
  StringSink stalled(1 << 20);
  auto cancelled =
      DownloadWithToken("", kFile, {{"name", "a.zip"}}, {}, stalled, [] { return true; });
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Has(ErrorCode::kCancelled)) << cancelled.error().Text();

  StringSink nowhere(1 << 20);
  EXPECT_FALSE(DownloadWithToken("", kFile, {{"name", ".."}}, {}, nowhere));
}

TEST_F(ApiClientTest, GetBytesReadsErrorBodiesUnderTheirOwnLimit) {
  Reply page = testing::JsonReply({{"error", "No such image"}}, 404);
  backend_.On("GET", "/img", page);
  auto r = GetBytes(Bytes("/img"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "No such image");

  backend_.On("GET", "/img", testing::BytesOfSize(kErrorBodyLimit + 1, 500));
  r = GetBytes(Bytes("/img"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "HTTP 500 (reply could not be read)");
  EXPECT_EQ(r.error().http_status(), 500);
}

TEST_F(ApiClientTest, EmptyRepliesAreSuccessOnlyWithoutAResultRecord) {
  backend_.On("POST", "/x", testing::EmptyReply(204));
  backend_.On("GET", "/x", testing::EmptyReply(204));
  EXPECT_TRUE(CallWithToken<void>("t", Post("/x"), json::object()));
  EXPECT_FALSE(CallWithToken<json>("t", Post("/x"), json::object()));
  EXPECT_FALSE(CallWithToken<json>("t", Get("/x")));
  EXPECT_EQ(AuthEvents(), 0U);
}

TEST_F(ApiClientTest, ResultRecordsAndBodiesRoundTrip) {
  backend_.On("PUT", "/item", [](const RecordedRequest& r) {
    return testing::JsonReply({{"echo", r.Json()}, {"method", r.method}});
  });
  auto out = CallWithToken<json>("t", {Method::kPut, "/item", 15s, kMiB, false},
                                 {{"name", "Rune sword"}, {"id", 7}});
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["method"], "PUT");
  EXPECT_EQ((*out)["echo"]["name"], "Rune sword");
  EXPECT_EQ((*out)["echo"]["id"], 7);

  backend_.On("GET", "/bad", Reply{.body = "{not json"});
  NewLogLines();
  auto st = CallWithToken<json>("", Get("/bad"), nullptr, {}, Query().Set("session", "s3cret"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), kUnreadableReplyText);
  EXPECT_TRUE(st.error().Has(ErrorCode::kDecode));
  // The parser's own text and the request go to the log, the query does not.
  std::string log = NewLogLines();
  EXPECT_NE(log.find("GET " + BackendUrl("/bad") + ": "), std::string::npos) << log;
  EXPECT_NE(log.find("parse error"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

TEST_F(ApiClientTest, DeleteWithoutBodySendsNull) {
  backend_.On("DELETE", "/draft", testing::EmptyReply(204));
  constexpr Endpoint kDraft{Method::kDelete, "/draft", 15s, kMiB, false};
  ASSERT_TRUE(CallWithToken<void>("t", kDraft, json()));
  ASSERT_TRUE(CallWithToken<void>("t", kDraft));
  for (const auto& r : backend_.RequestsTo("/draft")) {
    EXPECT_EQ(r.method, "DELETE");
    EXPECT_EQ(r.body, "null");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
  }
  EXPECT_EQ(backend_.RequestsTo("/draft").size(), 2U);
}

TEST_F(ApiClientTest, HeadersAsTheServerSeesThem) {
  backend_.On("GET", "/h", testing::JsonReply(json::object()));
  backend_.On("POST", "/h", testing::JsonReply(json::object()));
  SetIdentity("dev-hash", "install-1");
  ASSERT_TRUE(CallWithToken<json>("tok", Get("/h")));
  RecordedRequest get = backend_.LastRequest();
  EXPECT_FALSE(get.HasHeader("Content-Type"));
  EXPECT_EQ(get.Header("Accept"), "application/json");
  EXPECT_EQ(get.Header("User-Agent"), "MorviLauncher/3.04");
  EXPECT_EQ(get.Header("X-Morvi-Launcher"), "1");
  EXPECT_EQ(get.Header("X-Morvi-Device"), "dev-hash");
  EXPECT_EQ(get.Header("X-Morvi-Install"), "install-1");
  EXPECT_EQ(get.Header("Authorization"), "Bearer tok");

  ASSERT_TRUE(CallWithToken<void>("tok", Post("/h"), {{"a", 1}}));
  RecordedRequest post = backend_.LastRequest();
  EXPECT_EQ(post.Header("Content-Type"), "application/json");
  EXPECT_EQ(post.body, R"({"a":1})");

  // Nothing to send: no identity headers and no bearer token.
  SetIdentity("", "");
  ASSERT_TRUE(CallWithToken<void>("", Post("/h"), json::object()));
  RecordedRequest bare = backend_.LastRequest();
  EXPECT_FALSE(bare.HasHeader("Authorization"));
  EXPECT_FALSE(bare.HasHeader("X-Morvi-Device"));
  EXPECT_FALSE(bare.HasHeader("X-Morvi-Install"));
  EXPECT_EQ(bare.Header("X-Morvi-Launcher"), "1");
}

// Accepts one connection on 127.0.0.1, returns the raw request head and
// answers 200 "{}".
class RawCapture {
 public:
  RawCapture() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(fd_, 1);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      while (head_.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof(buf));
        if (n <= 0) break;
        head_.append(buf, static_cast<size_t>(n));
      }
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      (void)!write(c, reply, sizeof(reply) - 1);
      close(c);
    });
  }
  ~RawCapture() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Head() {
    thread_.join();
    return head_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string head_;
};

TEST_F(ApiClientTest, HeadersGoOutInTheirOrder) {
  SetIdentity("dev-hash", "install-1");
  RawCapture raw;
  Scoped<BackendOptions> at_raw(BackendOptions{.base = raw.Base()});
  ASSERT_TRUE(CallWithToken<void>("tok", Post("/raw"), json::object()));
  std::string head = raw.Head();
  std::vector<std::string> order = {"Content-Type: application/json",
                                    "Accept: application/json",
                                    "User-Agent: MorviLauncher/3.04",
                                    "X-Morvi-Device: dev-hash",
                                    "X-Morvi-Install: install-1",
                                    "Authorization: Bearer tok",
                                    "X-Morvi-Launcher: 1"};
  size_t at = 0;
  for (const auto& line : order) {
    size_t found = head.find("\r\n" + line + "\r\n", at);
    ASSERT_NE(found, std::string::npos) << line << " missing or out of order in\n" << head;
    at = found + 1;
  }
}

TEST_F(ApiClientTest, ConcurrentSlowCallsShareAtMostEightConnections) {
  Reply slow = testing::JsonReply({{"ok", true}});
  slow.delay = 300ms;
  backend_.On("GET", "/slow", slow);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 9; ++i) {
    threads.emplace_back([&] {
      if (CallWithToken<json>("", Get("/slow"))) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 9);
  EXPECT_EQ(backend_.RequestCount(), 9U);
  EXPECT_LE(backend_.Connections(), 8U);
  EXPECT_LE(backend_.PeakConcurrent(), 8);
}

TEST_F(ApiClientTest, TimeLimitEndsSlowAndStalledReplies) {
  Reply slow_head = testing::JsonReply({{"ok", true}});
  slow_head.delay = 20s;
  Reply stalled = testing::JsonReply({{"ok", true}});
  stalled.stall = 20s;
  backend_.On("GET", "/slow-head", slow_head);
  backend_.On("GET", "/stall", stalled);
  for (const char* path : {"/slow-head", "/stall"}) {
    SCOPED_TRACE(path);
    auto st = CallWithToken<json>("", {Method::kGet, path, 400ms, kMiB, false});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), kTimedOutText);
    EXPECT_TRUE(st.error().Has(ErrorCode::kTimedOut));
    std::string log = NewLogLines();
    EXPECT_NE(log.find("timed out"), std::string::npos) << log;
  }
}

TEST_F(ApiClientTest, TransportFailuresShowOurTextAndLogTheDetails) {
  NewLogLines();
  const std::string closed_base = FakeBackend::ClosedPortUrl();
  const std::string closed = closed_base + "/x";
  Scoped<BackendOptions> nowhere(BackendOptions{.base = closed_base});
  auto st = CallWithToken<json>("tok", Get("/x"), nullptr, {}, Query().Set("t", "s3cret"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), kUnreachableText);
  EXPECT_TRUE(st.error().Has(ErrorCode::kIo));
  EXPECT_EQ(AuthEvents(), 0U);
  auto bytes = GetBytesWithToken("tok", Bytes("/x"));
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().Text(), kUnreachableText);
  // Method, address and libcurl's reason reach the log; query and token do not.
  std::string log = NewLogLines();
  EXPECT_NE(log.find("GET " + closed + ": "), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_EQ(log.find("tok"), std::string::npos) << log;
}

TEST_F(ApiClientTest, RedirectsKeepCredentialsOnlyOnTheSameOrigin) {
  SetIdentity("dev-hash", "install-1");
  FakeBackend other;
  other.On("GET", "/landing", testing::JsonReply({{"where", "other"}}));
  backend_.On("GET", "/landing", testing::JsonReply({{"where", "same"}}));
  backend_.On("GET", "/to-same", testing::Redirect("/landing", 302));
  backend_.On("GET", "/to-other", testing::Redirect(other.Url("/landing"), 307));

  auto out = CallWithToken<json>("tok", Get("/to-same"));
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["where"], "same");
  EXPECT_EQ(backend_.LastRequest().Header("Authorization"), "Bearer tok");

  out = CallWithToken<json>("tok", Get("/to-other"));
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["where"], "other");
  RecordedRequest arrived = other.LastRequest();
  EXPECT_FALSE(arrived.HasHeader("Authorization"));
  EXPECT_FALSE(arrived.HasHeader("X-Morvi-Device"));
  EXPECT_FALSE(arrived.HasHeader("X-Morvi-Install"));
  EXPECT_EQ(arrived.Header("User-Agent"), "MorviLauncher/3.04");

  // A POST redirected with 303 continues as a GET without a body, on the
  // backend's origin only: a request with a body never leaves it.
  backend_.On("GET", "/done", testing::JsonReply({{"done", true}}));
  backend_.On("POST", "/submit", testing::Redirect("/done", 303));
  ASSERT_TRUE(CallWithToken<json>("tok", Post("/submit"), {{"password", "secret"}}));
  EXPECT_EQ(backend_.LastRequest().method, "GET");
  EXPECT_EQ(backend_.LastRequest().body, "");
  const size_t seen = other.RequestCount();
  backend_.On("POST", "/submit-away", testing::Redirect(other.Url("/done"), 303));
  EXPECT_FALSE(CallWithToken<json>("tok", Post("/submit-away"), {{"password", "secret"}}));
  EXPECT_EQ(other.RequestCount(), seen);
}

TEST_F(ApiClientTest, RedirectsStopAfterTenHops) {
  backend_.On("GET", "/hop/*", [](const RecordedRequest& r) {
    int n = std::stoi(r.path.substr(5));
    if (n == 0) return testing::JsonReply({{"arrived", true}});
    return testing::Redirect("/hop/" + std::to_string(n - 1), 302);
  });
  EXPECT_TRUE(CallWithToken<json>("", Get("/hop/{n}"), nullptr, {{"n", 10}}));
  NewLogLines();
  auto st = CallWithToken<json>("", Get("/hop/{n}"), nullptr, {{"n", 11}});
  ASSERT_FALSE(st);
  EXPECT_NE(NewLogLines().find("stopped after 10 redirects"), std::string::npos);
}

class HttpsApiClientTest : public ApiClientTest {
 protected:
  void SetUp() override {
    ApiClientTest::SetUp();
    https_.UseAsBackend();
  }
  FakeBackend https_{FakeBackend::Scheme::kHttps};
};

TEST_F(HttpsApiClientTest, VerifiesCertificatesAndRefusesDowngrades) {
  https_.On("GET", "/status", testing::JsonReply({{"version", "3.04"}}));
  auto out = CallWithToken<json>("tok", Get("/status"));
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["version"], "3.04");

  // A redirect to plain http never happens, so nothing leaves in the clear.
  backend_.On("GET", "/landing", testing::JsonReply(json::object()));
  https_.On("GET", "/down", testing::Redirect(backend_.Url("/landing"), 302));
  NewLogLines();
  auto st = CallWithToken<json>("tok", Get("/down"));
  ASSERT_FALSE(st);
  std::string log = NewLogLines();
  EXPECT_NE(log.find("https to http"), std::string::npos) << log;
  EXPECT_EQ(backend_.RequestCount(), 0U);

  // Without the test authority the server is not trusted.
  Scoped<http::TrustedAuthorities> system_authorities;
  http::CloseIdleConnections();
  st = CallWithToken<json>("tok", Get("/status"));
  ASSERT_FALSE(st);
  EXPECT_EQ(https_.RequestsTo("/status").size(), 1U);
}

// A certificate from a trusted authority is still refused when it names
// another host.
TEST_F(HttpsApiClientTest, RefusesACertificateForAnotherName) {
  FakeBackend elsewhere(FakeBackend::Scheme::kHttpsOtherName);
  elsewhere.UseAsBackend();
  elsewhere.On("GET", "/status", testing::JsonReply({{"version", "3.04"}}));
  auto st = CallWithToken<json>("tok", Get("/status"));
  ASSERT_FALSE(st);
  EXPECT_EQ(elsewhere.RequestCount(), 0U) << "the request left before the name was checked";
}

struct Profile {
  std::string name;
  int64_t id = 0;
  std::vector<std::string> roles;
};
void from_json(const json& j, Profile& p) {
  ReadField(j, "name", p.name);
  ReadField(j, "id", p.id);
  ReadField(j, "roles", p.roles);
}

TEST(ReplyRecordTest, UnknownKeysIgnoredMissingKeysZeroWrongTypesFail) {
  Profile p;
  ASSERT_TRUE(Decode(json{{"name", "Ann"}, {"extra", {1, 2}}}, &p));
  EXPECT_EQ(p.name, "Ann");
  EXPECT_EQ(p.id, 0);
  EXPECT_TRUE(p.roles.empty());

  Profile q;
  auto st = Decode(json{{"name", "Ann"}, {"id", "seven"}}, &q, "GET /profile");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), kUnreadableReplyText);
  std::ifstream in(LauncherLogPath());
  std::string log(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(log.find("GET /profile: field \"id\""), std::string::npos) << log;
  EXPECT_FALSE(Decode(json::array({1}), &q));
  EXPECT_TRUE(Decode(json(), &q));
}

}  // namespace
}  // namespace morvi::api
