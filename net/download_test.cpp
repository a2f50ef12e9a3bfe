/*
 * Runs DownloadToFile, its floor rule, its progress text and the file digest check, most of it
 * against a fake https server. The fixture gives each test a scratch directory of its own and one
 * 300000-byte body whose digest is worked out beforehand with FileSha256Hex. A test adds the
 * replies it needs, downloads into Dest(), and then looks at the status, at the bytes on disk and
 * at the reports the callback collected. FileDigestTest holds that same hash function to a fixed
 * value, so the other tests can lean on it. The timing tests set short bounds against much longer
 * stalls, so the time taken shows which rule ended the transfer.
 */
#include "net/download.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/core/text_util.h"
#include "backend/transport.h"
#include "testing/fake_backend.h"
#include "testing/files.h"

namespace morvi::game {
namespace {

namespace fs = std::filesystem;
using morvi::testing::BytesOfSize;
using morvi::testing::EmptyReply;
using morvi::testing::FakeBackend;
using morvi::testing::ReadFileText;
using morvi::testing::Redirect;
using morvi::testing::Reply;

// SHA-256 of BytesOfSize(n) bodies, computed here once.
std::string DigestOf(const std::string& bytes) {
  fs::path p = fs::temp_directory_path() / ("morvi-digest-" + std::to_string(::getpid()));
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is hashed.
  std::ofstream(p, std::ios::binary) << bytes;
  auto d = FileSha256Hex(p.string());
  fs::remove(p);
  return d.value_or("");
}

// One call of the progress callback, kept so that a test can check the order and the last report.
struct Report {
  std::string title;
  std::string detail;
  int percent;
};

// The server speaks https, so tests that want a plain success need both backend_ and trust_ in
// place. The test's name and the process id make up the directory name, which keeps tests run in
// parallel processes apart.
class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() : backend_(FakeBackend::Scheme::kHttps) {
    dir_ = fs::temp_directory_path() /
           ("morvi-dl-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so files left by an earlier run are cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    body_ = BytesOfSize(300000).body;
    digest_ = DigestOf(body_);
    backend_.On("GET", "/file", BytesOfSize(300000));
  }
  ~DownloadTest() override { fs::remove_all(dir_); }
  std::string Dest() const { return (dir_ / "out.bin").string(); }
  // The callback writes to reports_ through `this` and without a lock: it must not outlive the
  // fixture or be shared between threads.
  ProgressFunc Recorder() {
    return [this](const std::string& t, const std::string& d, int p) {
      reports_.push_back({t, d, p});
    };
  }

  FakeBackend backend_;
  // A member rather than a local of the constructor, so that it lasts for the whole test.
  Scoped<http::TrustedAuthorities> trust_{http::TrustedAuthorities{FakeBackend::CaFile()}};
  fs::path dir_;
  std::string body_;
  std::string digest_;
  std::vector<Report> reports_;
};

TEST_F(DownloadTest, PinnedDownloadVerifiesAndReportsLast) {
  // Upper case and surrounding spaces still match.
  std::string padded = "  " + AsciiLower(digest_) + " \n";
  // The cast to unsigned char is needed because toupper is undefined for a negative char.
  for (char& c : padded) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto st = DownloadToFile(backend_.Url("/file"), Dest(), "Client", 300000, padded, Recorder());
  ASSERT_TRUE(st) << st.error().Text();
  // Compared inside EXPECT_TRUE, so a mismatch does not print 300000 bytes twice.
  EXPECT_TRUE(ReadFileText(Dest()) == body_);
  // Only the owner's bits are checked; the umask of the machine decides the others.
  EXPECT_EQ(morvi::testing::FileMode(Dest()) & 0600, 0600);
  // At least one report while bytes arrive and then the summary. It is an ASSERT because front()
  // and back() need a vector that is not empty.
  ASSERT_GE(reports_.size(), 2U);
  EXPECT_EQ(reports_.front().title, "Client");
  // 300000 / 1048576 is 0.286, shown with one decimal as 0.3.
  EXPECT_EQ(reports_.back().detail, "Downloaded 0.3 of 0.3 MiB");
  EXPECT_EQ(reports_.back().percent, 100);
  for (size_t i = 0; i + 1 < reports_.size(); ++i) EXPECT_LT(reports_[i].percent, 100);
  EXPECT_NE(backend_.LastRequest().Header("User-Agent").find("3.04"), std::string::npos);
}

TEST_F(DownloadTest, OnlyAPlainOkIsAccepted) {
  // The redirect target serves exactly the promised bytes, so a refusal below can only come from
  // the redirect and not from a failed check.
  backend_.On("GET", "/elsewhere", BytesOfSize(300000));
  struct Case {
    const char* name;
    Reply reply;
    bool status;        // the failure is the server's status
    const char* error;  // or says this
  };
  // The last case sends 200000 bytes, more than the 64 KiB read of an error reply. The error must
  // then say so and still carry the server's status.
  std::vector<Case> cases = {
      {"204", EmptyReply(204), true, ""},
      {"206", BytesOfSize(10, 206), true, ""},
      {"304", EmptyReply(304), true, ""},
      {"error page", morvi::testing::HtmlPage(503), true, ""},
      {"big error page", BytesOfSize(200000, 500), true, "its reply could not be read"},
  };
  for (int code : {301, 302, 303, 307, 308})
    cases.push_back({"redirect", Redirect(backend_.Url("/elsewhere"), code), false, "redirected"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.reply.status));
    backend_.On("GET", "/answer", c.reply);
    // The old content shows when the file is opened: had it been truncated before the status was
    // known, "old" would be gone.
    std::ofstream(Dest()) << "old";
    reports_.clear();
    auto st = DownloadToFile(backend_.Url("/answer"), Dest(), "t", 300000, digest_, Recorder());
    ASSERT_FALSE(st);
    if (c.status) {
      EXPECT_TRUE(st.error().Has(ErrorCode::kHttp)) << st.error().Text();
      EXPECT_EQ(st.error().http_status(), c.reply.status) << st.error().Text();
    }
    EXPECT_NE(st.error().Text().find(c.error), std::string::npos) << st.error().Text();
    EXPECT_EQ(st.error().Text().find("went wrong"), std::string::npos);  // no body text
    EXPECT_EQ(ReadFileText(Dest()), "old");                              // untouched
    EXPECT_TRUE(reports_.empty());
  }
  // A pinned download that is redirected creates nothing.
  fs::remove(Dest());
  // Size 0 with a digest still counts as pinned, so the digest alone is enough to have the
  // redirect refused.
  backend_.On("GET", "/answer", Redirect(backend_.Url("/elsewhere"), 302));
  EXPECT_FALSE(DownloadToFile(backend_.Url("/answer"), Dest(), "t", 0, digest_, nullptr));
  EXPECT_FALSE(fs::exists(Dest()));
  // An unpinned one follows the redirect.
  ASSERT_TRUE(DownloadToFile(backend_.Url("/answer"), Dest(), "t", 0, "", nullptr));
  EXPECT_TRUE(ReadFileText(Dest()) == body_);
}

TEST_F(DownloadTest, VerificationFailuresKeepTheFileAndSkipTheSummary) {
  // A size and a digest that do not both hold for the 300000 bytes served, with a piece of the
  // error each must give. Half a pin is a failure too, and it shows only after the body has been
  // written.
  struct Case {
    const char* name;
    int64_t size;
    std::string digest;
    const char* error;
  };
  const Case cases[] = {
      {"size without digest", 300000, "", "not 64 characters"},
      {"digest without size", 0, digest_, "no expected size"},
      {"file shorter than promised", 300001, digest_, "has 300000 bytes, expected 300001"},
      {"wrong digest", 300000, std::string(64, 'a'), "does not match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports_.clear();
    auto st = DownloadToFile(backend_.Url("/file"), Dest(), "t", c.size, c.digest, Recorder());
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Text().find(c.error), std::string::npos) << st.error().Text();
    EXPECT_TRUE(ReadFileText(Dest()) == body_);
    // In the wrong-digest case all 300000 of 300000 bytes arrive, and still no report may say 100:
    // that figure is kept for a verified file.
    for (const auto& r : reports_) EXPECT_LT(r.percent, 100);
  }
  // A longer file stops where the promise ends instead of filling the disk.
  auto st = DownloadToFile(backend_.Url("/file"), Dest(), "t", 100000, digest_, nullptr);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("more than the expected 100000 bytes"), std::string::npos)
      << st.error().Text();
  // The limit has to be applied before a block is written. With blocks of 65536 bytes, checking
  // after the write would leave 131072 bytes here.
  EXPECT_LE(fs::file_size(Dest()), 100000U);
}

TEST_F(DownloadTest, ProgressWithoutALength) {
  // A chunked reply declares no length, so without an expected size the total is unknown and the
  // detail has no " of " part.
  Reply chunked = BytesOfSize(300000);
  chunked.chunked = true;
  backend_.On("GET", "/chunked", chunked);
  ASSERT_TRUE(DownloadToFile(backend_.Url("/chunked"), Dest(), "t", 0, "", Recorder()));
  EXPECT_EQ(reports_.front().detail.find(" of "), std::string::npos);
  EXPECT_EQ(reports_.back().detail, "Downloaded 0.3 MiB");
  // With an expected size the percentages count against it.
  reports_.clear();
  ASSERT_FALSE(DownloadToFile(backend_.Url("/chunked"), Dest(), "t", 100000, digest_, Recorder()));
  // 65536 bytes are 0.0625 MiB and 100000 bytes are 0.095 MiB; both round to 0.1. The percentage
  // comes from the bytes, not from these rounded figures, and is cut down from 65.5 to 65.
  EXPECT_EQ(reports_.front().detail, "0.1 of 0.1 MiB");
  EXPECT_EQ(reports_.front().percent, 65);  // 65536 of 100000
}

// The runtime and the client archive download at the same time.
TEST_F(DownloadTest, ConcurrentDownloadsEachVerifyTheirOwnFile) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and the vector does not
  // move under them. The results are read only after the joins.
  std::vector<Status> results(4);
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      // The index is captured by value because the loop changes it while the threads run. The
      // callback does nothing, as Recorder() has no lock.
      results[i] = DownloadToFile(backend_.Url("/file"), Dest() + std::to_string(i), "t", 300000,
                                  digest_, [](const std::string&, const std::string&, int) {});
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_TRUE(results[i]) << results[i].error().Text();
    EXPECT_TRUE(ReadFileText(Dest() + std::to_string(i)) == body_);
  }
}

TEST(DownloadFormatTest, DetailsAndPercentages) {
  struct Case {
    int64_t written, total;
    std::string detail;
    int percent;
  };
  // 1572864 is 1.5 times 1048576. A total of 0 means unknown and stays at 0 %, and twice the total
  // is held at 100 % instead of showing 200 %.
  const Case cases[] = {
      {0, 0, "0.0 MiB", 0},
      {1572864, 0, "1.5 MiB", 0},
      {1048576, 10485760, "1.0 of 10.0 MiB", 10},
      {20971520, 10485760, "20.0 of 10.0 MiB", 100},
  };
  for (const auto& c : cases) {
    std::string detail;
    // Starts at a value no report can give, so a callback that was not called fails the
    // comparison.
    int percent = -1;
    FormatDownloadProgress(
        [&](const std::string&, const std::string& d, int p) { detail = d, percent = p; }, "t",
        c.written, c.total);
    EXPECT_EQ(detail, c.detail);
    EXPECT_EQ(percent, c.percent);
  }
  FormatDownloadProgress(nullptr, "t", 1, 2);  // no callback, no report
  FormatDownloadSummary(nullptr, "t", 1, 2);
}

TEST(FileDigestTest, HashesAndChecks) {
  fs::path p = fs::temp_directory_path() / ("morvi-abc-" + std::to_string(::getpid()));
  std::ofstream(p) << "abc";
  // The well-known digest of "abc", which ties the hash to a value from outside this code.
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(FileSha256Hex(p.string()).value_or(""), abc);
  EXPECT_TRUE(VerifyFileDigest(p.string(), 3, "\t" + abc + " "));
  // One digit short: 63 digits are refused as a digest, whatever the file holds.
  EXPECT_FALSE(VerifyFileDigest(p.string(), 3, abc.substr(1)));
  EXPECT_FALSE(VerifyFileDigest((p.string() + ".missing"), 3, abc));
  fs::remove(p);
  // A FIFO is refused at once instead of blocking the hash.
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  EXPECT_FALSE(FileSha256Hex(p.string()));
  fs::remove(p);
}

TEST_F(DownloadTest, SilenceEndsADownloadButSlowProgressDoesNot) {
  // The bound lies far below the 20 s stall and far above the 250 ms pace used further down, so
  // the two cases cannot be confused.
  const DownloadOptions quick{.idle_timeout = std::chrono::milliseconds(400)};
  Reply stalled = BytesOfSize(300000);
  stalled.stall = std::chrono::seconds(20);
  backend_.On("GET", "/stalled", stalled);
  auto start = std::chrono::steady_clock::now();
  auto st = DownloadToFile(backend_.Url("/stalled"), Dest(), "t", 0, "", nullptr, quick);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Has(ErrorCode::kTimedOut)) << st.error().Text();
  EXPECT_LT(took, std::chrono::seconds(10));

  // A server that takes the connection and never speaks.
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nothing accepts on this socket. The kernel completes the TCP connection from the backlog by
  // itself, so the client connects and then waits in vain for the TLS handshake.
  ASSERT_EQ(::listen(silent, 4), 0);
  // The port was bound as 0, so the one the kernel picked has to be read back for the address.
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  st = DownloadToFile("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x", Dest(),
                      "t", 0, "", nullptr, quick);
  ::close(silent);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Has(ErrorCode::kTimedOut)) << st.error().Text();

  // Five pieces, 250 ms apart: longer than the idle bound in all.
  Reply paced = BytesOfSize(5 * 65536);
  paced.pace = std::chrono::milliseconds(250);
  backend_.On("GET", "/paced", paced);
  st = DownloadToFile(backend_.Url("/paced"), Dest(), "t", 0, "", nullptr, quick);
  EXPECT_TRUE(st) << st.error().Text();
}

// A stop request (the window closing under the call) ends a download that
// the server holds back, long before its silence would.
TEST_F(DownloadTest, AStopRequestEndsTheDownload) {
  Reply stalled = BytesOfSize(300000);
  stalled.stall = std::chrono::seconds(20);
  backend_.On("GET", "/stalled", stalled);
  std::stop_source stop;
  // The idle bound stays at its default of 60 s and the stall lasts 20 s, so only the stop request
  // at 300 ms can end this within 5 s.
  const DownloadOptions options{.stop = stop.get_token()};
  std::thread closing([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto st = DownloadToFile(backend_.Url("/stalled"), Dest(), "t", 0, "", nullptr, options);
  auto took = std::chrono::steady_clock::now() - start;
  // Joined before the first ASSERT: that macro returns from the test on failure, and destroying a
  // thread that is still joinable ends the process.
  closing.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Has(ErrorCode::kCancelled)) << st.error().Text();
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(DownloadFloorTest, ProductionFloorAfterItsGrace) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const DownloadOptions defaults;
  // The table below is worked out for these two values. If one changes, the test stops here
  // instead of failing in rows that no longer fit.
  ASSERT_EQ(defaults.floor_bytes_per_second, 32 * 1024);
  ASSERT_EQ(defaults.slow_grace, seconds(60));
  struct Case {
    int64_t received;
    milliseconds elapsed;
    bool below;
  };
  // At 100 s the grace leaves 40 s to account for, so 40 * 32768 = 1310720 bytes just pass and one
  // byte less does not. At 6000 s it is 5940 s, about 186 MiB: 200 MiB pass and 100 MiB do not.
  const Case cases[] = {
      {0, seconds(60), false},                         // the grace time is the server's
      {0, milliseconds(60001), true},                  // then nothing is too little
      {1, seconds(100), true},                         // one byte every 50 s
      {int64_t{32} * 1024 * 40, seconds(100), false},  // exactly the floor since the grace
      {int64_t{32} * 1024 * 40 - 1, seconds(100), true},
      {int64_t{200} << 20, seconds(6000), false},  // 200 MiB in 100 minutes
      {int64_t{100} << 20, seconds(6000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.received) + " in " + std::to_string(c.elapsed.count()) + " ms");
    EXPECT_EQ(DownloadBelowFloor(c.received, c.elapsed, defaults), c.below);
  }
}

TEST_F(DownloadTest, ADownloadBelowTheFloorRateIsEnded) {
  // Five pieces, 250 ms apart: about 256 KiB/s, never silent for long.
  Reply paced = BytesOfSize(size_t{5} * 65536);
  paced.pace = std::chrono::milliseconds(250);
  backend_.On("GET", "/paced", paced);
  // 1 MiB/s is four times the pace of the server, and the grace ends before the second piece is
  // due.
  const DownloadOptions strict{.floor_bytes_per_second = int64_t{1024} * 1024,
                               .slow_grace = std::chrono::milliseconds(100)};
  auto start = std::chrono::steady_clock::now();
  auto st = DownloadToFile(backend_.Url("/paced"), Dest(), "t", 0, "", nullptr, strict);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Has(ErrorCode::kTimedOut)) << st.error().Text();
  EXPECT_EQ(st.error().Text(), "download failed: the server sent less than 1024 KiB/s");
  // Five pieces have four pauses of 250 ms between them, so a download that ran to its end would
  // need at least 1000 ms.
  EXPECT_LT(took, std::chrono::milliseconds(1000));  // the whole body takes over a second

  // A server that takes the connection and never answers is ended too.
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // The idle bound is the default 60 s here, so it is the floor that ends a wait in which no byte
  // arrives at all.
  st = DownloadToFile("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x", Dest(),
                      "t", 0, "", nullptr, strict);
  ::close(silent);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "download failed: the server sent less than 1024 KiB/s");

  // At the same pace with the production floor, the download completes.
  st = DownloadToFile(backend_.Url("/paced"), Dest(), "t", 0, "", nullptr, {});
  EXPECT_TRUE(st) << st.error().Text();
}

}  // namespace
}  // namespace morvi::game
