/*
 * Drives the placement methods by name through a signed-in test session and checks both ends: the
 * request the backend recorded, and the value or error the caller gets. A fake desk holds the
 * placements, drafts and plans and answers the endpoints; where a test needs a malformed reply, a
 * canned one takes the place of the desk's. The desk keeps its state for the length of a test, so
 * draft ids, revisions and plan tokens from one answer feed later calls, and the order of the
 * calls matters.
 */
#include "admin/placement.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/placement_endpoints.h"
#include "testing/fake_placement_desk.h"
#include "testing/session_base.h"

namespace morvi {
namespace {

using nlohmann::json;
namespace ep = endpoints;

constexpr size_t kMiB = 1024 * 1024;

// The length comes from the decoder and not from a terminator, because a PNG holds zero bytes that
// would cut the string short. The buffer is GLib's, so it is copied and then released with g_free.
std::string Unbase64(const std::string& text) {
  gsize n = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &n);
  std::string out(reinterpret_cast<const char*>(bytes), n);
  g_free(bytes);
  return out;
}

class PlacementTest : public testing::FolderSessionTest<&RegisterPlacementMethods> {
 protected:
  // The base goes first because backend_ comes from it, and the desk must be installed there
  // before a test sends a request.
  void SetUp() override {
    FolderSessionTest::SetUp();
    desk_.Install(*backend_);
    SignIn(token_, MakeUser(9, "mapper@morvi.gg"));
  }

  // The first editable placement on plane 0 inside the atlas.
  std::string EditableKey() const {
    for (const auto& key : desk_.Keys()) {
      json p = desk_.Placement(key);
      if (p["editable"] == true && p["plane"] == 0 && p["x"].get<int64_t>() < 16000) return key;
    }
    return "";
  }

  std::string token_ = Token("mapper");
  std::vector<std::string> permissions_ = {"game.cachemanager", "game.cache-deploy"};
  // The desk asks this callback who is calling. It reads token_ and permissions_ at the time of
  // the request, so a test can change permissions_ midway and the next call is judged by the new
  // list. A wrong or missing bearer token yields no staff member.
  testing::FakePlacementDesk desk_{[this](const testing::RecordedRequest& r)
                                       -> std::optional<testing::FakePlacementDesk::Staff> {
    if (r.Header("Authorization") != "Bearer " + token_) return std::nullopt;
    return testing::FakePlacementDesk::Staff{"Mapper", permissions_};
  }};
};

TEST_F(PlacementTest, EveryMethodNeedsASessionAndSendsNothingWithout) {
  const std::string rev(64, 'a');
  // The tile's arguments are within its ranges, so its refusal can't come from the argument
  // checks. The preview takes one argument that is itself a list, hence the nested arrays.
  const std::pair<const char*, json> calls[] = {
      {"NpcPlacementUnderlay", json::array()},
      {"NpcPlacementUnderlayTile", {12850, 0, rev}},
      {"NpcPlacementList", {"", 1, 100, -1, "all", "all", "all"}},
      {"NpcPlacementMap", {0}},
      {"NpcPlacementGet", {"primary/1"}},
      {"NpcPlacementValidate", {json{{"x", 1}}, ""}},
      {"NpcPlacementStage", {"create", "", json{{"x", 1}}, rev, "", ""}},
      {"NpcPlacementStaging", json::array()},
      {"NpcPlacementDiscard", {"draft-1", "1"}},
      {"NpcPlacementPreview", json::array({json::array({"draft-1"})})},
      {"NpcPlacementPublish", {"plan", true}},
  };
  CloseSession();
  for (const auto& [method, args] : calls) {
    auto r = Call(method, args);
    ASSERT_FALSE(r) << method;
    EXPECT_TRUE(r.error().Has(ErrorCode::kUnauthorized)) << method;
    EXPECT_EQ(r.error().Text(), kNotSignedInText) << method;
  }
  EXPECT_EQ(backend_->RequestCount(), 0u);
}

// A reply that is not an object does not decode: it is never shown as an
// empty success.
TEST_F(PlacementTest, ARepliedListOrTextIsAnUnreadableReply) {
  // All four bodies are well-formed JSON, so what fails is the shape and not the parsing.
  for (const char* body : {"[1]", "\"published\"", "null", "7"}) {
    testing::Reply reply;
    reply.body = body;
    backend_->On(ep::kNpcPlacementStaging, reply);
    backend_->On(ep::kNpcPlacementPublish, reply);
    for (const auto& [method, args] :
         {std::pair<const char*, json>{"NpcPlacementStaging", json::array()},
          {"NpcPlacementPublish", {"plan", true}}}) {
      auto r = Call(method, args);
      ASSERT_FALSE(r) << method << " " << body;
      EXPECT_TRUE(r.error().Has(ErrorCode::kDecode)) << method << " " << body;
    }
  }
}

TEST_F(PlacementTest, TheListAndTheMapSendOnlyWhatIsSet) {
  // The second row is out of range throughout: page 0 becomes 1, per 251 falls back to the default
  // 100 rather than to the maximum 250, and plane 16 and the empty filters are dropped. The third
  // shows that plane 15 is still sent, the fourth that plane 0 is a real plane and that per 250 is
  // kept. The query is compared as a whole string, so its keys have to come in alphabetical order,
  // with the space in the search written as a plus sign.
  struct Case {
    json args;
    const char* query;
  } lists[] = {
      {{"", 1, 100, -1, "all", "all", "all"}, "page=1&per=100"},
      {{"", 0, 251, 16, "", "", ""}, "page=1&per=100"},
      {{"", -3, 0, 15, "all", "all", "all"}, "page=1&per=100&plane=15"},
      {{"Dark wizard", 2, 250, 0, "fixed", "runtime", "clean"},
       "draft=clean&movement=fixed&page=2&per=250&plane=0&search=Dark+wizard&source=runtime"},
  };
  for (const auto& c : lists) {
    auto r = Call("NpcPlacementList", c.args);
    ASSERT_TRUE(r) << c.args << " " << r.error().Text();
    EXPECT_EQ(backend_->LastRequest().query, c.query) << c.args;
  }
  // The desk's answer comes back as it was sent.
  auto all = Call("NpcPlacementList", {"", 1, 100, -1, "all", "all", "all"});
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)["total"], 320);
  EXPECT_EQ((*all)["items"].size(), 100u);
  EXPECT_EQ((*all)["source_revision"], desk_.SourceRevision());

  for (const auto& [plane, query] : {std::pair{16, ""}, {-1, ""}, {2, "plane=2"}}) {
    ASSERT_TRUE(Call("NpcPlacementMap", {plane}));
    EXPECT_EQ(backend_->LastRequest().query, query) << plane;
    EXPECT_EQ(backend_->LastRequest().raw_path, ep::kNpcPlacementMap.path) << plane;
  }
}

TEST_F(PlacementTest, ATileIsCheckedBeforeItIsAskedForAndMustBeAPng) {
  const std::string rev = desk_.UnderlayRevision();
  std::string upper = rev;
  upper[0] = 'A';
  // Regions -1 and 65536 and planes -1 and 4 sit one step past their ranges. The last revision
  // swaps its first three characters for "../", and 3 + 61 = 64, so its length passes and only the
  // character check can refuse it.
  const json refused[] = {{-1, 0, rev},
                          {65536, 0, rev},
                          {12850, 4, rev},
                          {12850, -1, rev},
                          {12850, 0, upper},
                          {12850, 0, rev + "0"},
                          {12850, 0, "../" + rev.substr(3)}};
  for (const auto& args : refused) {
    EXPECT_FALSE(Call("NpcPlacementUnderlayTile", args)) << args;
  }
  EXPECT_EQ(backend_->RequestCount(), 0u);

  auto tile = Call("NpcPlacementUnderlayTile", {12850, 0, rev});
  ASSERT_TRUE(tile) << tile.error().Text();
  const std::string url = tile->get<std::string>();
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  const std::string png = Unbase64(url.substr(prefix.size()));
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // After the 8-byte signature come 4 bytes of chunk length, so the type of the first chunk stands
  // at offset 12; in a PNG that chunk is IHDR.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(backend_->LastRequest().path,
            "/api/launcher/admin/npc-placements/underlay/" + rev + "/0/12850");

  // What is not a PNG, or too long, is an error; 1 MiB exactly is read.
  std::string big_png = std::string("\x89PNG\r\n\x1a\n", 8);
  // Only the signature is real and the rest is filler, so accepting this body shows that the
  // method does not insist on an image that can be decoded.
  big_png.resize(kMiB, 'x');
  // The 7-byte body is the signature without its last byte: a reply too short to hold the
  // signature must be refused, as must an empty one. One byte past the limit turns the accepted
  // filler into a refused one.
  const std::pair<std::string, bool> bodies[] = {
      {"GIF89a\x01\x00\x01\x00\x00\x00\x00;", false},
      {std::string("\x89PNG\r\n\x1a", 7), false},
      {"", false},
      {big_png + "x", false},
      {big_png, true},
  };
  for (const auto& [body, ok] : bodies) {
    testing::Reply reply;
    reply.content_type = "image/png";
    reply.body = body;
    backend_->On(ep::kNpcPlacementUnderlayTile, reply);
    auto r = Call("NpcPlacementUnderlayTile", {12850, 0, rev});
    EXPECT_EQ(static_cast<bool>(r), ok) << body.size();
    if (ok) {
      EXPECT_EQ(Unbase64(r->get<std::string>().substr(prefix.size())), body);
    }
  }
}

TEST_F(PlacementTest, StagingSendsOnlyTheKeysItHas) {
  const std::string key = EditableKey();
  const std::string rev = desk_.SourceRevision();
  auto deleted = Call("NpcPlacementStage", {"delete", key, nullptr, rev, "", ""});
  ASSERT_TRUE(deleted) << deleted.error().Text();
  // The body is compared whole, so a null placement or an empty queue id sent along would fail
  // here.
  EXPECT_EQ(backend_->LastRequest().Json(),
            json({{"operation", "delete"}, {"source_revision", rev}, {"source_key", key}}));
  ASSERT_EQ((*deleted)["ok"], true);
  const json draft = (*deleted)["draft"];

  // Replacing the draft sends its id and revision; the key goes escaped as
  // one path segment where it is part of the path.
  json moved = desk_.Placement(key);
  moved["x"] = moved["x"].get<int64_t>() + 1;
  auto replaced =
      Call("NpcPlacementStage", {"update", key, moved, rev, draft["id"], draft["revision"]});
  ASSERT_TRUE(replaced) << replaced.error().Text();
  json sent = backend_->LastRequest().Json();
  EXPECT_EQ(sent["queue_id"], draft["id"]);
  EXPECT_EQ(sent["queue_revision"], draft["revision"]);
  EXPECT_EQ(sent["placement"]["x"], moved["x"]);
  ASSERT_TRUE(Call("NpcPlacementGet", {key}));
  EXPECT_EQ(backend_->LastRequest().raw_path.find("/"), 0u);
  // raw_path still has its escapes, so the slash inside the key can be seen there as %2F.
  EXPECT_NE(backend_->LastRequest().raw_path.find("primary%2F"), std::string::npos)
      << backend_->LastRequest().raw_path;

  // A creation sends neither key nor queue fields; a placement that is not
  // an object is refused before anything is sent.
  json fresh = {{"npc_id", 3}, {"x", 3333}, {"y", 3111}, {"plane", 0}, {"walk_type", 2}};
  ASSERT_TRUE(Call("NpcPlacementStage", {"create", "", fresh, rev, "", ""}));
  sent = backend_->LastRequest().Json();
  EXPECT_EQ(sent, json({{"operation", "create"}, {"source_revision", rev}, {"placement", fresh}}));
  // The count stays the same only if both calls are turned down locally; a refusal by the desk
  // would raise it.
  size_t before = backend_->RequestCount();
  EXPECT_FALSE(Call("NpcPlacementStage", {"create", "", "x", rev, "", ""}));
  EXPECT_FALSE(Call("NpcPlacementValidate", {json::array(), ""}));
  EXPECT_EQ(backend_->RequestCount(), before);

  // Discarding is a DELETE of the draft with its revision; a stale one is
  // refused by the service.
  auto staging = Call("NpcPlacementStaging");
  ASSERT_TRUE(staging);
  // The delete draft was replaced under its own queue id, so it and the creation make two drafts,
  // not three.
  ASSERT_EQ((*staging)["items"].size(), 2u);
  const json first = (*staging)["items"][0];
  auto stale = Call("NpcPlacementDiscard", {first["id"], "1"});
  ASSERT_FALSE(stale);
  // The HTTP error is looked up inside the returned one, so its presence is checked before the
  // dereference below.
  ASSERT_TRUE(stale.error().Find(ErrorCode::kHttp));
  EXPECT_EQ(stale.error().Find(ErrorCode::kHttp)->http_status(), 409);
  ASSERT_TRUE(Call("NpcPlacementDiscard", {first["id"], first["revision"]}));
  EXPECT_EQ(backend_->LastRequest().method, "DELETE");
  EXPECT_EQ(backend_->LastRequest().Json(), json({{"revision", first["revision"]}}));
  EXPECT_EQ(desk_.DraftCount(), 1u);
}

TEST_F(PlacementTest, AVerifiedPlanPublishesOnceAndTheNextListShowsIt) {
  const std::string key = EditableKey();
  const json stored = desk_.Placement(key);
  json working = stored;
  working["x"] = 3141;
  working["y"] = 3059;
  working["bounds_enabled"] = false;
  auto judged = Call("NpcPlacementValidate", {working, key});
  ASSERT_TRUE(judged) << judged.error().Text();
  EXPECT_EQ((*judged)["ok"], true) << *judged;
  EXPECT_EQ(backend_->LastRequest().Json()["source_key"], key);

  // Against an older source revision the service refuses the draft.
  auto stale = Call("NpcPlacementStage", {"update", key, working, std::string(64, '0'), "", ""});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().Find(ErrorCode::kHttp)->http_status(), 409);

  auto staged = Call("NpcPlacementStage", {"update", key, working, desk_.SourceRevision(), "", ""});
  ASSERT_TRUE(staged) << staged.error().Text();
  const std::string id = (*staged)["draft"]["id"];

  auto plan = Call("NpcPlacementPreview", json::array({json::array({id})}));
  ASSERT_TRUE(plan);
  EXPECT_EQ(backend_->LastRequest().Json(), json({{"ids", {id}}}));
  ASSERT_EQ((*plan)["safe_to_publish"], true) << *plan;
  const std::string token = (*plan)["plan_token"];

  // Without the deploy permission, or without confirmation, nothing applies.
  permissions_ = {"game.cachemanager"};
  EXPECT_FALSE(Call("NpcPlacementPublish", {token, true}));
  permissions_.push_back("game.cache-deploy");
  // Neither refusal uses up the token: the confirmed call further down publishes with the same
  // one.
  EXPECT_FALSE(Call("NpcPlacementPublish", {token, false}));
  // A missing confirmation is not stopped locally: confirm goes out as false and the service
  // decides.
  EXPECT_EQ(backend_->LastRequest().Json(), json({{"plan_token", token}, {"confirm", false}}));
  EXPECT_EQ(desk_.Placement(key)["x"], stored["x"]);

  const std::string before = desk_.SourceRevision();
  auto published = Call("NpcPlacementPublish", {token, true});
  ASSERT_TRUE(published) << published.error().Text();
  EXPECT_NE(desk_.SourceRevision(), before);
  EXPECT_EQ((*published)["source_revision"], desk_.SourceRevision());
  // The edit moves a placement and adds none, so the count stays at 320.
  EXPECT_EQ((*published)["runtime"]["configured_spawns"], 320);

  // The token is used up.
  auto again = Call("NpcPlacementPublish", {token, true});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Find(ErrorCode::kHttp)->http_status(), 409);

  bool seen = false;
  // At 250 rows a page, the 320 placements need two pages: 250 and 70.
  for (int page = 1; page <= 2; ++page) {
    auto rows = Call("NpcPlacementList", {"", page, 250, -1, "all", "all", "all"});
    ASSERT_TRUE(rows);
    for (const auto& item : (*rows)["items"]) {
      if (item["key"] != key) continue;
      EXPECT_EQ(item["x"], 3141);
      EXPECT_EQ(item["y"], 3059);
      EXPECT_EQ(item["draft_status"], "clean");
      seen = true;
    }
  }
  // Without this the test would pass even if the key were on neither page, since the checks in the
  // loop would not run.
  EXPECT_TRUE(seen);
  EXPECT_EQ(desk_.DraftCount(), 0u);
}

// A blocked plan is still a successful call, with safe_to_publish false. The missing plan_token is
// what keeps it from being published, as NpcPlacementPublish takes nothing else that names a plan.
TEST_F(PlacementTest, APlanWithAFailedGateHasNoToken) {
  const std::string key = EditableKey();
  auto staged = Call("NpcPlacementStage", {"delete", key, nullptr, desk_.SourceRevision(), "", ""});
  ASSERT_TRUE(staged);
  desk_.FailGate("backup_written");
  auto blocked =
      Call("NpcPlacementPreview", json::array({json::array({(*staged)["draft"]["id"]})}));
  ASSERT_TRUE(blocked);
  EXPECT_EQ((*blocked)["safe_to_publish"], false);
  EXPECT_FALSE(blocked->contains("plan_token"));
  // A draft overtaken by another edit of the source is in conflict.
  desk_.ChangeSource(key, 3000, 3000);
  auto conflicted = Call("NpcPlacementStaging");
  ASSERT_TRUE(conflicted);
  // The overtaken draft stays in the queue with a new status; it is not dropped.
  EXPECT_EQ((*conflicted)["items"][0]["status"], "conflict");
}

}  // namespace
}  // namespace morvi
