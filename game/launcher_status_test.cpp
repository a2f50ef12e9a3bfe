/*
 * Tests the checks on cover addresses, the rewriting of news covers and the bound status and news
 * calls. The address and rewriting tests call the functions directly; the others go through a fake
 * backend whose state is changed before a call, so that fetching and decoding run as well. A
 * recording sink shows which table a news fetch hands over and whether it hands over one at all.
 * Status replies are compared as dumped text, which pins the key order and the omitted keys along
 * with the values.
 */
#include "game/launcher_status.h"

#include <gtest/gtest.h>

#include "app/core/call_context.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "game/launcher_update.h"
#include "testing/fake_backend.h"
#include "testing/fake_launcher_world.h"

namespace morvi {
namespace {

using nlohmann::json;
using testing::FakeBackend;
using testing::Fault;

std::string AsciiUpper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Keeps the tables in order of arrival, so a test can tell an empty table from no call at all.
class RecordingSink : public NewsImageSink {
 public:
  void SetNewsImages(std::map<int64_t, std::string> table) override {
    tables.push_back(std::move(table));
  }
  std::vector<std::map<int64_t, std::string>> tables;
};

TEST(SanitizeImageUrlTest, AcceptsOnlyHttpsOnTheTwoHostsWithoutPortOrUser) {
  const std::string h1 = endpoints::kNewsImageHosts[0];
  const std::string h2 = endpoints::kNewsImageHosts[1];
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  // The "evil" rows put a listed host at the end and at the start of a longer name, which a suffix
  // or prefix match would let through. Rows without "//" right after the first colon, or without a
  // colon, are refused before curl parses anything.
  const Case cases[] = {
      {"https://" + h1 + "/a.jpg", "https://" + h1 + "/a.jpg"},
      {"https://" + h2 + "/b/c.png?w=320&h=180", "https://" + h2 + "/b/c.png?w=320&h=180"},
      {"HTTPS://" + h1 + "/a.jpg#top", "https://" + h1 + "/a.jpg"},
      {"https://" + h1 + "/a.jpg?v=2#frag", "https://" + h1 + "/a.jpg?v=2"},
      {"https://" + AsciiUpper(h2) + "/x.png", "https://" + h2 + "/x.png"},
      {"http://" + h1 + "/a.jpg", std::nullopt},
      {"https://" + h1 + ":443/a.jpg", std::nullopt},
      {"https://" + h1 + ":8443/a.jpg", std::nullopt},
      {"https://user@" + h1 + "/a.jpg", std::nullopt},
      {"https://user:pw@" + h1 + "/a.jpg", std::nullopt},
      {"https://evil" + h1 + "/a.jpg", std::nullopt},
      {"https://" + h1 + ".evil.example/a.jpg", std::nullopt},
      {"https:" + h1 + "/a.jpg", std::nullopt},
      {"https:/" + h1 + "/a.jpg", std::nullopt},
      {"ftp://" + h1 + "/a.jpg", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"data:image/png;base64,AAAA", std::nullopt},
      {"https://", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeImageURL(c.in), c.want) << c.in;
}

TEST(RewriteNewsImagesTest, PointsCoversAtTheLocalHandler) {
  const std::string host = std::string("https://") + endpoints::kNewsImageHosts[0];
  const std::string local = endpoints::kLocalNewsImagePrefix;
  std::vector<NewsArticle> news(6);
  // Both the surrounding spaces and the fragment must be dropped for this cover to be accepted.
  // Its table entry is then replaced by that of news[4], which has the same id.
  news[0] = {.id = 7, .cover_image_url = "  " + host + "/seven.jpg#x "};
  news[1] = {.id = 8, .cover_image_url = "   "};
  news[2] = {.id = 0, .cover_image_url = host + "/zero.jpg"};
  news[3] = {.id = 9, .cover_image_url = "http://elsewhere.example/nine.jpg"};
  news[4] = {.id = 7, .cover_image_url = host + "/seven-later.jpg"};
  news[5] = {.id = -3, .cover_image_url = host + "/negative.jpg"};
  RecordingSink sink;
  RewriteNewsImages(news, &sink);
  EXPECT_EQ(news[0].cover_image_url, local + "7");
  EXPECT_EQ(news[1].cover_image_url, "   ");  // only spaces: left as it was
  EXPECT_EQ(news[2].cover_image_url, "");
  EXPECT_EQ(news[3].cover_image_url, "");
  EXPECT_EQ(news[4].cover_image_url, local + "7");
  EXPECT_EQ(news[5].cover_image_url, "");
  ASSERT_EQ(sink.tables.size(), 1U);
  // Of the six articles only the two with id 7 are accepted, and they share one key, so a single
  // entry remains.
  EXPECT_EQ(sink.tables[0], (std::map<int64_t, std::string>{{7, host + "/seven-later.jpg"}}));

  std::vector<NewsArticle> none;
  RewriteNewsImages(none, &sink);
  ASSERT_EQ(sink.tables.size(), 2U);  // an empty table replaces the last one too
  EXPECT_TRUE(sink.tables[1].empty());
}

class LauncherStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { backend_.UseAsBackend(); }
  // The sink of a finished test was a local of its body and is already gone, so the global pointer
  // must not keep naming it.
  void TearDown() override { SetNewsImageSink(nullptr); }
  CallContext call_;
  FakeBackend backend_;
  // Must stay below backend_: members are initialised in the order they are declared, and this one
  // asks backend_ for its address.
  Scoped<LauncherUpdateOptions> manifest_{
      LauncherUpdateOptions{backend_.Url(testing::FakeLauncherWorld::kManifestPath)}};
  testing::FakeLauncherWorld world_{backend_};
};

TEST_F(LauncherStatusTest, BackendUpGivesItsStatusAndNeverAnUpdate) {
  world_.Change([](auto& s) {
    s.motd = "Double XP <b>weekend</b>";
    // Higher than the running 3.04 on purpose: needs_update must still come out false.
    s.launcher_next = "9.99";
    s.client_version = "1.0.4";
    s.client_size = 52428800;
  });
  EXPECT_EQ(GetLauncherStatus(call_).dump(),
            nlohmann::ordered_json({{"version", "3.04"},
                                    {"needs_update", false},
                                    {"maintenance", false},
                                    {"maintenance_text", ""},
                                    {"motd", "Double XP <b>weekend</b>"},
                                    {"android_url", endpoints::kAndroidUrl},
                                    {"client_version", "1.0.4"},
                                    {"client_size", 52428800}})
                .dump());
  // The manifest is only a fallback, so a good status reply must leave it unrequested.
  EXPECT_TRUE(backend_.RequestsTo(testing::FakeLauncherWorld::kManifestPath).empty());
  EXPECT_FALSE(backend_.LastRequest().HasHeader("Authorization"));
}

TEST_F(LauncherStatusTest, FallsBackOnTheManifestThenOnItsOwnVersion) {
  world_.Change([](auto& s) {
    s.status_fault = Fault::kHtml;
    s.maintenance = true;
    s.maintenance_message = "Back at 18:00";
    // Only the maintenance fields are taken over from the manifest, so the expected motd below is
    // empty.
    s.motd = "not from the manifest";
  });
  // The client's version and size stay empty and zero on this path, so ToJson leaves both keys
  // out.
  EXPECT_EQ(GetLauncherStatus(call_).dump(),
            nlohmann::ordered_json({{"version", "3.04"},
                                    {"needs_update", false},
                                    {"maintenance", true},
                                    {"maintenance_text", "Back at 18:00"},
                                    {"motd", ""},
                                    {"android_url", endpoints::kAndroidUrl}})
                .dump());

  // Only the kind of fault changes; the maintenance state set above still holds. A reply that is
  // too large must lead to the manifest just as the HTML page did.
  world_.Change([](auto& s) { s.status_fault = Fault::kOverLimit; });
  EXPECT_TRUE(GetLauncherStatus(call_)["maintenance"].get<bool>());

  // From here on both the manifest and the backend addresses point at a closed port, so neither
  // source can answer.
  Scoped<LauncherUpdateOptions> manifest_down(
      LauncherUpdateOptions{FakeBackend::ClosedPortUrl() + "/manifest.json"});
  Scoped<api::BackendOptions> backend_down(api::BackendOptions{FakeBackend::ClosedPortUrl()});
  // Maintenance is false again: nothing is remembered from the earlier replies.
  EXPECT_EQ(GetLauncherStatus(call_).dump(),
            nlohmann::ordered_json({{"version", "3.04"},
                                    {"needs_update", false},
                                    {"maintenance", false},
                                    {"maintenance_text", ""},
                                    {"motd", ""},
                                    {"android_url", endpoints::kAndroidUrl}})
                .dump());
}

TEST_F(LauncherStatusTest, NewsComesWithLocalCoversAndTheTableFollowsEachFetch) {
  RecordingSink sink;
  SetNewsImageSink(&sink);
  // Empties one article's tags to check that the key is then left out and not sent as an empty
  // array.
  world_.Change([](auto& s) { s.news[1].tags.clear(); });
  auto news = GetNews(call_);
  ASSERT_TRUE(news) << news.error().Text();
  ASSERT_EQ(news->size(), 3U);
  // Articles keep the order of the reply; GetNews does not sort them by id.
  EXPECT_EQ((*news)[0]["id"], 3);
  EXPECT_EQ((*news)[0]["cover_image_url"], std::string(endpoints::kLocalNewsImagePrefix) + "3");
  EXPECT_EQ((*news)[0]["tags"], json::array({"event"}));
  EXPECT_FALSE((*news)[1].contains("tags"));
  ASSERT_EQ(sink.tables.size(), 1U);
  EXPECT_EQ(sink.tables[0].size(), 3U);
  // The table holds the upstream address, while the article itself carries only the local one.
  EXPECT_EQ(sink.tables[0][3], "https://cdn.morvi.gg/covers/harvest.jpg");

  world_.Change([](auto& s) { s.news_fault = Fault::kDown; });
  // The fetch error is returned before the covers are rewritten, so the sink is not called.
  EXPECT_FALSE(GetNews(call_));
  EXPECT_EQ(sink.tables.size(), 1U);  // a failed fetch keeps the table

  // An object without "updates" still counts as a successful reply: the caller gets null, and the
  // sink gets an empty table that replaces the three covers from before.
  backend_.On(endpoints::kLauncherNews, testing::JsonReply(json::object()));
  auto absent = GetNews(call_);
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->is_null());
  ASSERT_EQ(sink.tables.size(), 2U);
  EXPECT_TRUE(sink.tables[1].empty());
}

}  // namespace
}  // namespace morvi
