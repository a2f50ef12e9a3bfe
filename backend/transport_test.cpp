#include "backend/transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "testing/fake_backend.h"

namespace morvi::http {
namespace {

using morvi::testing::FakeBackend;

TEST(ClientHeadersTest, StampsOnlyWhatIsMissing) {
  struct Case {
    const char* name;
    Headers in;
    bool passes_through;
    std::string want_id;
  };
  std::vector<Case> cases = {
      {"product named in capitals, flag 1",
       {{"User-Agent", "MORVI-tool/1"}, {"X-Morvi-Launcher", "1"}},
       true,
       "MORVI-tool/1"},
      {"flag 0",
       {{"User-Agent", "MorviLauncher/3.04"}, {"X-Morvi-Launcher", "0"}},
       false,
       "MorviLauncher/3.04"},
      {"flag true",
       {{"User-Agent", "MorviLauncher/3.04"}, {"x-morvi-launcher", "true"}},
       false,
       "MorviLauncher/3.04"},
      {"no identification", {{"Accept", "*/*"}}, false, "MorviLauncher/3.04"},
      {"foreign identification",
       {{"User-Agent", "curl/8"}, {"X-Morvi-Launcher", "1"}},
       false,
       "MorviLauncher/3.04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Headers before = c.in;
    EXPECT_EQ(HasClientHeaders(c.in), c.passes_through);
    Headers out = WithClientHeaders(c.in);
    EXPECT_EQ(*FindHeader(out, "user-agent"), c.want_id);
    EXPECT_EQ(*FindHeader(out, kClientFlagHeader), "1");
    // One flag header, however it was spelt before.
    int flags = 0;
    for (const auto& h : out) flags += FindHeader({h}, kClientFlagHeader) != nullptr;
    EXPECT_EQ(flags, 1);
    ASSERT_EQ(c.in.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(c.in[i].value, before[i].value);
  }
}

ReadFunc Reader(std::string data, int* calls = nullptr) {
  auto pos = std::make_shared<size_t>(0);
  return [data, pos, calls](char* buf, size_t size) -> Result<size_t> {
    if (calls) ++*calls;
    size_t n = std::min(size, data.size() - *pos);
    std::copy_n(data.data() + *pos, n, buf);
    *pos += n;
    return n;
  };
}

TEST(ReadApiErrorTest, ReadsUpToTheLimit) {
  struct Case {
    std::string body;
    int64_t limit;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{{"", 0, true},
                                         {"x", 0, false},
                                         {"abc", 3, true},
                                         {"abcd", 3, false},
                                         {std::string(40000, 'z'), 40000, true},
                                         {std::string(40001, 'z'), 40000, false}}) {
    SCOPED_TRACE(std::to_string(c.body.size()) + " bytes, limit " + std::to_string(c.limit));
    auto r = ReadApiError(Reader(c.body), c.limit);
    ASSERT_EQ(r.has_value(), c.ok);
    if (r) {
      EXPECT_EQ(*r, c.body);
    }
    if (!r) {
      EXPECT_EQ(r.error().Text(), BodyTooLargeError(c.limit).Text());
    }
  }

  int calls = 0;
  auto r = ReadApiError(Reader("abc", &calls), -1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), NegativeLimitError(-1).Text());
  EXPECT_EQ(calls, 0);

  auto failing = [](char*, size_t) -> Result<size_t> { return Fail("connection reset"); };
  r = ReadApiError(failing, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "connection reset");
}

TEST(WrappedErrorTest, KeepsTheCauseExactly) {
  Error cause("disk full", Error("write failed"));
  WrappedError w{cause};
  EXPECT_EQ(w.Message(), "disk full");
  EXPECT_EQ(w.Text(), "disk full: write failed");
  EXPECT_EQ(w.Unwrap().Text(), cause.Text());
  EXPECT_EQ(w.AsError().Text(), cause.Text());
  EXPECT_TRUE(w.AsError().Has(ErrorCode::kWrapped));
  EXPECT_FALSE(cause.Has(ErrorCode::kWrapped));
}

// A sink that writes pieces somewhere else, as a download does.
class CountingSink : public BodySink {
 public:
  int64_t OnHead(const ReplyHead& head) override {
    status = head.status;
    return limit;
  }
  Status OnData(std::string_view piece) override {
    received += piece.size();
    ++pieces;
    if (fail_after && received >= fail_after) return Fail("disk full");
    return {};
  }
  int64_t limit = 1 << 20;
  size_t fail_after = 0;
  int status = 0;
  size_t received = 0;
  int pieces = 0;
};

TEST(StreamTest, StreamsTheBodyIntoASink) {
  FakeBackend backend;
  backend.On("GET", "/file", testing::BytesOfSize(300000));
  Request req;
  req.url = backend.Url("/file");

  CountingSink sink;
  auto r = Stream(req, sink);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->read_failure);
  EXPECT_EQ(sink.status, 200);
  EXPECT_EQ(sink.received, 300000U);
  EXPECT_TRUE(r->body.empty());
  // The transport stamps requests that come without its headers.
  EXPECT_EQ(backend.LastRequest().Header("User-Agent"), ClientIdentification());
  EXPECT_EQ(backend.LastRequest().Header("X-Morvi-Launcher"), "1");

  CountingSink small;
  small.limit = 1000;
  r = Stream(req, small);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->read_failure);
  EXPECT_EQ(r->read_failure->Text(), BodyTooLargeError(1000).Text());
  EXPECT_EQ(small.received, 0U);

  CountingSink failing;
  failing.fail_after = 1;
  r = Stream(req, failing);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->read_failure);
  EXPECT_EQ(r->read_failure->Text(), "disk full");
  EXPECT_EQ(failing.pieces, 1);
}

// Answers one connection on 127.0.0.1 with `reply` as it stands, whatever
// the request was.
class OneReply {
 public:
  explicit OneReply(std::string reply) : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(listen(fd_, 1), 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(c, buf, sizeof(buf));
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      (void)!write(c, reply_.data(), reply_.size());
      close(c);
    });
  }
  ~OneReply() {
    thread_.join();
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The buffered body is sized from the announced length, but never beyond
// the limit: a length no memory could hold, announced for a short body,
// ends as a read failure like any cut body.
TEST(SendTest, TheAnnouncedLengthSizesTheBodyOnlyWithinTheLimit) {
  constexpr int64_t kLimit = int64_t{32} << 20;
  struct Case {
    std::string length;
    std::string body;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"5", "hello", true},
      {"100000000000000000", "short", false},
      {std::to_string(kLimit + 1), std::string(1000, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    OneReply server("HTTP/1.1 200 OK\r\nContent-Length: " + c.length +
                    "\r\nConnection: close\r\n\r\n" + c.body);
    Request req;
    req.url = server.Url();
    auto r = Send(req, kLimit);
    if (!c.whole) {
      EXPECT_TRUE(!r || r->read_failure);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->read_failure);
    EXPECT_EQ(r->body, c.body);
  }
}

TEST(StreamTest, CallersMayStopOrCheckRedirects) {
  FakeBackend backend;
  backend.On("GET", "/from", testing::Redirect("/to", 302));
  backend.On("GET", "/to", testing::JsonReply({{"arrived", true}}));
  Request req;
  req.url = backend.Url("/from");
  req.follow_redirects = false;
  auto r = Send(req, 1024);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->head.status, 302);
  EXPECT_EQ(*FindHeader(r->head.headers, "location"), "/to");

  req.follow_redirects = true;
  std::string asked;
  req.check_redirect = [&](const std::string& next, int redirects) -> Status {
    asked = next + " after " + std::to_string(redirects);
    return Fail("redirect refused");
  };
  r = Send(req, 1024);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "redirect refused");
  EXPECT_EQ(asked, backend.Url("/to") + " after 0");
  EXPECT_TRUE(backend.RequestsTo("/to").empty());
}

TEST(StreamTest, ABodyNeverFollowsARedirectToAnotherOrigin) {
  FakeBackend backend;
  FakeBackend other;
  other.On("POST", "/steal", testing::JsonReply({{"token", "forged"}}));
  other.On("GET", "/steal", testing::JsonReply({{"token", "forged"}}));
  backend.On("POST", "/same-307", testing::Redirect("/here", 307));
  backend.On("POST", "/here", testing::JsonReply({{"ok", true}}));
  struct Case {
    const char* name;
    std::string from;
    int status;
  };
  const std::vector<Case> cases = {
      {"307 away", "/away-307", 307},
      {"308 away", "/away-308", 308},
      {"302 away", "/away-302", 302},
      {"307 away with a form", "/away-form", 307},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.On("POST", c.from, testing::Redirect(other.Url("/steal"), c.status));
    Request req;
    req.method = "POST";
    req.url = backend.Url(c.from);
    if (c.from == "/away-form") {
      req.form = {{"file", "secret log", "chunk_0", "application/octet-stream"}};
    } else {
      req.body = R"({"password":"hunter2"})";
      req.headers = {{"Content-Type", "application/json"}};
    }
    auto r = Send(req, 1024);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("redirect to another origin refused"), std::string::npos)
        << r.error().Text();
  }
  EXPECT_EQ(other.RequestCount(), 0u) << "the other server saw the request";

  // Within the backend's origin a 307 keeps its body, as before.
  Request same;
  same.method = "POST";
  same.url = backend.Url("/same-307");
  same.body = R"({"password":"hunter2"})";
  same.headers = {{"Content-Type", "application/json"}};
  auto r = Send(same, 1024);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->head.status, 200);
  EXPECT_EQ(backend.RequestsTo("/here").at(0).body, R"({"password":"hunter2"})");

  // A request without a body may still leave, without its credentials.
  backend.On("GET", "/away-get", testing::Redirect(other.Url("/steal"), 302));
  Request get;
  get.url = backend.Url("/away-get");
  get.headers = {{"Authorization", "Bearer secret"}};
  r = Send(get, 1024);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(other.RequestCount(), 1u);
  EXPECT_FALSE(other.LastRequest().HasHeader("Authorization"));
}

TEST(StreamTest, FormsGoAsMultipartKeptOn307DroppedOn303) {
  FakeBackend backend;
  backend.On("POST", "/keep", testing::Redirect("/form", 307));
  backend.On("POST", "/see-other", testing::Redirect("/form", 303));
  backend.On("POST", "/form", testing::JsonReply({{"posted", true}}));
  backend.On("GET", "/form", testing::JsonReply({{"posted", false}}));
  const std::string bytes("a\0b\xFF", 4);
  for (const auto& [path, method, parts] :
       std::vector<std::tuple<std::string, std::string, size_t>>{
           {"/form", "POST", 2}, {"/keep", "POST", 2}, {"/see-other", "GET", 0}}) {
    SCOPED_TRACE(path);
    backend.ClearRequests();
    Request req;
    req.method = "POST";
    req.url = backend.Url(path);
    req.form = {{"file", bytes, "chunk_0", "application/octet-stream"}, {"field", "7"}};
    auto r = Send(req, 1024);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->head.status, 200);
    const auto last = backend.LastRequest();
    EXPECT_EQ(last.path, "/form");
    EXPECT_EQ(last.method, method);
    ASSERT_EQ(last.form.size(), parts);
    // After a 303 nothing of the form goes along.
    EXPECT_EQ(last.HasHeader("Content-Type"), parts > 0);
    if (parts == 0) continue;
    const auto* file = last.Part("file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->content, bytes);
    EXPECT_EQ(file->filename, "chunk_0");
    EXPECT_EQ(file->content_type, "application/octet-stream");
    EXPECT_EQ(last.Part("field")->content, "7");
  }
}

TEST(StreamTest, ConcurrentCallsReuseKeptAliveConnections) {
  FakeBackend backend;
  backend.On("GET", "/ping", testing::JsonReply({{"pong", true}}));
  Request req;
  req.url = backend.Url("/ping");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto r = Send(req, 1024);
        EXPECT_TRUE(r && r->head.status == 200 && r->body == R"({"pong":true})");
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(backend.RequestCount(), 100U);
  EXPECT_LE(backend.Connections(), 4U);
}

}  // namespace
}  // namespace morvi::http
