/*
 * Drives the store methods by their bound names against a fake backend that holds two items and
 * one shop. The cases follow a call from its arguments to the query or body that was sent, and
 * back to the JSON the interface would get. Request counts show which calls were refused before
 * anything went out. The shop's id lies beyond the exact range of a double, so rounding anywhere
 * on the way would show up.
 */
#include "admin/stores.h"

#include <gtest/gtest.h>

#include <string>

#include "admin/store_endpoints.h"
#include "app/core/error.h"
#include "backend/endpoints.h"
#include "backend/session.h"
#include "testing/fake_store_desk.h"
#include "testing/session_base.h"

namespace morvi {
namespace {

using nlohmann::json;
namespace ep = endpoints;

// Beyond what a double holds exactly.
constexpr int64_t kBigId = 9007199254740993;

class StoresTest : public testing::FolderSessionTest<&RegisterStoreMethods> {
 protected:
  void SetUp() override {
    // The base goes first, since the desk is installed on the base's `backend_`.
    FolderSessionTest::SetUp();
    desk_.Install(*backend_);
    desk_.SeedItem(1277, "Bronze sword", 26, 13);
    desk_.SeedItem(1279, "Iron sword", 91, 45);
    desk_.SeedShop(kBigId, {.name = "Varrock Swordshop",
                            .npc_id = 551,
                            .items = {{1277, 10, 10, 26, 10}, {1279, 6, 6, 91, 40}}});
    SignIn(token_, MakeUser(9, "staff@morvi.gg"));
  }

  // A save in the interface's own key style, with a fixed head and only the revision and the stock
  // left to the test. Its name differs from the seeded one, so a save that took effect can be told
  // by the name.
  json Payload(const std::string& revision, json items) {
    return {{"expectedRevision", revision}, {"name", "Varrock Swords"}, {"npcId", 551},
            {"currency", "COINS"},          {"canBuyFromPlayer", true}, {"canSellToPlayer", true},
            {"restockIntervalSeconds", 30}, {"items", std::move(items)}};
  }

  std::string token_ = Token("staff");
  std::vector<std::string> permissions_ = {"game.shop.manage-stock"};
  // The check runs for each request and reads `token_` and `permissions_` through `this` at that
  // moment, so a test may change them in between. Another token yields nullopt, which is distinct
  // from a known user with an empty list of permissions.
  testing::FakeStoreDesk desk_{
      [this](const testing::RecordedRequest& r) -> std::optional<std::vector<std::string>> {
        if (r.Header("Authorization") != "Bearer " + token_) return std::nullopt;
        return permissions_;
      }};
};

// Sizes 0 and 201 fall back to 50 while the limit of 200 stays. A single space is not empty and is
// sent as "+". The "&" and "=" in a search are escaped, so "Sword&per=1" stays one value and adds
// no second `per`.
TEST_F(StoresTest, ListNormalisesPagingAndSendsOnlyASetSearch) {
  struct Case {
    json args;
    const char* query;
  } cases[] = {
      {{"", -3, 0}, "page=1&per=50"},
      {{"", 2, 200}, "page=2&per=200"},
      {{"", 1, 201}, "page=1&per=50"},
      {{" ", 1, 50}, "page=1&per=50&search=+"},
      {{"Sword&per=1", 1, 1}, "page=1&per=1&search=Sword%26per%3D1"},
  };
  for (const auto& c : cases) {
    auto r = Call("StoresList", c.args);
    ASSERT_TRUE(r) << c.args << ": " << r.error().Text();
    EXPECT_EQ(backend_->LastRequest().query, c.query) << c.args;
  }
  auto found = Call("StoresList", {"swordshop", 1, 50});
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ((*found)["total"], 1);
  EXPECT_EQ((*found)["stores"][0]["itemCount"], 2);
  EXPECT_EQ((*found)["stores"][0]["npcId"], 551);
}

TEST_F(StoresTest, RefusalsBeforeAnyRequest) {
  auto negative = Call("StoresItemDefinition", {-1});
  ASSERT_FALSE(negative);
  EXPECT_NE(negative.error().Text().find("-1"), std::string::npos) << negative.error().Text();
  // Still no request, so the refusal came from the launcher itself.
  EXPECT_EQ(backend_->RequestCount(), 0u);

  // Id 0 is asked for (the catalog has no such item).
  auto zero = Call("StoresItemDefinition", {0});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Find(ErrorCode::kHttp)->http_status(), 404);
  EXPECT_EQ(backend_->RequestCount(), 1u);
  auto named = Call("StoresItemDefinition", {1279});
  ASSERT_TRUE(named) << named.error().Text();
  EXPECT_EQ((*named)["name"], "Iron sword");

  // Without a session each of the methods must fail as unauthorized. The empty save payload shows
  // that the session is looked at before the arguments matter.
  CloseSession();
  const json calls[][2] = {{"StoresList", {"", 1, 50}},
                           {"StoresGet", {1}},
                           {"StoresSave", {1, json::object()}},
                           {"StoresEnums", json::array()},
                           {"StoresItemDefinition", {1}}};
  for (const auto& [name, args] : calls) {
    auto r = Call(name.get<std::string>(), args);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().Has(ErrorCode::kUnauthorized)) << name;
  }
  // The two requests are those for items 0 and 1279; the calls after the session closed added
  // none.
  EXPECT_EQ(backend_->RequestCount(), 2u);
}

TEST_F(StoresTest, ReadAndSaveKeepSixtyFourBitValuesAndTheRevisionCheck) {
  auto read = CallOrdered("StoresGet", {kBigId});
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ((*read)["id"].get<int64_t>(), kBigId);
  std::vector<std::string> keys;
  // The ordered result keeps the keys as they were written, so this compares their order as well
  // as their names.
  for (const auto& [key, value] : (*read)["items"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"position", "itemId", "itemName", "amount", "currentAmount",
                                      "sellPrice", "buyPrice", "configuredSellFloor",
                                      "minimumAllowedSellPrice", "maximumAllowedBuyPrice"}));
  std::string revision = (*read)["revision"];

  // Another editor saves first: the stale save is refused and changes nothing.
  desk_.ChangeElsewhere(kBigId, "Swords of Varrock");
  auto stale = Call("StoresSave", {kBigId, Payload(revision, json::array())});
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().Text().find("shop_revision_changed"), std::string::npos);
  // Both seeded items are still there, although the stale payload carried an empty stock.
  EXPECT_EQ(desk_.ShopNow(kBigId)->items.size(), 2u);

  // An empty stock goes as it is; the backend decides.
  auto fresh = Call("StoresGet", {kBigId});
  ASSERT_TRUE(fresh);
  json payload = Payload((*fresh)["revision"], json::array());
  auto saved = Call("StoresSave", {kBigId, payload});
  ASSERT_TRUE(saved) << saved.error().Text();
  // The body equals what the interface passed in: nothing was added, dropped or renamed on the way
  // through the record.
  EXPECT_EQ(backend_->LastRequest().Json(), payload);
  // The change id is beyond 2^53 too, so it also has to pass through as an integer.
  EXPECT_GT((*saved)["changeId"].get<int64_t>(), kBigId);
  EXPECT_EQ((*saved)["previousRevision"], (*fresh)["revision"]);
  EXPECT_EQ((*saved)["fresh"]["revision"], (*saved)["newRevision"]);
  EXPECT_EQ((*saved)["fresh"]["items"], json::array());
  EXPECT_EQ((*saved)["fresh"]["id"].get<int64_t>(), kBigId);
  EXPECT_EQ(desk_.ShopNow(kBigId)->name, "Varrock Swords");

  // A price the live game would not take comes back as the backend's text.
  json under = Payload(
      (*saved)["newRevision"],
      {{{"position", 0}, {"itemId", 1279}, {"amount", 1}, {"buyPrice", -1}, {"sellPrice", 44}}});
  auto refused = Call("StoresSave", {kBigId, under});
  ASSERT_FALSE(refused);
  // 44 is one below the floor of 45 that SetUp gave the iron sword.
  EXPECT_EQ(refused.error().Text(), "sellPrice of item 1279 is below its floor 45");
  // Only the accepted save counts; the stale one and the one with the low price do not.
  EXPECT_EQ(desk_.Saves(), 1u);

  // A payload the record cannot hold never leaves the launcher.
  size_t before = backend_->RequestCount();
  auto broken = Call("StoresSave", {kBigId, {{"npcId", 1.5}}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(backend_->RequestCount(), before);
}

}  // namespace
}  // namespace morvi
