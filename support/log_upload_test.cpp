#include "support/log_upload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/core/bound.h"
#include "app/core/settings.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "backend/session.h"
#include "support/endpoints.h"
#include "support/log_reader.h"
#include "support/methods.h"
#include "testing/fake_backend.h"
#include "testing/fake_log_uploads.h"
#include "testing/files.h"
#include "testing/folder_methods.h"
#include "testing/temp_home.h"

namespace morvi {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeBackend;
using testing::JsonReply;
using testing::RecordedRequest;
using testing::Reply;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "upload-test-token";

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i * 7 % 26);
  return s;
}

class LogUploadTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    // The identity every backend request carries, as the window installs it.
    api::SetRequestHooks({.identity = [] { return Settings().Identity(); }});
    backend_ = std::make_unique<FakeBackend>();
    backend_->UseAsBackend();
    uploads_ =
        std::make_unique<testing::FakeLogUploads>(backend_->base(), [](const RecordedRequest& r) {
          return r.Header("Authorization") == "Bearer " + std::string(kToken);
        });
    uploads_->Install(*backend_);
    Settings().Replace(StoredSettings{});
    Settings().Update([](StoredSettings& s) {
      s.token = kToken;
      s.device_hash = "device-1";
      s.install_uuid = "install-1";
    });
  }
  void TearDown() override {
    Settings().Replace(StoredSettings{});
    backend_.reset();
    TempHomeTest::TearDown();
  }
  fs::path WriteLog(const std::string& bytes) {
    fs::path p = DataDir() / "logs" / kSessionLogName;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
  }
  std::vector<RecordedRequest> Chunks() const {
    return backend_->RequestsTo(endpoints::kClientLogUpload);
  }
  // Answers with `replies` in turn, then as the real endpoint does; keeps
  // the arrival times.
  void Script(std::vector<Reply> replies) {
    backend_->On(endpoints::kClientLogUpload,
                 [this, replies, n = std::make_shared<size_t>(0)](const RecordedRequest& r) {
                   {
                     std::lock_guard lock(mu_);
                     arrivals_.push_back(Clock::now());
                   }
                   size_t i = (*n)++;
                   return i < replies.size() ? replies[i] : uploads_->Handle(r);
                 });
  }
  Result<json> Call(const std::string& name) {
    CallContext call(nullptr, {}, &SessionNow);
    return testing::FolderMethods<&RegisterSupportMethods>().Call(call, name, json::array());
  }

  CallContext call_;
  std::unique_ptr<FakeBackend> backend_;
  std::unique_ptr<testing::FakeLogUploads> uploads_;
  std::mutex mu_;
  std::vector<Clock::time_point> arrivals_;
};

TEST_F(LogUploadTest, SendsTwoMiBChunksThatTheServerAssembles) {
  for (size_t size : {size_t{1}, size_t{2097152}, size_t{2097153}, size_t{5000000}}) {
    SCOPED_TRACE(size);
    backend_->ClearRequests();
    const std::string log = Bytes(size);
    WriteLog(log);
    auto link = Call("UploadClientLog");
    ASSERT_TRUE(link) << link.error().Text();
    const auto chunks = Chunks();
    const size_t count = (size + 2097151) / 2097152;
    ASSERT_EQ(chunks.size(), count);
    const std::string id = chunks[0].Part("uploadId")->content;
    EXPECT_EQ(*link, backend_->base() + testing::FakeLogUploads::LinkPath(id));
    EXPECT_EQ(uploads_->Completed(id), log);
    EXPECT_EQ(chunks.back().Part("chunk")->content.size(), size - (count - 1) * 2097152);
    for (size_t i = 0; i < count; ++i) {
      const RecordedRequest& c = chunks[i];
      EXPECT_EQ(c.Header("Authorization"), std::string("Bearer ") + kToken);
      EXPECT_EQ(c.Header("Accept"), "application/json");
      EXPECT_EQ(c.Header("X-Morvi-Device"), "device-1");
      EXPECT_EQ(c.Header("X-Morvi-Install"), "install-1");
      EXPECT_TRUE(c.Header("Content-Type").starts_with("multipart/form-data; boundary="));
      EXPECT_EQ(c.Part("chunk")->filename, "chunk_" + std::to_string(i));
      EXPECT_EQ(c.Part("chunkIndex")->content, std::to_string(i));
      EXPECT_EQ(c.Part("totalChunks")->content, std::to_string(count));
      EXPECT_EQ(c.Part("totalSize")->content, std::to_string(size));
      EXPECT_EQ(c.Part("uploadId")->content, id);
      EXPECT_TRUE(c.Part("fileName")->content.starts_with("client-log-"));
    }
  }
  EXPECT_NE(testing::ReadFileText(DataDir() / "launcher.log").find("client log uploaded: "),
            std::string::npos);
}

TEST_F(LogUploadTest, RetriesOnlyPassingFailures) {
  const Reply ok_first = JsonReply({{"success", true},
                                    {"complete", true},
                                    {"chunkIndex", 0},
                                    {"url", "https://logs.example/1"}});
  Reply malformed = JsonReply({{"success", true}});
  malformed.body = "<html>proxy</html>";
  struct Case {
    std::string name;
    std::vector<Reply> replies;  // before the endpoint's own answers
    size_t want_requests;
    bool want_ok;
  };
  const std::vector<Case> cases = {
      {"503, then accepted", {JsonReply({{"error", "busy"}}, 503)}, 2, true},
      {"429, then accepted", {JsonReply({{"error", "slow down"}}, 429)}, 2, true},
      {"malformed, then accepted", {malformed}, 2, true},
      {"three 502s",
       {testing::HtmlPage(502), testing::HtmlPage(502), testing::HtmlPage(502)},
       3,
       false},
      {"400", {JsonReply({{"error", "bad chunk"}}, 400)}, 1, false},
      {"401", {JsonReply({{"error", "unauthorized"}}, 401)}, 1, false},
      {"refused in a 200", {JsonReply({{"success", false}, {"error", "too big"}})}, 1, false},
      {"accepted at once", {ok_first}, 1, true},
  };
  WriteLog("a short log\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend_->ClearRequests();
    arrivals_.clear();
    Script(c.replies);
    auto link =
        UploadLogFileChunked((DataDir() / "logs" / kSessionLogName).string(), "name.txt", kToken);
    EXPECT_EQ(link.has_value(), c.want_ok) << (link ? *link : link.error().Text());
    std::lock_guard lock(mu_);
    ASSERT_EQ(arrivals_.size(), c.want_requests);
    for (size_t i = 1; i < arrivals_.size(); ++i)
      EXPECT_GE(arrivals_[i] - arrivals_[i - 1], std::chrono::milliseconds(250 << (i - 1)));
    if (!link && c.name == "400") {
      EXPECT_NE(link.error().Text().find("bad chunk"), std::string::npos) << link.error().Text();
      const Error* refusal = link.error().Find(ErrorCode::kHttp);
      ASSERT_NE(refusal, nullptr) << link.error().Text();
      EXPECT_EQ(refusal->http_status(), 400);
    }
    if (!link && c.name == "401") {
      EXPECT_TRUE(link.error().Has(ErrorCode::kUnauthorized)) << link.error().Text();
    }
  }
}

TEST_F(LogUploadTest, AChunkWhoseAnswerWasLostIsSentAgain) {
  // The server takes each chunk, but a proxy loses the first answer of each.
  backend_->On(endpoints::kClientLogUpload,
               [this, seen = std::make_shared<std::set<std::string>>()](const RecordedRequest& r) {
                 Reply real = uploads_->Handle(r);
                 return seen->insert(r.Part("chunkIndex")->content).second ? testing::HtmlPage(502)
                                                                           : real;
               });
  const std::string log = Bytes(2097153);
  WriteLog(log);
  auto link = Call("UploadClientLog");
  ASSERT_TRUE(link) << link.error().Text();
  const auto chunks = Chunks();
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(uploads_->Completed(chunks[0].Part("uploadId")->content), log);
}

TEST_F(LogUploadTest, RepliesThatEndTheUpload) {
  struct Case {
    std::string name;
    json reply;        // answered to every chunk
    std::string want;  // link, or "" for an error
  };
  const std::vector<Case> cases = {
      {"complete before the last chunk",
       {{"success", true}, {"complete", true}, {"chunkIndex", 0}, {"url", "https://l/x"}},
       "https://l/x"},
      {"wrong chunk index", {{"success", true}, {"complete", false}, {"chunkIndex", 3}}, ""},
      {"complete without a link", {{"success", true}, {"complete", true}, {"chunkIndex", 0}}, ""},
  };
  const fs::path log = WriteLog(Bytes(2097153));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend_->ClearRequests();
    backend_->On(endpoints::kClientLogUpload, JsonReply(c.reply));
    auto link = UploadLogFileChunked(log.string(), "n.txt", kToken);
    if (c.want.empty()) {
      EXPECT_FALSE(link);
    } else {
      ASSERT_TRUE(link) << link.error().Text();
      EXPECT_EQ(*link, c.want);
    }
    EXPECT_EQ(Chunks().size(), 1u);
  }

  // Every chunk acknowledged but none completes the upload.
  backend_->ClearRequests();
  backend_->On(endpoints::kClientLogUpload, [](const RecordedRequest& r) {
    return JsonReply({{"success", true},
                      {"complete", false},
                      {"chunkIndex", std::stoll(r.Part("chunkIndex")->content)}});
  });
  EXPECT_FALSE(UploadLogFileChunked(log.string(), "n.txt", kToken));
  EXPECT_EQ(Chunks().size(), 2u);
}

TEST_F(LogUploadTest, ServerRefusesChunksOutOfOrder) {
  const fs::path log = WriteLog(Bytes(2097153));
  int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ChunkRequest chunk{fd, 2097152, 1, 1, 2, std::string(32, 'a'), "n.txt", 2097153, kToken};
  auto r = UploadLogChunk(chunk);
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().Has(ErrorCode::kWrapped));
  EXPECT_EQ(r.error().http_status(), 409);
}

TEST_F(LogUploadTest, TheLauncherLogKeepsTheLinkWithoutItsSecrets) {
  const std::string link = "https://user:secret@logs.example/l/1?sig=abc#frag";
  Script({JsonReply({{"success", true}, {"complete", true}, {"chunkIndex", 0}, {"url", link}})});
  WriteLog("log\n");
  auto r = Call("UploadClientLog");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, link);  // the interface copies it whole
  const std::string logged = testing::ReadFileText(DataDir() / "launcher.log");
  EXPECT_NE(logged.find("client log uploaded: https://logs.example/l/1\n"), std::string::npos)
      << logged;
  for (const char* secret : {"secret", "user:", "sig=", "frag"})
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
}

TEST_F(LogUploadTest, RefusedBeforeSending) {
  auto r = Call("UploadClientLog");  // no log yet
  EXPECT_FALSE(r);
  WriteLog("");
  EXPECT_FALSE(Call("UploadClientLog"));
  WriteLog("log\n");
  Settings().Update([](StoredSettings& s) { s.token.clear(); });
  EXPECT_FALSE(Call("UploadClientLog"));
  EXPECT_EQ(backend_->RequestCount(), 0u);
}

}  // namespace
}  // namespace morvi
