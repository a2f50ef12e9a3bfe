/*
 * Runs the local image handler in-process: each handler test builds a ProxyRequest, passes it to
 * ServeHTTP and reads the status, headers and body left in the ProxyResponse, while a fake server
 * plays the upstream and counts what reaches it. That count tells a refusal made locally from one
 * made after a fetch. ID parsing, reason phrases and content sniffing are checked directly through
 * tables. News and music numbers must be registered before they can be requested, so those tests
 * first fill the handler's tables through SetNewsImages, GetNews or AddMusicCover. Under
 * MORVI_AUTOMATION the upstream speaks HTTPS, and a host mapping has to be in place before the
 * first fetch.
 */
#include "app/asset_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "app/app.h"
#include "backend/endpoints.h"
#include "game/launcher_status.h"
#include "testing/fake_backend.h"
#include "testing/fake_images.h"
#include "testing/fake_launcher_world.h"
#include "testing/fake_music_desk.h"

namespace morvi {
namespace {

using testing::FakeBackend;
using testing::FakeLauncherWorld;
using testing::Fault;

// One number must have one spelling: 7 is accepted as "7", while "007", "+7" and " 7" give no
// value even though a lenient number parser would read them all as 7.
TEST(ParseTrailingIdTest, OnlyCanonicalIdsUnderThePrefix) {
  const std::string p = "/_morvi/item-icons/";
  struct Case {
    std::string path;
    std::string suffix;
    std::optional<int64_t> want;
  };
  // The pair around 2147483647 pins the default maximum as inclusive. In "7.png/8.png" the suffix
  // matches at the end, but what is left, "7.png/8", is no number. With an empty suffix the digits
  // must run to the end of the path, so "12" passes and "12.png" does not.
  const Case cases[] = {
      {p + "0.png", ".png", 0},
      {p + "4151.png", ".png", 4151},
      {p + "2147483647.png", ".png", 2147483647},
      {p + "2147483648.png", ".png", std::nullopt},
      {p + "99999999999.png", ".png", std::nullopt},
      {p + "007.png", ".png", std::nullopt},
      {p + "00.png", ".png", std::nullopt},
      {p + "+7.png", ".png", std::nullopt},
      {p + "-7.png", ".png", std::nullopt},
      {p + " 7.png", ".png", std::nullopt},
      {p + "7 .png", ".png", std::nullopt},
      {p + "7.5.png", ".png", std::nullopt},
      {p + "0x1f.png", ".png", std::nullopt},
      {p + ".png", ".png", std::nullopt},
      {p + "7", ".png", std::nullopt},
      {p + "7.PNG", ".png", std::nullopt},
      {p + "7.png/8.png", ".png", std::nullopt},
      {p + "7/8.png", ".png", std::nullopt},
      {p, ".png", std::nullopt},
      {"/_morvi/item-icon/7.png", ".png", std::nullopt},
      {"/other" + p + "7.png", ".png", std::nullopt},
      {p + "12", "", 12},
      {p + "12.png", "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseTrailingID(c.path, p, c.suffix), c.want) << c.path << " / " << c.suffix;

  // News covers are numbered by article id: the whole positive 64-bit range.
  const int64_t top = std::numeric_limits<int64_t>::max();
  // Each refused value overflows differently: 9223372036854775808 is one above the signed maximum,
  // 18446744073709551615 is the largest unsigned 64-bit value and would turn into -1 if cast, and
  // the twenty nines fit no 64-bit type. The last entry has an allowed value and fails for its
  // leading zero alone.
  const std::pair<std::string, std::optional<int64_t>> wide[] = {
      {"2147483648", 2147483648},
      {"9223372036854775807", top},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"09223372036854775807", std::nullopt},
  };
  for (const auto& [digits, want] : wide)
    EXPECT_EQ(ParseTrailingID(p + digits, p, "", top), want) << digits;
}

// 499 and 599 are unregistered and fall back to the name of their class; 600 and 0 lie outside 100
// to 599, so they have no class and give an empty phrase.
TEST(ReasonPhraseTest, StandardPhrasesAndClassNames) {
  const std::pair<int, std::string_view> cases[] = {
      {404, "Not Found"},
      {409, "Conflict"},
      {418, "I'm a teapot"},
      {422, "Unprocessable Content"},
      {425, "Too Early"},
      {507, "Insufficient Storage"},
      {511, "Network Authentication Required"},
      {499, "Client Error"},
      {599, "Server Error"},
      {600, ""},
      {0, ""},
  };
  for (const auto& [status, phrase] : cases) EXPECT_EQ(ReasonPhrase(status), phrase) << status;
}

// The s suffix on the binary samples keeps their embedded zero bytes. Built from a plain C string,
// the icon sample, which begins with a zero byte, would be empty and would be sniffed as text.
TEST(SniffContentTypeTest, ImagesMarkupAndText) {
  using namespace std::string_literals;
  struct Case {
    std::string body;
    std::string want;
  };
  // In the last sample the control byte sits at index 512, the first position outside the window.
  // One place earlier it would turn the result from text into binary.
  const Case cases[] = {
      {testing::IconPng(), "image/png"},
      {testing::CoverJpeg(), "image/jpeg"},
      {"GIF89a\x01\x00"s, "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"BM\x00\x00"s, "image/bmp"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"  \n<!doctype html><html>", "text/html; charset=utf-8"},
      {"<HTML><body>", "text/html; charset=utf-8"},
      {"<p>hi</p>", "text/html; charset=utf-8"},
      {"<!-- x -->", "text/html; charset=utf-8"},
      {"<?xml version='1.0'?><svg/>", "text/xml; charset=utf-8"},
      {"{\"error\":\"not found\"}", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {"\x01\x02\x03binary"s, "application/octet-stream"},
      // Only the first 512 bytes count.
      {std::string(512, 'a') + "\x01"s, "text/plain; charset=utf-8"},
  };
  // A failure prints just the first 20 bytes, enough to recognise the sample without dumping a
  // whole image.
  for (const auto& c : cases) EXPECT_EQ(SniffContentType(c.body), c.want) << c.body.substr(0, 20);
}

// Members are built in declaration order: the world and the handler both take the server in their
// initialisers, so the server must stay first. It is then also destroyed last, after the objects
// set up from it.
class AssetProxyTest : public ::testing::Test {
 protected:
  // Leaves `cancelled` empty, so the handler has to cope with a request that carries no
  // cancellation check. The request and response are locals, which lets several threads call this
  // at once on the shared handler.
  ProxyResponse Get(const std::string& path, const std::string& method = "GET") {
    ProxyRequest r;
    r.method = method;
    r.path = path;
    ProxyResponse w;
    handler_.ServeHTTP(r, w);
    return w;
  }
  static std::string Icon(const std::string& id) {
    return std::string(endpoints::kLocalItemIconPrefix) + id + ".png";
  }
  static std::string News(int64_t n) {
    return std::string(endpoints::kLocalNewsImagePrefix) + std::to_string(n);
  }

  FakeBackend upstream_;
  FakeLauncherWorld world_{upstream_};
  // The extra slashes give the constructor something to normalise; the icon test then expects the
  // base to equal the address without them.
  AssetProxyHandler handler_{upstream_.Url(FakeLauncherWorld::kIconPath) + "//"};
};

// Wrong methods, unknown prefixes, malformed ids and unregistered news numbers are all settled
// before any fetch, which the final request count of zero proves.
TEST_F(AssetProxyTest, OnlyGetOnKnownPaths) {
  for (const char* method : {"POST", "HEAD", "PUT"}) {
    auto w = Get(Icon("1"), method);
    EXPECT_EQ(w.status, 405) << method;
    ASSERT_NE(w.Header("Allow"), nullptr);
    EXPECT_EQ(*w.Header("Allow"), "GET");
  }
  EXPECT_EQ(Get("/_morvi/other/1.png").status, 404);
  EXPECT_EQ(Get(Icon("01")).status, 404);
  EXPECT_EQ(Get(News(1)).status, 404);  // no news fetched yet
  EXPECT_EQ(upstream_.RequestCount(), 0U);
}

// The fake upstream's other headers must not leak through. The total of five covers the type,
// length, nosniff, Cache-Control and ETag checked above it, so an additional relayed header fails
// the test even if it is not named here.
TEST_F(AssetProxyTest, IconIsRelayedWithItsCacheHeadersOnly) {
  EXPECT_EQ(handler_.item_icon_base(), upstream_.Url(FakeLauncherWorld::kIconPath));
  auto w = Get(Icon("0"));
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, testing::IconPng());
  EXPECT_EQ(upstream_.LastRequest().path, std::string(FakeLauncherWorld::kIconPath) + "0.png");
  EXPECT_EQ(upstream_.LastRequest().Header("Accept"), "image/png");
  EXPECT_EQ(*w.Header("Content-Type"), "image/png");
  EXPECT_EQ(*w.Header("Content-Length"), std::to_string(testing::IconPng().size()));
  EXPECT_EQ(*w.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(*w.Header("Cache-Control"), "public, max-age=86400");
  EXPECT_EQ(*w.Header("ETag"), "\"icon-1\"");
  EXPECT_EQ(w.Header("Set-Cookie"), nullptr);
  EXPECT_EQ(w.headers.size(), 5U);
}

TEST_F(AssetProxyTest, UpstreamFaultsForIcons) {
  struct Case {
    Fault fault;
    int status;
  };
  // Upstream error statuses such as 404 and 503 come through unchanged, while a reply the handler
  // itself rejects becomes 502. A JPEG is a valid image but still gives 502, because icons must be
  // exactly image/png. The size limit is inclusive: 1 MiB passes.
  const Case cases[] = {
      {Fault::kExactLimit, 200}, {Fault::kOverLimit, 502}, {Fault::kNotFound, 404},
      {Fault::kDown, 503},       {Fault::kRedirect, 502},  {Fault::kHtml, 502},
      {Fault::kJpeg, 502},
  };
  for (const auto& c : cases) {
    // The fault stays set until the next change, so each pass overwrites the one before and the
    // same icon path can be reused.
    world_.Change([&](auto& s) { s.icon_fault = c.fault; });
    auto w = Get(Icon("42"));
    EXPECT_EQ(w.status, c.status) << static_cast<int>(c.fault);
    EXPECT_EQ(w.Header("Set-Cookie"), nullptr);
    if (c.status == 200) {
      EXPECT_EQ(w.body.size(), size_t{1024} * 1024);
    }
    if (c.status == 404) {
      EXPECT_EQ(w.body, "Not Found\n");  // not the upstream's page
    }
  }
  // Every upstream error status answers its own phrase, never an empty body.
  for (int status : {409, 418, 422, 499}) {
    // The leading 9 gives each status its own icon id, for example 9409 for 409, so the registered
    // replies do not replace one another.
    upstream_.On("GET", "/item-icons/9" + std::to_string(status) + ".png",
                 testing::BytesOfSize(10, status));
    auto w = Get(Icon("9" + std::to_string(status)));
    EXPECT_EQ(w.status, status);
    EXPECT_EQ(w.body, std::string(ReasonPhrase(status)) + "\n");
    // The comparison above uses ReasonPhrase on both sides and would also hold for an empty
    // phrase, leaving a body of one newline. This length check rules that out.
    EXPECT_GT(w.body.size(), 1U) << status;
  }
  // An error reply is passed on by status only, and only when its body is
  // readable within 64 KiB.
  upstream_.On("GET", "/item-icons/77.png", testing::BytesOfSize(size_t{64} * 1024, 404));
  upstream_.On("GET", "/item-icons/78.png", testing::BytesOfSize(size_t{64} * 1024 + 1, 404));
  EXPECT_EQ(Get(Icon("77")).status, 404);
  EXPECT_EQ(Get(Icon("78")).status, 502);

  // A refused connection yields no upstream status to pass on, so the handler has to answer 502 by
  // itself.
  AssetProxyHandler closed(FakeBackend::ClosedPortUrl());
  ProxyResponse w;
  closed.ServeHTTP({.path = Icon("1")}, w);
  EXPECT_EQ(w.status, 502);
}

// Unlike icons, covers may be of more than one image type: number 1 is a JPEG and number 2 a PNG,
// and both are served through the same path.
TEST_F(AssetProxyTest, NewsCoversAnyImageTypeFromTheCurrentTable) {
  handler_.SetNewsImages({{1, upstream_.Url("/covers/one.jpg")},
                          {2, upstream_.Url("/covers/two.png")},
                          {3, upstream_.Url("/covers/three.jpg")}});
  auto jpeg = Get(News(1));
  ASSERT_EQ(jpeg.status, 200);
  // Asked only for types that the content check lets through.
  std::string accept = upstream_.LastRequest().Header("Accept");
  // An empty Accept header would satisfy the loop below without restricting anything, so it is
  // excluded first.
  EXPECT_FALSE(accept.empty());
  for (const char* refused : {"avif", "*", "svg", "heic", "jxl"})
    EXPECT_EQ(accept.find(refused), std::string::npos) << accept;
  EXPECT_EQ(*jpeg.Header("Content-Type"), "image/jpeg");
  EXPECT_EQ(*jpeg.Header("Last-Modified"), "Tue, 01 Dec 2026 08:00:00 GMT");
  EXPECT_EQ(*jpeg.Header("Expires"), "Thu, 31 Dec 2026 23:00:00 GMT");
  EXPECT_EQ(jpeg.Header("X-Served-By"), nullptr);
  EXPECT_EQ(jpeg.Header("Set-Cookie"), nullptr);
  EXPECT_EQ(Get(News(2)).status, 200);

  world_.Change([](auto& s) { s.cover_fault = Fault::kHtml; });
  EXPECT_EQ(Get(News(1)).status, 502);
  world_.Change([](auto& s) { s.cover_fault = Fault::kOverLimit; });
  EXPECT_EQ(Get(News(1)).status, 502);
  // The fault must be cleared here, or the last request for number 3 would fail because of the
  // oversized reply and say nothing about the table.
  world_.Change([](auto& s) { s.cover_fault = Fault::kNone; });

  // Setting a table replaces the old one instead of merging into it. Number 1 was served earlier
  // in this test and now gives 404, so a previous success does not keep a number alive.
  handler_.SetNewsImages({{3, upstream_.Url("/covers/three.jpg")}});
  EXPECT_EQ(Get(News(1)).status, 404);
  EXPECT_EQ(Get(News(3)).status, 200);
}

// ServeHTTP blocks the calling thread, so a second thread plays the page and gives up after 300
// ms. The 4 second bound lies below both the 8 second stall and the 10 second upstream timeout, so
// finishing in time can only come from the cancellation check.
TEST_F(AssetProxyTest, AnAbandonedRequestEndsItsUpstreamFetch) {
  world_.Change([](auto& s) {
    s.icon_fault = Fault::kStall;
    s.stall = std::chrono::seconds(8);
  });
  // Atomic because one thread sets it while the fetch polls it from another.
  std::atomic<bool> gone{false};
  ProxyRequest r{.method = "GET", .path = Icon("5"), .cancelled = [&gone] { return gone.load(); }};
  ProxyResponse w;
  auto start = std::chrono::steady_clock::now();
  std::thread page([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gone = true;
  });
  handler_.ServeHTTP(r, w);
  page.join();
  EXPECT_EQ(w.status, 502);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// 5000000000 exceeds the default maximum of ParseTrailingID, so the news route has to pass a wider
// one. Cut to 32 bits it would become 705032704, a number missing from the table.
TEST_F(AssetProxyTest, ACoverNumberAboveThirtyOneBitsIsServed) {
  const int64_t big = 5000000000;
  handler_.SetNewsImages({{big, upstream_.Url("/covers/one.jpg")}});
  EXPECT_EQ(Get(News(big)).status, 200);
}

TEST_F(AssetProxyTest, UpstreamFetchesInFlightAreBoundedAndTheRestWait) {
  // Four times the limit, 24 requests for 6 places, so most must queue. At 150 ms per fetch they
  // need at least four rounds, about 600 ms.
  constexpr int kPage = 4 * kImageFetchesInFlight;
  for (int i = 0; i < kPage; ++i) {
    testing::Reply slow;
    slow.content_type = "image/png";
    slow.body = testing::IconPng();
    slow.delay = std::chrono::milliseconds(150);  // each fetch is in flight a while
    upstream_.On("GET", std::string(FakeLauncherWorld::kIconPath) + std::to_string(i) + ".png",
                 slow);
  }
  std::vector<std::thread> page;
  page.reserve(kPage);
  std::atomic<int> answered{0};
  for (int i = 0; i < kPage; ++i)
    page.emplace_back([&, i] { answered += Get(Icon(std::to_string(i))).status == 200; });
  for (auto& t : page) t.join();
  EXPECT_EQ(answered.load(), kPage);  // the ones that waited were answered too
  // Equality checks both directions: a higher peak means the bound leaks, a lower one means places
  // stay unused while requests are waiting.
  EXPECT_EQ(upstream_.PeakConcurrent(), kImageFetchesInFlight);
}

TEST_F(AssetProxyTest, ARequestWaitingForAPlaceEndsWhenAbandoned) {
  world_.Change([](auto& s) {
    s.icon_fault = Fault::kStall;
    s.stall = std::chrono::seconds(3);
  });
  // With a capacity of one, the stalled request for icon 1 occupies the whole handler and the
  // request for icon 2 can only wait.
  AssetProxyHandler one(upstream_.Url(FakeLauncherWorld::kIconPath), 1);
  std::thread holder([&] {
    ProxyResponse w;
    one.ServeHTTP({.path = Icon("1")}, w);
  });
  // Gives the holder time to take the only place. If the second request got it first, it would go
  // upstream and the final count of one would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::atomic<bool> gone{false};
  std::thread page([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gone = true;
  });
  ProxyResponse w;
  auto start = std::chrono::steady_clock::now();
  // The call starts about 200 ms into the 3 second stall and is abandoned 200 ms later. Waiting
  // for the place to come free would take roughly 2.8 seconds, so the 2 second bound separates the
  // two outcomes.
  one.ServeHTTP({.path = Icon("2"), .cancelled = [&gone] { return gone.load(); }}, w);
  auto waited = std::chrono::steady_clock::now() - start;
  page.join();
  // The holder uses the local handler, so it must finish before that handler goes out of scope.
  holder.join();
  EXPECT_EQ(w.status, 502);
  EXPECT_LT(waited, std::chrono::seconds(2));
  EXPECT_EQ(upstream_.RequestCount(), 1U);  // the abandoned one never went upstream
}

TEST_F(AssetProxyTest, ConcurrentRequestsWhileTheTableIsReplaced) {
  // Each fetch stays in flight a while, so the readers overlap however
  // loaded the machine is.
  testing::Reply slow;
  slow.content_type = "image/jpeg";
  slow.body = testing::CoverJpeg();
  slow.delay = std::chrono::milliseconds(30);
  upstream_.On("GET", "/covers/one.jpg", slow);
  std::atomic<bool> stop{false};
  // The first table is set before any thread starts, so a reader that runs ahead of the writer
  // still finds number 1.
  handler_.SetNewsImages({{1, upstream_.Url("/covers/one.jpg")}});
  // Number 1 is in each table, so no read may miss it, while the second key alternates between 2
  // and 3 to make the contents really change under the readers.
  std::thread writer([&] {
    for (int i = 0; !stop; ++i)
      handler_.SetNewsImages(
          {{1, upstream_.Url("/covers/one.jpg")}, {2 + i % 2, upstream_.Url("/covers/two.png")}});
  });
  std::vector<std::thread> readers;
  readers.reserve(8);
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) ok += Get(News(1)).status == 200;
    });
  for (auto& t : readers) t.join();
  // The writer is stopped after the readers have been joined, so replacement goes on throughout
  // all 80 reads.
  stop = true;
  writer.join();
  EXPECT_EQ(ok.load(), 80);
  // Guards the test itself: without overlapping fetches the 80 successes would show nothing about
  // concurrent use.
  EXPECT_GT(upstream_.PeakConcurrent(), 1);
}

#ifdef MORVI_AUTOMATION
// The news reader and the handler together, with the fake backend standing
// in for the backend and the image host (reached through a host mapping).
class NewsThroughHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.UseAsBackend();
    // Connections to the news image host on port 443 are sent to the fake server's own port on the
    // loopback address, so the addresses in the news keep their real host name.
    mapped_.emplace(http::HostMapping{{std::string(endpoints::kNewsImageHosts[0]) +
                                       ":443:127.0.0.1:" + std::to_string(backend_.port())}});
    SetNewsImageSink(&handler_);
  }
  void TearDown() override {
    // The registered sink points at a fixture member. TearDown runs before the members are
    // destroyed, so clearing it here keeps a later GetNews from reaching a dead handler.
    SetNewsImageSink(nullptr);
    mapped_.reset();
  }
  FakeBackend backend_{FakeBackend::Scheme::kHttps};
  std::optional<Scoped<http::HostMapping>> mapped_;
  FakeLauncherWorld world_{backend_};
  AssetProxyHandler handler_{backend_.Url(FakeLauncherWorld::kIconPath)};
  CallContext call_;
};

// The test never fills the table itself: GetNews delivers it through the sink. Erasing the first
// news entry and fetching again must withdraw number 3, which the first half shows being served.
TEST_F(NewsThroughHandlerTest, ANumberOfThePreviousListIsGoneAfterTheNextFetch) {
  world_.Change(
      [](auto& s) { s.image_origin = std::string("https://") + endpoints::kNewsImageHosts[0]; });
  ASSERT_TRUE(GetNews(call_));
  ProxyResponse w;
  handler_.ServeHTTP({.path = std::string(endpoints::kLocalNewsImagePrefix) + "3"}, w);
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, testing::CoverJpeg());

  world_.Change([](auto& s) { s.news.erase(s.news.begin()); });
  ASSERT_TRUE(GetNews(call_));
  ProxyResponse stale;
  handler_.ServeHTTP({.path = std::string(endpoints::kLocalNewsImagePrefix) + "3"}, stale);
  EXPECT_EQ(stale.status, 404);
}

// The music service's covers: its image host is the fake backend over
// HTTPS, reached through a host mapping as the real host would be.
class MusicCoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desk_.Install(backend_);
    backend_.UseAsBackend();  // trusts the test authority
    mapped_.emplace(http::HostMapping{{std::string(testing::FakeMusicDesk::kImageHost) +
                                       ":443:127.0.0.1:" + std::to_string(backend_.port())}});
  }
  void TearDown() override { mapped_.reset(); }
  ProxyResponse Get(const std::string& path) {
    ProxyResponse w;
    handler_.ServeHTTP({.path = path}, w);
    return w;
  }
  static std::string Cover(const std::string& n) {
    return std::string(endpoints::kLocalMusicCoverPrefix) + n;
  }
  // Only the handler calls this server.
  size_t Fetches() const { return backend_.RequestCount(); }

  FakeBackend backend_{FakeBackend::Scheme::kHttps};
  testing::FakeMusicDesk desk_;
  std::optional<Scoped<http::HostMapping>> mapped_;
  AssetProxyHandler handler_{backend_.Url(FakeLauncherWorld::kIconPath)};
};

// Registering a cover does no fetching: after two AddMusicCover calls and one page request, the
// upstream has seen exactly one request. The missing Authorization header shows that the image
// host receives no credentials.
TEST_F(MusicCoverTest, ACoverTheServiceReturnedIsServedWithItsCacheHeadersOnly) {
  const std::string address = testing::FakeMusicDesk::CoverUrl(0, 1);
  const std::string path = handler_.AddMusicCover(address);
  EXPECT_EQ(path, Cover("1"));
  EXPECT_EQ(handler_.AddMusicCover(address), path);  // the same cover keeps its number
  auto w = Get(path);
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, testing::CoverJpeg());
  EXPECT_EQ(*w.Header("Content-Type"), "image/jpeg");
  EXPECT_EQ(*w.Header("Cache-Control"), "public, max-age=31536000");
  EXPECT_EQ(*w.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.Header("Access-Control-Allow-Origin"), nullptr);
  ASSERT_EQ(Fetches(), 1U);
  EXPECT_EQ(backend_.LastRequest().path, "/music-images/cover-0-1.jpg");
  EXPECT_EQ(backend_.LastRequest().Header("Authorization"), "");
}

TEST_F(MusicCoverTest, OnlyAddressesTheServiceReturnedAreFetched) {
  // Nothing handed over yet: no number is known.
  for (const char* n : {"1", "0", "01", "1/2", "-1", ""}) EXPECT_EQ(Get(Cover(n)).status, 404) << n;
  // Addresses the handler does not take from the service at all.
  const char* refused[] = {
      "http://images.music.test/music-images/cover-0-1.jpg",
      "https://user:pw@images.music.test/music-images/cover-0-1.jpg",
      "https://images.music.test:8443/music-images/cover-0-1.jpg",
      "https:images.music.test/music-images/cover-0-1.jpg",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "/_morvi/music-covers/1",
      "",
  };
  // The list varies one thing at a time: plain http, user information, an explicit port, missing
  // slashes after the scheme, other schemes, a local path and nothing at all. The 404 for number 1
  // afterwards shows that a refused address is not stored under a number.
  for (const char* address : refused) EXPECT_EQ(handler_.AddMusicCover(address), "") << address;
  EXPECT_EQ(Get(Cover("1")).status, 404);

  // Only the newest covers stay; an older number is gone.
  std::vector<std::string> paths;
  // The inclusive bound registers nine covers, x0 to x8, for eight kept places, so x0 is pushed
  // out and x1 becomes the oldest one left.
  for (size_t i = 0; i <= kMusicCoversKept; ++i)
    paths.push_back(
        handler_.AddMusicCover("https://images.music.test/music-images/x" + std::to_string(i)));
  EXPECT_EQ(Get(paths.front()).status, 404);
  EXPECT_EQ(Fetches(), 0U);
  // Both requests answer 404, and only the fetch count tells them apart: the dropped number is
  // refused locally, whereas this one goes upstream and relays the host's own 404.
  EXPECT_EQ(Get(paths[1]).status, 404);  // kept, but the host does not know it
  EXPECT_EQ(Fetches(), 1U);
}

TEST_F(MusicCoverTest, ANonImageOrAnOverCapBodyIsRefused) {
  const std::string path = handler_.AddMusicCover(testing::FakeMusicDesk::CoverUrl(1, 0));
  // Padding or cutting happens at the end, so the JPEG signature at the front survives and the
  // size alone decides between 200 and 502.
  auto jpeg = [](size_t size) {
    testing::Reply r;
    r.content_type = "image/jpeg";
    r.body = testing::CoverJpeg();
    r.body.resize(size, '\0');
    return r;
  };
  const std::pair<testing::Reply, int> cases[] = {
      {testing::HtmlPage(200), 502},
      {testing::JsonReply({{"url", "https://elsewhere.test/x.jpg"}}), 502},
      {jpeg(kMusicCoverLimit + 1), 502},
      {jpeg(kMusicCoverLimit), 200},
  };
  // All replies are registered on the same path and requested through the same number. The
  // accepted one comes last, which also shows that earlier refusals are not remembered.
  for (const auto& [reply, status] : cases) {
    backend_.On("GET", "/music-images/cover-1-0.jpg", reply);
    auto w = Get(path);
    EXPECT_EQ(w.status, status) << reply.body.substr(0, 20);
    if (status == 200) {
      EXPECT_EQ(w.body.size(), size_t{8} * 1024 * 1024);
    }
  }
}
#endif

}  // namespace
}  // namespace morvi
