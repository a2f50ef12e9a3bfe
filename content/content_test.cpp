/*
 * Calls the content methods by name against a fake backend and checks what the caller gets, what
 * request went out and what the desk holds afterwards. The fixture seeds the desk and signs in as
 * staff before a test body runs. A test then either works with the desk's own behaviour or
 * replaces one route through On with a fixed reply or handler. Request counts taken before and
 * after a call tell a refusal made in the launcher, which sends nothing, from one that the backend
 * answered. Tests of the signed-out state close the session themselves, and one signs in again
 * halfway.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/core/call_context.h"
#include "app/core/events.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "backend/session.h"
#include "content/cache_hub.h"
#include "content/deploy.h"
#include "content/endpoints.h"
#include "content/methods.h"
#include "content/npc_editor.h"
#include "testing/fake_content_desk.h"
#include "testing/session_base.h"

namespace morvi {
namespace {

using nlohmann::json;
namespace ep = endpoints;

// Call finds the methods by the names that the template argument registers. The session, the
// backend and the shell come from the base class, so the tests here share one way of signing in
// and out.
class ContentTest : public testing::FolderSessionTest<&RegisterContentMethods> {
 protected:
  // The base goes first, because the desk is installed on the backend that the base provides.
  void SetUp() override {
    FolderSessionTest::SetUp();
    desk_.Install(*backend_);
    // The arguments are the kind, the first id, the number of records and the name's stem, so the
    // items are 1 to 5, "Rune sword 1" to "Rune sword 5", and the locs are 10 to 12. The six
    // numbers of records differ, so the statistics test would notice two kinds swapped.
    desk_.Seed("items", 1, 5, "Rune sword");
    desk_.Seed("npcs", 1, 4, "Guard");
    desk_.Seed("locs", 10, 3, "Oak door");
    desk_.Seed("seqs", 100, 2, "Walk");
    desk_.Seed("sprites", 1, 6, "Icon");
    desk_.Seed("interfaces", 1, 7, "Bank");
    // Definitions are kept apart from the records above: NPC 2 is "Guard 2" among the records and
    // "Goblin 2" here. The values follow from the id, so item 2 costs 20 and NPC 1 has combat
    // level 2, which later tests rely on.
    for (int64_t id = 1; id <= 3; ++id) {
      desk_.SeedDefinition(
          "item", id,
          {{"name", "Bronze axe " + std::to_string(id)}, {"cost", 10 * id}, {"members", false}});
      desk_.SeedDefinition("npc", id,
                           {{"name", "Goblin " + std::to_string(id)}, {"combat_level", 2 * id}});
    }
    // The address equals the one the desk's check below answers for this token, and a draft's
    // actorName is compared with it.
    SignIn(token_, MakeUser(9, "staff@morvi.gg"));
  }

  // The query of the only request sent since `before` requests.
  std::string OnlyQuerySince(size_t before) {
    // Taken as a copy of the list, so the count and the last request are judged on the same state.
    auto requests = backend_->Requests();
    // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns a
    // value. The test goes on after a wrong count, so the next line has to guard against calling
    // back() on an empty list.
    EXPECT_EQ(requests.size(), before + 1);
    return requests.empty() ? "" : requests.back().query;
  }

  // The desk's check reads this through `this` at each request, so the fixture's sign-in and the
  // desk agree on one token.
  std::string token_ = Token("staff");
  // Names the actor for a request with the staff token and answers nullopt for a different or
  // absent Authorization header.
  testing::FakeContentDesk desk_{[this](const testing::RecordedRequest& r) {
    return r.Header("Authorization") == "Bearer " + token_
               ? std::optional<std::string>("staff@morvi.gg")
               : std::nullopt;
  }};
};

// Covers how arguments become queries and paths: defaults for numbers out of range, empty texts
// left out, escaping, and negative ids stopped before sending.
TEST_F(ContentTest, RequestsTakeTheSharedShape) {
  // A page below 1 becomes 1. A page size outside 1 to 500 falls back to 200 and isn't clamped:
  // 500 stays, while 501 gives 200. The log's limit works alike with 1 to 50 and a default of 30,
  // so 51 gives 30. The search "a&per=1" must arrive escaped, or it would add a second "per" to
  // the query.
  struct Case {
    const char* method;
    json args;
    const char* query;  // sent exactly, keys sorted
  } cases[] = {
      {"CacheListItems", {"", 0, 0}, "page=1&per=200"},
      {"CacheListLocs", {"", -3, 500}, "page=1&per=500"},
      {"CacheListSeqs", {"", 2, 501}, "page=2&per=200"},
      {"CacheListItems", {"rune sword", 1, 2}, "page=1&per=2&search=rune+sword"},
      {"CacheListItems", {"a&per=1", 1, 2}, "page=1&per=2&search=a%26per%3D1"},
      {"CacheGetVcsLog", {"", 0, ""}, "limit=30"},
      {"CacheGetVcsLog", {"items/2.toml", 51, ""}, "limit=30&path=items%2F2.toml"},
      {"CacheGetVcsLog", {"", 50, ""}, "limit=50"},
  };
  for (const auto& c : cases) {
    // Counted anew for each case, so that OnlyQuerySince also proves that one call sends one
    // request.
    size_t before = backend_->RequestCount();
    auto r = Call(c.method, c.args);
    ASSERT_TRUE(r) << c.method << " " << c.args << ": " << r.error().Text();
    EXPECT_EQ(OnlyQuerySince(before), c.query) << c.method << " " << c.args;
  }

  // The fake reads the query, so the search and the paging took effect.
  auto page = Call("CacheListItems", {"rune SWORD", 2, 2});
  ASSERT_TRUE(page);
  // The total counts the matches and not the page: five names match whatever their case, and page
  // 2 of size 2 holds the third and fourth.
  EXPECT_EQ((*page)["total"], 5);
  EXPECT_EQ((*page)["items"], json::parse(R"([{"id":3,"name":"Rune sword 3"},
                                              {"id":4,"name":"Rune sword 4"}])"));

  // Ids go in decimal; a negative one is refused with nothing sent.
  auto zero = Call("CacheGetItem", {0});
  // Zero is not refused in the launcher: it goes out and comes back as the backend's 404, which
  // marks the border to the negative ids below.
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().http_status(), 404);
  EXPECT_EQ(backend_->LastRequest().raw_path, "/api/launcher/cache/items/0");
  for (const char* method : {"CacheGetItem", "CacheGetLoc", "CacheGetSeq"}) {
    size_t before = backend_->RequestCount();
    auto r = Call(method, {-1});
    ASSERT_FALSE(r) << method;
    // The text has to name the refused id, and the unchanged request count shows that the refusal
    // was made before sending.
    EXPECT_NE(r.error().Text().find("-1"), std::string::npos) << r.error().Text();
    EXPECT_EQ(backend_->RequestCount(), before) << method;
  }
  size_t before = backend_->RequestCount();
  // The TOML is well formed, so the id is the one reason left for the refusal.
  EXPECT_FALSE(Call("CacheSaveItem", {-1, "name = \"x\""}));
  EXPECT_EQ(backend_->RequestCount(), before);
}

// Uses the API layer directly, because the bound methods take numeric ids and could not carry such
// segments.
TEST_F(ContentTest, ARecordSegmentIsOneEscapedSegmentAndNeverDotDot) {
  auto r = api::CallWithToken<json>(token_, ep::kCacheItem, nullptr, {{"id", "a/b"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().http_status(), 404);
  // The raw path is compared, since in a decoded one an escaped slash would look like a separator.
  EXPECT_EQ(backend_->LastRequest().raw_path, "/api/launcher/cache/items/a%2Fb");
  size_t before = backend_->RequestCount();
  // Dot segments have a meaning of their own in a URL path and an empty one names no record, so
  // these would address something other than an item. They must fail before anything is sent.
  for (const char* bad : {"..", ".", ""})
    EXPECT_FALSE(api::CallWithToken<json>(token_, ep::kCacheItem, nullptr, {{"id", bad}})) << bad;
  EXPECT_EQ(backend_->RequestCount(), before);
}

// The arguments in the table are otherwise usable, so the missing session is what each refusal
// comes from.
TEST_F(ContentTest, SignedOutNothingIsSent) {
  CloseSession();
  // Cleared after the session is closed, so that the zero at the end counts just the calls made
  // below.
  backend_->ClearRequests();
  struct Case {
    const char* method;
    json args;
  } cases[] = {
      {"CacheListItems", {"", 1, 10}},
      {"CacheListLocs", {"", 1, 10}},
      {"CacheListSeqs", {"", 1, 10}},
      {"CacheGetItem", {1}},
      {"CacheGetLoc", {10}},
      {"CacheGetSeq", {100}},
      {"CacheSaveItem", {1, "name = \"x\""}},
      {"CacheSaveLoc", {10, "name = \"x\""}},
      {"CacheSaveSeq", {100, "name = \"x\""}},
      {"CacheDeployPreview", {"item", {1}}},
      {"CacheDeployPublish", {"item", {1}}},
      {"CacheDeployPublishPlan", {"item", {1}, "plan-1"}},
      {"CacheGetVcsLog", {"", 10, ""}},
      {"CacheRevertFile", {"abc", "items/1.toml"}},
  };
  // The same text is expected whatever the method, so a caller can recognise the signed-out state
  // without knowing which call failed.
  for (const auto& c : cases) {
    auto r = Call(c.method, c.args);
    ASSERT_FALSE(r) << c.method;
    EXPECT_EQ(r.error().Text(), kNotSignedInText) << c.method;
  }
  // The statistics are the exception: the call succeeds and carries the text in its `error` field,
  // so the hub can still show the source.
  auto stats = Call("CacheGetStats");
  ASSERT_TRUE(stats);
  EXPECT_EQ((*stats)["error"], kNotSignedInText);
  // The counts stay 0 here, because -1 is kept for a count that was asked for and failed.
  for (const char* count :
       {"item_count", "npc_count", "loc_count", "seq_count", "sprite_count", "interface_count"})
    EXPECT_EQ((*stats)[count], 0) << count;
  EXPECT_EQ((*stats)["source"]["is_default"], true);
  // One check at the end covers the whole table and the statistics call.
  EXPECT_EQ(backend_->RequestCount(), 0u);
}

// Follows one item through its life: save, preview, publication, a second use of the plan, the log
// in two pages, and a revert that makes a new pending edit. The steps build on each other, and the
// log's entry counts depend on how many saves and publications came before.
TEST_F(ContentTest, SavePreviewPublishHistoryAndRevert) {
  // Kept to compare with the text after the revert, which must bring it back exactly.
  std::string original = desk_.Toml("items", 2).value_or("");
  ASSERT_FALSE(original.empty());
  auto saved = Call("CacheSaveItem", {2, "name = \"Rune sword +1\"\n[stats]\nattack = 12\n"});
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ((*saved)["id"], 2);
  EXPECT_EQ((*saved)["fields"]["stats"]["attack"], 12);
  // A seeded record is at revision 1, so one save makes it 2.
  EXPECT_EQ(desk_.Revision("items", 2), 2);
  auto read = Call("CacheGetItem", {2});
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["fields"]["name"], "Rune sword +1");

  // Item 3 is named too but has no edit. The preview therefore reports one pending edit and just
  // id 2 as changed.
  auto preview = Call("CacheDeployPreview", {"item", {2, 3}});
  ASSERT_TRUE(preview) << preview.error().Text();
  EXPECT_EQ((*preview)["pending_edits"], 1);
  EXPECT_EQ((*preview)["changed_ids"], json({2}));
  EXPECT_EQ((*preview)["safe_to_publish"], true);
  std::string plan = (*preview)["plan_token"];
  ASSERT_FALSE(plan.empty());
  // A preview issues a plan and leaves the edit unpublished.
  EXPECT_FALSE(desk_.IsLive("items", 2));

  auto published = Call("CacheDeployPublishPlan", {"item", {2, 3}, plan});
  ASSERT_TRUE(published) << published.error().Text();
  EXPECT_EQ((*published)["published"], true);
  EXPECT_TRUE(desk_.IsLive("items", 2));
  // The plan has to reach the backend unchanged, as the backend ties the publication to it.
  EXPECT_EQ(backend_->LastRequest().Json()[ep::kCachePlanTokenKey], plan);

  // The plan was used up: the second publication is the backend's refusal.
  auto again = Call("CacheDeployPublishPlan", {"item", {2, 3}, plan});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().http_status(), 409);
  EXPECT_EQ(again.error().Text(), "the plan token was already used");

  // The log holds eight entries by now, newest first: the publication, the update and six imports,
  // one for each seeded kind. A limit of 2 returns the first two and reports more.
  auto log = Call("CacheGetVcsLog", {"", 2, ""});
  ASSERT_TRUE(log) << log.error().Text();
  ASSERT_EQ((*log)["entries"].size(), 2u);
  EXPECT_EQ((*log)["entries"][0]["subject"], "Publish 1 items");
  // The entry of the save. Its sha is what the revert below undoes.
  const json& update = (*log)["entries"][1];
  EXPECT_EQ(update["files"], json({"items/2.toml"}));
  EXPECT_EQ(update["revertable"], true);
  EXPECT_EQ((*log)["has_more"], true);
  EXPECT_EQ((*log)["head"], (*log)["entries"][0]["sha"]);
  // The cursor continues after the first page, so 8 - 2 = 6 entries remain although the limit
  // would allow 50.
  auto older = Call("CacheGetVcsLog", {"", 50, (*log)["next_cursor"]});
  ASSERT_TRUE(older);
  EXPECT_EQ((*older)["entries"].size(), 6u);  // the six imports
  EXPECT_EQ((*older)["entries"][5]["files_truncated"], false);

  auto reverted = Call("CacheRevertFile", {update["sha"], "items/2.toml"});
  ASSERT_TRUE(reverted) << reverted.error().Text();
  EXPECT_EQ((*reverted)["ok"], true);
  // On success the `error` key is left out and not sent as an empty text, so its presence can be
  // taken as a sign of failure.
  EXPECT_FALSE(reverted->contains("error"));
  auto back = Call("CacheGetItem", {2});
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["toml"], original);
  auto history = Call("CacheGetVcsLog", {"items/2.toml", 10, ""});
  ASSERT_TRUE(history);
  // The revert is itself a new entry, so the head it answered is also the head of the file's
  // history.
  EXPECT_EQ((*history)["head"], (*reverted)["head"]);
  EXPECT_EQ((*history)["entries"].size(), 4u);  // revert, publish, update, import
  // The revert is a pending edit again.
  auto pending = Call("CacheDeployPreview", {"item", json::array()});
  // The id list of this preview is empty, yet the edited item is found: naming ids narrows a
  // preview and isn't needed to discover edits.
  ASSERT_TRUE(pending);
  EXPECT_EQ((*pending)["changed_ids"], json({2}));
}

// A plan holds for exactly the ids and the content it was issued for. Three misuses end in a 409
// and leave the loc unpublished, and then a publication without a plan goes through.
TEST_F(ContentTest, StaleAndForeignPlansAreRefused) {
  ASSERT_TRUE(Call("CacheSaveLoc", {10, "name = \"Oak door\"\nopen = true\n"}));
  auto preview = Call("CacheDeployPreview", {"loc", {10}});
  ASSERT_TRUE(preview);
  std::string plan = (*preview)["plan_token"];
  // The plan was issued for loc 10 alone, so adding loc 11 makes it a plan for something else.
  auto foreign = Call("CacheDeployPublishPlan", {"loc", {10, 11}, plan});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().http_status(), 409);
  // This save changes the content after the preview. The ids in the next call match the plan
  // again, so the changed content is what makes it stale.
  ASSERT_TRUE(Call("CacheSaveLoc", {10, "name = \"Oak door\"\nopen = false\n"}));
  auto stale = Call("CacheDeployPublishPlan", {"loc", {10}, plan});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().http_status(), 409);
  // Checked after two refusals, to show that neither published anything on the way.
  EXPECT_FALSE(desk_.IsLive("locs", 10));
  auto unknown = Call("CacheDeployPublishPlan", {"loc", {10}, "plan-never-issued"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().http_status(), 409);
  // Objects publish by type and ids.
  auto direct = Call("CacheDeployPublish", {"loc", {10}});
  ASSERT_TRUE(direct) << direct.error().Text();
  EXPECT_EQ((*direct)["published"], true);
  EXPECT_TRUE(desk_.IsLive("locs", 10));
}

// Separates what the launcher decides about a deploy call from what it hands on unchanged.
TEST_F(ContentTest, DeployArgumentsAndReplies) {
  backend_->ClearRequests();
  ASSERT_TRUE(Call("CacheDeployPreview", {"", json::array()}));
  // An empty type goes out as "npc", and an empty id list is allowed for a preview.
  EXPECT_EQ(backend_->LastRequest().Json(), json::parse(R"({"type":"npc","ids":[]})"));
  ASSERT_TRUE(Call("CacheDeployPreview", {"seq", {100, 100}}));
  // Repeated ids are sent as given; the launcher doesn't merge them.
  EXPECT_EQ(backend_->LastRequest().Json()["ids"], json({100, 100}));

  // A publication without ids is refused before sending, unlike the preview above. With a plan, an
  // empty plan is refused as well, even when the ids are fine.
  for (const json& args : {json{"item", json::array()}})
    EXPECT_FALSE(Call("CacheDeployPublish", args));
  for (const json& args : {json{"item", json::array(), "plan-1"}, json{"item", {1}, ""}})
    EXPECT_FALSE(Call("CacheDeployPublishPlan", args));
  // The two requests are the previews above, so the refused publications sent nothing.
  EXPECT_EQ(backend_->RequestCount(), 2u);

  // A refusal sent with a success status is a result, not an error.
  ASSERT_TRUE(Call("CacheSaveItem", {1, "name = \"Bronze\""}));
  // The item has a pending edit at this point, so the failed gate is what stops the publication.
  desk_.FailGate("semantic_ok");
  auto item = Call("CacheDeployPublish", {"item", {1}});
  // The call itself must succeed: the caller learns of the refusal from `refused`, the gates and
  // the blocker's text, which an error could not carry together.
  ASSERT_TRUE(item) << item.error().Text();
  EXPECT_EQ((*item)["refused"], true);
  EXPECT_EQ((*item)["published"], false);
  EXPECT_EQ((*item)["gates"]["semantic_ok"], false);
  EXPECT_EQ((*item)["publish_blocker"], "a safety gate failed");
  EXPECT_FALSE(desk_.IsLive("items", 1));
}

// The replies are deliberately thin or oddly typed. Decoding has to give the page values of a
// steady shape and must not fail the whole call over one field.
TEST_F(ContentTest, RepliesDecodeFreeFormValuesAndNulls) {
  backend_->On(ep::kCacheSeq, testing::JsonReply({{"id", 100}, {"toml", "x"}}));
  backend_->On(ep::kCacheLoc, testing::JsonReply({{"id", 10}, {"toml", "x"}, {"fields", {1, 2}}}));
  backend_->On(ep::kCacheDeployPreview, testing::JsonReply({{"ok", true}, {"manifest", "text"}}));
  for (auto [method, id] : {std::pair{"CacheGetSeq", 100}, std::pair{"CacheGetLoc", 10}}) {
    auto r = Call(method, {id});
    ASSERT_TRUE(r) << method << ": " << r.error().Text();
    // The seq's reply has no `fields` and the loc's has an array there. Both become an empty
    // object, so a reader can look up keys without testing the type.
    EXPECT_EQ((*r)["fields"], json::object()) << method;
  }
  auto preview = Call("CacheDeployPreview", {"item", {1}});
  ASSERT_TRUE(preview);
  // Checked before the value is read, because indexing a non-const JSON object with a missing key
  // inserts a null, and the next check would then pass by itself.
  ASSERT_TRUE(preview->contains("pending_edits"));
  EXPECT_TRUE((*preview)["pending_edits"].is_null());
  EXPECT_EQ((*preview)["manifest"], json::object());
  // Two treatments of an absent value side by side: `pending_edits` stays as null, while these
  // texts are left out altogether.
  for (const char* left_out : {"publish_blocker", "diagnostic", "error"})
    EXPECT_FALSE(preview->contains(left_out)) << left_out;
}

// Only the empty text is stopped in the launcher. Judging TOML is left to the backend, whose
// messages reach the caller word for word.
TEST_F(ContentTest, SavesSendTheTextAsItStands) {
  backend_->ClearRequests();
  EXPECT_FALSE(Call("CacheSaveSeq", {100, ""}));
  EXPECT_EQ(backend_->RequestCount(), 0u);
  // Blanks go to the backend, which refuses them with its own text.
  auto blank = Call("CacheSaveSeq", {100, "  \n"});
  ASSERT_FALSE(blank);
  // The blanks arrive untrimmed, so the launcher does not alter what the user typed.
  EXPECT_EQ(backend_->LastRequest().Json(), json({{"toml", "  \n"}}));
  EXPECT_EQ(blank.error().Text(), "toml is empty");
  auto bad = Call("CacheSaveSeq", {100, "frames = 3\nnot toml\n"});
  ASSERT_FALSE(bad);
  // The first line is valid and the second isn't, so the number in the message shows that the
  // position survives.
  EXPECT_EQ(bad.error().Text(), "invalid TOML on line 2");
  auto unknown = Call("CacheSaveSeq", {999, "frames = 3"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().http_status(), 404);
  // Still the seeded revision after the empty, the blank and the malformed text: a refused save
  // stores nothing.
  EXPECT_EQ(desk_.Revision("seqs", 100), 1);
}

// The counts are fetched separately, so a failure costs one number and the call as a whole still
// succeeds.
TEST_F(ContentTest, OneFailedCountLeavesTheOthers) {
  backend_->On("GET", "/api/launcher/cache/sprites",
               testing::JsonReply({{"error", "sprites offline"}}, 500));
  auto stats = Call("CacheGetStats");
  ASSERT_TRUE(stats);
  EXPECT_EQ((*stats)["item_count"], 5);
  EXPECT_EQ((*stats)["npc_count"], 4);
  EXPECT_EQ((*stats)["loc_count"], 3);
  EXPECT_EQ((*stats)["seq_count"], 2);
  // -1 marks a count that could not be fetched, which a 0 would make look like an empty kind.
  EXPECT_EQ((*stats)["sprite_count"], -1);
  EXPECT_EQ((*stats)["interface_count"], 7);
  EXPECT_FALSE(stats->contains("error"));
  auto counts = backend_->Requests();
  // The failed request is among the six, so the failure did not end the loop early. Each asks for
  // one record, since the reply's total is what the count reads.
  ASSERT_EQ(counts.size(), 6u);
  for (const auto& r : counts) EXPECT_EQ(r.query, "per=1") << r.path;
  // The requests follow the order of the kinds, items first and NPCs second, because one is
  // finished before the next starts.
  EXPECT_EQ(counts[1].path, "/api/launcher/cache/npcs");
}

// A 401 differs from other failures in that it concerns the session too. The count becomes -1 as
// before, and in addition the shell is told once that signing in is required.
TEST_F(ContentTest, ARefusedSessionOnOneCountIsToldAndTheRestAreStillAsked) {
  backend_->On("GET", "/api/launcher/cache/npcs", testing::JsonReply({{"error", "expired"}}, 401));
  auto stats = Call("CacheGetStats");
  ASSERT_TRUE(stats);
  EXPECT_EQ((*stats)["npc_count"], -1);
  EXPECT_EQ((*stats)["item_count"], 5);
  EXPECT_EQ((*stats)["interface_count"], 7);
  EXPECT_FALSE(stats->contains("error"));
  // Counted after the refusal of the second kind, so the four kinds behind it were still asked.
  EXPECT_EQ(backend_->Requests().size(), 6u);
  // One refusal gives one event, so the page isn't prompted repeatedly by a single call.
  EXPECT_EQ(shell_->EventsNamed(events::kAuthRequired.name).size(), 1u);
}

// The empty sha is passed on and not refused in the launcher. The backend's answer then comes back
// as a result with `ok` false and a text, where a successful revert has no `error`.
TEST_F(ContentTest, ARevertTheBackendRefusesIsAResult) {
  auto r = Call("CacheRevertFile", {"", "items/1.toml"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["ok"], false);
  EXPECT_FALSE((*r)["error"].get<std::string>().empty());
  EXPECT_EQ(backend_->LastRequest().Json(), json({{"sha", ""}, {"path", "items/1.toml"}}));
}

// A timeout tells nothing about whether the backend acted, so the error has to say that the
// outcome is unknown and must not claim a failure.
TEST_F(ContentTest, APublicationWithoutAnAnswerMayHaveHappened) {
  // Lasts for this test's scope. The wait of 300 ms is a tenth of the 3 s by which the desk delays
  // its reply, so the call gives up well before an answer.
  Scoped<DeployOptions> quick(DeployOptions{std::chrono::milliseconds(300)});
  desk_.DelayPublishReplies(std::chrono::seconds(3));
  ASSERT_TRUE(Call("CacheSaveItem", {4, "name = \"Rune sword 4\"\nweight = 3"}));
  auto r = Call("CacheDeployPublish", {"item", {4}});
  ASSERT_FALSE(r);
  // Both the code and the text are checked: the code still says timeout, while the text is the one
  // made for publications.
  EXPECT_TRUE(r.error().Has(ErrorCode::kTimedOut));
  EXPECT_EQ(r.error().Text(), kPublishOutcomeUnknownText);
  EXPECT_TRUE(desk_.IsLive("items", 4));  // it did happen
}

// Both answers are put together in the launcher, so they work signed out and cost no request.
TEST_F(ContentTest, SourceAndIconNeedNoSession) {
  CloseSession();
  auto a = Call("CacheGetActiveSource");
  auto b = Call("CacheGetActiveSource");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ((*a)["is_default"], true);
  EXPECT_FALSE((*a)["url"].get<std::string>().empty());
  auto icon = Call("CacheItemIconURL", {4151});
  ASSERT_TRUE(icon);
  // The address is the local prefix followed by the id and ".png", and it is given without asking
  // whether such an icon exists.
  EXPECT_EQ(*icon, std::string(ep::kLocalItemIconPrefix) + "4151.png");
  EXPECT_EQ(backend_->RequestCount(), 0u);
}

// Collects the refusals that definition calls make before sending, and which reason wins when two
// apply.
TEST_F(ContentTest, DefinitionRefusalsSendNothing) {
  // One more than a preview accepts; the next test sends 100 and gets through to the backend.
  json hundred_and_one = json::array();
  for (int i = 1; i <= 101; ++i) hundred_and_one.push_back(i);
  // The kinds are near misses: wrong case, a trailing blank, a plural. Matching is therefore
  // exact, with no trimming or folding. In the row with "NPC" both the kind and the session are
  // wrong, and the text must be about the kind.
  struct Case {
    const char* method;
    json args;
    bool signed_in;
    const char* text;  // part of the error's text; the not-signed-in text when empty
  } cases[] = {
      {"MorviDefinitionList", {"Item", "", 1, 10}, true, "\"Item\""},
      {"MorviDefinitionGet", {"npc ", 1}, true, "\"npc \""},
      {"MorviDefinitionStaging", {"items"}, true, "\"items\""},
      // The kind is judged before the session.
      {"MorviDefinitionSave", {"NPC", 1, json::object(), "r"}, false, "\"NPC\""},
      {"MorviDefinitionPreview", {"item", json::array()}, true, "0 were chosen"},
      {"MorviDefinitionPreview", {"item", hundred_and_one}, true, "101 were chosen"},
      {"MorviDefinitionPublish", {""}, true, "Preview"},
      {"MorviDefinitionGet", {"item", -1}, true, "-1"},
      {"CacheGetNpc", {-1}, true, "-1"},
      {"MorviDefinitionList", {"item", "", 1, 10}, false, ""},
      {"MorviDefinitionGet", {"npc", 1}, false, ""},
      {"MorviDefinitionSave", {"item", 1, json::object(), "r"}, false, ""},
      {"MorviDefinitionDiscard", {"item", 1, "r"}, false, ""},
      {"MorviDefinitionStaging", {"npc"}, false, ""},
      {"MorviDefinitionPreview", {"item", {1}}, false, ""},
      {"MorviDefinitionPublish", {"dplan-1"}, false, ""},
      {"CacheListNpcs", {"", 1, 10}, false, ""},
      {"CacheGetNpc", {1}, false, ""},
  };
  for (const auto& c : cases) {
    // The rows switch between signed in and signed out, so the session is set for each one and
    // does not carry over from the row before.
    if (c.signed_in) {
      SignIn(token_, MakeUser(9, "staff@morvi.gg"));
    } else {
      CloseSession();
    }
    // Cleared after the session change, so that the zero below speaks of this call alone.
    backend_->ClearRequests();
    auto r = Call(c.method, c.args);
    ASSERT_FALSE(r) << c.method << " " << c.args;
    // An empty text in the row stands for the signed-out refusal, which is compared in full along
    // with its code. The other texts are searched for as a part.
    if (*c.text == '\0') {
      EXPECT_EQ(r.error().Text(), kNotSignedInText) << c.method;
      EXPECT_TRUE(r.error().Has(ErrorCode::kUnauthorized)) << c.method;
    } else {
      EXPECT_NE(r.error().Text().find(c.text), std::string::npos)
          << c.method << " " << c.args << ": " << r.error().Text();
    }
    EXPECT_EQ(backend_->RequestCount(), 0u) << c.method << " " << c.args;
  }
}

// Covers the requests of the definition methods, whose rules differ in places from those of the
// record methods above.
TEST_F(ContentTest, DefinitionRequestsAsTheBackendReadsThem) {
  // Page and page size fall back as in the record lists, so 501 gives 200. An empty search is
  // still sent, as "search=", where the record lists leave it out.
  struct Case {
    json args;
    const char* query;
  } cases[] = {
      {{"item", "", 0, 0}, "page=1&per=200&search="},
      {{"npc", "gob", 2, 500}, "page=2&per=500&search=gob"},
      {{"npc", "", 1, 501}, "page=1&per=200&search="},
  };
  for (const auto& c : cases) {
    size_t before = backend_->RequestCount();
    auto r = Call("MorviDefinitionList", c.args);
    ASSERT_TRUE(r) << c.args << ": " << r.error().Text();
    EXPECT_EQ(OnlyQuerySince(before), c.query) << c.args;
  }
  auto found = Call("MorviDefinitionList", {"npc", "GOBLIN 2", 1, 10});
  ASSERT_TRUE(found);
  // The search ignores case, and the row carries a status besides the id and name; without a draft
  // it is "clean".
  EXPECT_EQ((*found)["items"], json::parse(R"([{"id":2,"name":"Goblin 2","status":"clean"}])"));

  // A detail without a draft carries it as null.
  auto detail = CallOrdered("MorviDefinitionGet", {"item", 1});
  ASSERT_TRUE(detail) << detail.error().Text();
  ASSERT_TRUE(detail->contains("draft"));
  EXPECT_TRUE((*detail)["draft"].is_null());
  // Ten times the id, as seeded.
  EXPECT_EQ((*detail)["definition"]["cost"], 10);

  // Saves and discards send the id as it is; the backend answers for it.
  auto negative = Call("MorviDefinitionSave", {"item", -1, {{"cost", 1}}, ""});
  ASSERT_FALSE(negative);
  // The 404 is the backend's, whereas reading a definition with -1 is refused before sending. The
  // request body below shows that an empty base revision goes out too.
  EXPECT_EQ(negative.error().http_status(), 404);
  EXPECT_EQ(backend_->LastRequest().raw_path, "/api/launcher/definitions/item/records/-1");
  EXPECT_EQ(backend_->LastRequest().Json(), json({{ep::kDefinitionValuesKey, {{"cost", 1}}},
                                                  {ep::kDefinitionBaseRevisionKey, ""}}));

  // 100 ids go out in their order; the backend knows only three.
  json hundred = json::array();
  // Counted down, so a launcher that sorted the ids would be caught by the comparison of the body.
  for (int i = 100; i >= 1; --i) hundred.push_back(i);
  auto preview = Call("MorviDefinitionPreview", {"item", hundred});
  ASSERT_FALSE(preview);
  // A 404 and not the launcher's own refusal, so 100 ids are within the limit. The failure comes
  // from the ids above 3, which have no definition.
  EXPECT_EQ(preview.error().http_status(), 404);
  EXPECT_EQ(backend_->LastRequest().Json(), json({{"kind", "item"}, {"ids", hundred}}));
}

// Saves and discards name the revision they start from, and a mismatch is refused so that one
// editor can't overwrite another's work unseen.
TEST_F(ContentTest, AStaleRevisionIsRefusedWithTheBackendsText) {
  auto read = Call("MorviDefinitionGet", {"npc", 3});
  ASSERT_TRUE(read);
  std::string revision = (*read)["revision"];
  auto saved = Call("MorviDefinitionSave", {"npc", 3, {{"combat_level", 9}}, revision});
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ((*saved)["status"], "staged");
  std::string draft = (*saved)["revision"];
  // Saving moves the revision on, which is what makes the first one outdated for the steps below.
  EXPECT_NE(draft, revision);

  // A second editor still holding the first revision.
  const std::string expected = "revision conflict: npc 3 is at revision " + draft + ", not " +
                               revision + "; reload it and apply your change again";
  auto stale = Call("MorviDefinitionSave", {"npc", 3, {{"combat_level", 12}}, revision});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().http_status(), 409);
  // Compared in full, since the text names both revisions and tells the user what to do next.
  EXPECT_EQ(stale.error().Text(), expected);
  auto discard = Call("MorviDefinitionDiscard", {"npc", 3, revision});
  ASSERT_FALSE(discard);
  EXPECT_EQ(discard.error().http_status(), 409);
  // A discard with the old revision must not remove the draft that someone else has saved since.
  EXPECT_TRUE(desk_.HasDraft("npc", 3));

  // The source changed under the draft: it is stale, and only a discard
  // clears it.
  desk_.ChangeDefinitionSource("npc", 3, {{"combat_level", 7}});
  auto after = Call("MorviDefinitionGet", {"npc", 3});
  ASSERT_TRUE(after);
  // Here the draft's own revision is current, but the definition beneath it has changed, which is
  // a second way of being out of date.
  EXPECT_EQ((*after)["status"], "stale");
  // Refused even with the draft's revision, so a stale draft can't be saved over. The discard
  // below uses the same revision and succeeds.
  EXPECT_FALSE(Call("MorviDefinitionSave", {"npc", 3, {{"combat_level", 8}}, draft}));
  auto cleared = Call("MorviDefinitionDiscard", {"npc", 3, draft});
  ASSERT_TRUE(cleared) << cleared.error().Text();
  EXPECT_EQ((*cleared)["status"], "clean");
  EXPECT_TRUE((*cleared)["draft"].is_null());
}

// Follows a definition from draft to live and checks at each stage that the live value changes at
// the publication and not earlier.
TEST_F(ContentTest, ADraftIsStagedPreviewedAndPublishedOnce) {
  auto read = Call("MorviDefinitionGet", {"item", 2});
  ASSERT_TRUE(read);
  auto saved = Call("MorviDefinitionSave",
                    {"item", 2, {{"cost", 99}, {"members", true}}, (*read)["revision"]});
  ASSERT_TRUE(saved) << saved.error().Text();
  // Names the two fields whose values differ from the source: cost was 20 and members false.
  EXPECT_EQ((*saved)["draft"]["changedFields"], json({"cost", "members"}));
  EXPECT_EQ((*saved)["draft"]["actorName"], "staff@morvi.gg");

  auto staged = Call("MorviDefinitionStaging", {"item"});
  ASSERT_TRUE(staged);
  EXPECT_EQ((*staged)["count"], 1);
  EXPECT_EQ((*staged)["items"][0]["id"], 2);
  EXPECT_EQ((*staged)["items"][0]["status"], "staged");

  auto preview = Call("MorviDefinitionPreview", {"item", {2}});
  ASSERT_TRUE(preview) << preview.error().Text();
  EXPECT_EQ((*preview)["safeToPublish"], true);
  // Before and after hold just the changed fields; the name is untouched and appears in neither.
  EXPECT_EQ((*preview)["changes"][0]["before"], json({{"cost", 20}, {"members", false}}));
  EXPECT_EQ((*preview)["changes"][0]["after"], json({{"cost", 99}, {"members", true}}));
  EXPECT_EQ((*preview)["onlinePlayers"]["count"], 0);
  for (const auto& gate : (*preview)["gates"]) EXPECT_EQ(gate["passed"], true) << gate;
  std::string plan = (*preview)["planToken"];
  ASSERT_FALSE(plan.empty());
  // Still 20 with a draft saved and a plan issued.
  EXPECT_EQ(desk_.LiveDefinition("item", 2)["cost"], 20);

  auto published = Call("MorviDefinitionPublish", {plan});
  ASSERT_TRUE(published) << published.error().Text();
  EXPECT_EQ((*published)["published"], true);
  EXPECT_EQ((*published)["ids"], json({2}));
  EXPECT_TRUE((*published)["auditReceiptId"].is_number_integer());
  // The caller passes the plan alone; the confirmation is added by the method.
  EXPECT_EQ(backend_->LastRequest().Json(),
            json({{ep::kDefinitionPlanTokenKey, plan}, {"confirm", true}}));
  EXPECT_EQ(desk_.LiveDefinition("item", 2)["cost"], 99);
  EXPECT_EQ(desk_.LiveDefinition("item", 2)["members"], true);
  auto empty = Call("MorviDefinitionStaging", {"item"});
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["count"], 0);
  EXPECT_EQ((*empty)["items"], json::array());
  auto clean = Call("MorviDefinitionGet", {"item", 2});
  ASSERT_TRUE(clean);
  EXPECT_EQ((*clean)["status"], "clean");
  // The publication answers the new source revision, and a fresh read has to agree, so an editor
  // can go on from either.
  EXPECT_EQ((*clean)["sourceRevision"], (*published)["sourceRevision"]);

  auto again = Call("MorviDefinitionPublish", {plan});
  ASSERT_FALSE(again);
  // A plan is good for one publication, so repeating the call can't publish twice.
  EXPECT_EQ(again.error().http_status(), 409);
  EXPECT_EQ(again.error().Text(), "the plan was already published");
}

// Players coming online between preview and publication hold it back, and the caller gets that as
// a result to show.
TEST_F(ContentTest, APublicationWhilePlayersAreOnlineIsAResult) {
  auto read = Call("MorviDefinitionGet", {"npc", 1});
  ASSERT_TRUE(read);
  ASSERT_TRUE(Call("MorviDefinitionSave", {"npc", 1, {{"combat_level", 5}}, (*read)["revision"]}));
  auto preview = Call("MorviDefinitionPreview", {"npc", {1}});
  ASSERT_TRUE(preview);
  // Set after the preview, so the plan was issued while nobody was online and is itself in order.
  desk_.SetPlayersOnline(3);
  auto r = Call("MorviDefinitionPublish", {(*preview)["planToken"]});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["published"], false);
  // Null and not absent: there is no receipt, because nothing was published.
  EXPECT_TRUE((*r)["auditReceiptId"].is_null());
  // The seeded level, 2 x 1, and not the draft's 5.
  EXPECT_EQ(desk_.LiveDefinition("npc", 1)["combat_level"], 2);
  // The preview says so before a plan is issued.
  auto blocked = Call("MorviDefinitionPreview", {"npc", {1}});
  ASSERT_TRUE(blocked);
  EXPECT_EQ((*blocked)["safeToPublish"], false);
  // Without a plan token the page has nothing to publish with, so a blocked preview can't be
  // carried further by mistake.
  EXPECT_FALSE(blocked->contains("planToken"));
}

// The backend wants a whole definition, so fields the caller left out must go as explicit nulls or
// empty lists and not vanish from the body.
TEST_F(ContentTest, AnNpcDefinitionGoesWithNullsWhereNothingIsSet) {
  json sent;
  // Keeps the body for the checks below and echoes the definition, so one call tests both writing
  // and reading it.
  backend_->On(ep::kCacheNpcDraft, [&](const testing::RecordedRequest& r) {
    sent = r.Json();
    return testing::JsonReply({{"ok", true},
                               {"id", 7},
                               {"revision", "r2"},
                               {"definition", r.Json()[ep::kNpcDefinitionKey]},
                               {"draft", nullptr}});
  });
  // Sparse on purpose: one field of the identity, a null among the actions and one among the
  // morph's children; appearance, animations, behaviour and models are missing entirely.
  json definition = {{"identity", {{"name", "Guard"}}},
                     {"actions", {nullptr, "Talk-to"}},
                     {"morph", {{"varbit", 4}, {"children", {12, nullptr}}}}};
  auto r = Call("CacheSaveNpcDefinition", {7, definition, "r1"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(sent[ep::kNpcExpectedRevisionKey], "r1");
  const json& d = sent[ep::kNpcDefinitionKey];
  // `contains` has to come first, because `d` is const and indexing a const JSON object with a
  // missing key is undefined.
  for (const char* key : {"description", "size", "combatLevel"})
    EXPECT_TRUE(d["identity"].contains(key) && d["identity"][key].is_null()) << key;
  for (const char* key : {"standing", "walking", "turns"})
    EXPECT_TRUE(d["animations"].contains(key) && d["animations"][key].is_null()) << key;
  for (const char* key :
       {"widthScale", "heightScale", "lightModifier", "shadowModifierRaw", "headIcon"})
    EXPECT_TRUE(d["appearance"].contains(key) && d["appearance"][key].is_null()) << key;
  EXPECT_TRUE(d["behavior"].contains("rotation") && d["behavior"]["rotation"].is_null());
  EXPECT_EQ(d["actions"], json({nullptr, "Talk-to"}));
  // The null child keeps its place in the list, where the position counts, and the unset `varp` is
  // added as null.
  EXPECT_EQ(d["morph"], json({{"varbit", 4}, {"varp", nullptr}, {"children", {12, nullptr}}}));
  // Lists that aren't set become empty ones and not null, unlike the single values above.
  EXPECT_EQ(d["models"], json({{"body", json::array()}, {"chatHead", json::array()}}));
  // The reply's definition comes back the same way.
  EXPECT_EQ((*r)["definition"], d);
  EXPECT_TRUE((*r)["draft"].is_null());
  // The reply had no such key, so the result has none either, while the draft it sent as null
  // stays.
  EXPECT_FALSE(r->contains("vcs_sha"));
}

// Fixed replies stand in for the desk here, so the checks are about what the launcher does with an
// answer.
TEST_F(ContentTest, TheNpcEditorPassesTheBackendsAnswers) {
  const std::string refusal = "draft revision r1 is stale: the record is at r3";
  backend_->On(ep::kCacheNpcDraftToml, testing::JsonReply({{"error", refusal}}, 409));
  auto stale = Call("CacheSaveNpcToml", {7, "name = \"Guard\"", "r1"});
  ASSERT_FALSE(stale);
  // The 409's text reaches the caller unchanged, with the revision that is current now.
  EXPECT_EQ(stale.error().Text(), refusal);
  EXPECT_EQ(backend_->LastRequest().Json(),
            json({{"toml", "name = \"Guard\""}, {ep::kNpcExpectedRevisionKey, "r1"}}));

  // The older save answers with the stored record: 37 bytes of TOML.
  const std::string toml = "name = \"Guard\"\ncombat_level = 21\n\n\n\n\n";
  // 15 bytes for the first line, 18 for the second and 4 for the blank lines after them. This
  // guards the size expected below against an edit of the text.
  ASSERT_EQ(toml.size(), 37u);
  backend_->On(ep::kCacheNpcSave, testing::JsonReply({{"ok", true},
                                                      {"id", 7},
                                                      {"revision", "rev-9"},
                                                      {"toml", toml},
                                                      {"fields", {{"name", "Guard"}}}}));
  auto saved = CallOrdered("CacheSaveNpc", {7, toml});
  ASSERT_TRUE(saved) << saved.error().Text();
  // The size is the length of the stored TOML and `sha256` carries the backend's revision; the
  // TOML itself is not passed on. Comparing the dump also fixes the order of the keys, which is
  // why the ordered call is used.
  EXPECT_EQ(saved->dump(), R"({"id":7,"size":37,"sha256":"rev-9","fields":{"name":"Guard"}})");

  // Without a session these go out without a token and the backend says no.
  CloseSession();
  // Refuses just a request without an Authorization header, so the 401 below proves that the call
  // went out and carried no token.
  backend_->On(ep::kCacheNpcStaging, [](const testing::RecordedRequest& r) {
    return r.Header("Authorization").empty() ? testing::JsonReply({{"error", "unauthorized"}}, 401)
                                             : testing::JsonReply({{"ok", true}});
  });
  auto signed_out = Call("CacheGetNpcStaging");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().http_status(), 401);
}

// Reads the schema, then validates one good and one bad definition, and finally reads the record
// again to show that validating left no trace.
TEST_F(ContentTest, TheNpcSchemaAndAValidationAreTheBackendsAndStoreNothing) {
  auto schema = Call("CacheGetNpcSchema");
  ASSERT_TRUE(schema) << schema.error().Text();
  EXPECT_EQ(backend_->LastRequest().method, "GET");
  EXPECT_EQ(backend_->LastRequest().path, "/api/launcher/npc-editor/schema");
  EXPECT_EQ(backend_->LastRequest().Header("Authorization"), "Bearer " + token_);
  EXPECT_EQ((*schema)["schema"], "morvi.npc.v1");
  EXPECT_EQ((*schema)["groups"]["identity"], json({"combatLevel", "description", "name", "size"}));

  auto read = Call("CacheGetNpc", {2});
  ASSERT_TRUE(read) << read.error().Text();
  // Starts from what was read and changes one field, since a validation takes the definition
  // whole.
  json definition = (*read)["definition"];
  definition["identity"]["combatLevel"] = 21;
  auto checked = Call("CacheValidateNpc", {2, definition});
  ASSERT_TRUE(checked) << checked.error().Text();
  const auto sent = backend_->LastRequest();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/api/launcher/npc-editor/npcs/2/validate");
  // The definition is the entire body: a dry run has no expected revision to send.
  EXPECT_EQ(sent.Json(), json({{ep::kNpcDefinitionKey, definition}}));
  EXPECT_EQ((*checked)["ok"], true);
  EXPECT_EQ((*checked)["id"], 2);
  EXPECT_EQ((*checked)["definition"], definition);
  EXPECT_EQ((*checked)["liveDefinition"], (*read)["liveDefinition"]);
  // A changed field is named by its dotted path within the definition.
  EXPECT_EQ((*checked)["changedFields"], json({"identity.combatLevel"}));
  const std::string canonical = (*checked)["canonicalToml"];
  EXPECT_NE(canonical.find("combat_level = 21"), std::string::npos) << canonical;
  // The size is that of the canonical TOML in bytes.
  EXPECT_EQ((*checked)["encodedSize"], canonical.size());
  EXPECT_EQ((*checked)["liveRecordSha256"], (*read)["liveRecordSha256"]);
  // The live hash equals the one read before, while the patched one differs because the level
  // does.
  EXPECT_NE((*checked)["patchedRecordSha256"], (*checked)["liveRecordSha256"]);
  EXPECT_TRUE((*checked)["issues"].empty());

  // Findings are an answer, not a refusal.
  definition["identity"]["name"] = " ";
  auto nameless = Call("CacheValidateNpc", {2, definition});
  ASSERT_TRUE(nameless) << nameless.error().Text();
  // A blank name counts as none. `ok` turns false and the issue names the field, but the call
  // still succeeds.
  EXPECT_EQ((*nameless)["ok"], false);
  EXPECT_EQ((*nameless)["issues"], json::parse(R"([{"path":"identity.name","code":"required",
      "severity":"error","message":"an NPC needs a name"}])"));

  // A dry run: the record, its revision and the queue are as they were.
  auto after = Call("CacheGetNpc", {2});
  ASSERT_TRUE(after);
  // Unchanged after two validations, so an editor that read the record earlier can still save with
  // its revision.
  EXPECT_EQ((*after)["revision"], (*read)["revision"]);
  EXPECT_TRUE((*after)["draft"].is_null());
  EXPECT_TRUE(desk_.IsLive("npcs", 2));
  EXPECT_EQ((*Call("CacheGetNpcStaging"))["count"], 0);
}

// Runs both calls through the ways they can fail: refusals by the backend, no session, unreadable
// replies and replies that are too large.
TEST_F(ContentTest, TheNpcSchemaAndAValidationFailAsTheBackendAnswers) {
  auto read = Call("CacheGetNpc", {1});
  ASSERT_TRUE(read);
  const json definition = (*read)["definition"];
  // Pairs each method with usable arguments and its route, so the loops below can replace the
  // reply and call it without special cases.
  struct Method {
    const char* name;
    json args;
    const api::Endpoint* endpoint;
  } methods[] = {
      {"CacheGetNpcSchema", json::array(), &ep::kCacheNpcSchema},
      {"CacheValidateNpc", {1, definition}, &ep::kCacheNpcValidate},
  };

  // The backend's refusals, unchanged: an unknown NPC, and a body the
  // service will not read (a definition is read whole, each route by its
  // own key).
  auto unknown = Call("CacheValidateNpc", {999, definition});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().http_status(), 404);
  EXPECT_EQ(unknown.error().Text(), "no such NPC");
  json partial = definition;
  // One missing key is enough for a refusal, and the message gives its full path.
  partial["identity"].erase("size");
  struct Refusal {
    json body;
    const char* text;
  } refusals[] = {
      {{{ep::kNpcDefinitionKey, partial}}, "definition.identity.size is missing"},
      {{{"toml", "name = \"Guard\""}}, "definition must be an object"},
  };
  for (const auto& c : refusals) {
    // Sent through the API layer, because the bound method takes a definition and could not send a
    // body under another key.
    auto r = api::CallWithToken<json>(token_, ep::kCacheNpcValidate, nlohmann::ordered_json(c.body),
                                      {{"id", 1}});
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().http_status(), 422) << c.body;
    EXPECT_EQ(r.error().Text(), c.text) << c.body;
  }

  // Signed out, both go at once without a token and the backend says no.
  CloseSession();
  for (const auto& m : methods) {
    size_t before = backend_->RequestCount();
    auto r = Call(m.name, m.args);
    ASSERT_FALSE(r) << m.name;
    EXPECT_TRUE(r.error().Has(ErrorCode::kUnauthorized)) << m.name;
    EXPECT_EQ(r.error().Text(), "unauthorized") << m.name;
    // The request did go out, unlike with the record methods, which stop in the launcher when
    // signed out.
    ASSERT_EQ(backend_->RequestCount(), before + 1) << m.name;
    EXPECT_FALSE(backend_->LastRequest().HasHeader("Authorization")) << m.name;
  }
  // The fixed replies below are to be judged on their content, so the session is restored first.
  SignIn(token_, MakeUser(9, "staff@morvi.gg"));

  // An object of exactly `size` bytes.
  auto object_of = [](size_t size) {
    // The characters around the filler come to 8 bytes, 6 before it and 2 after, so `size` must be
    // at least 8 or the subtraction wraps around.
    testing::Reply r;
    r.body = R"({"a":")" + std::string(size - 8, 'x') + R"("})";
    return r;
  };
  // `text` has three states: null means the call must succeed, an empty text means it must fail
  // with whatever text, and anything else is compared in full.
  struct Answer {
    const char* what;
    testing::Reply reply;
    const char* text;  // the error's text; none when the answer is read
  } answers[] = {
      {"a refusal", testing::JsonReply({{"error", "the NPC editor is read-only"}}, 503),
       "the NPC editor is read-only"},
      {"not JSON", testing::Reply{.body = "<html>"}, api::kUnreadableReplyText},
      {"no body", testing::Reply{}, api::kUnreadableReplyText},
      {"not an object", testing::JsonReply(json::array({1})), api::kUnreadableReplyText},
      {"null", testing::JsonReply(nullptr), api::kUnreadableReplyText},
      {"at the limit", object_of(api::kMiB), nullptr},
      {"over the limit", object_of(api::kMiB + 1), ""},
  };
  // Setting the reply again for a route replaces the one before, so each pair of method and answer
  // stands alone. The two sizes around 1 MiB show that the limit itself is still accepted and one
  // byte more is not.
  for (const auto& m : methods) {
    for (const auto& a : answers) {
      backend_->On(*m.endpoint, a.reply);
      auto r = Call(m.name, m.args);
      if (a.text == nullptr) {
        EXPECT_TRUE(r) << m.name << " " << a.what << ": " << r.error().Text();
        continue;
      }
      ASSERT_FALSE(r) << m.name << " " << a.what;
      if (*a.text != '\0') {
        EXPECT_EQ(r.error().Text(), a.text) << m.name << " " << a.what;
      }
    }
  }
}

// Joins the NPC editor with the general deploy calls: a draft saved in the one is previewed and
// published by the other, and the list, the queue and the detail must agree at each stage.
TEST_F(ContentTest, AnNpcDraftIsStagedAndPublishedThroughTheDeployGate) {
  auto read = Call("CacheGetNpc", {2});
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ((*read)["status"], "live");
  EXPECT_TRUE((*read)["draft"].is_null());
  json definition = (*read)["definition"];
  EXPECT_EQ(definition["identity"]["name"], "Guard 2");
  definition["identity"]["combatLevel"] = 21;
  auto saved = Call("CacheSaveNpcDefinition", {2, definition, (*read)["revision"]});
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ((*saved)["status"], "draft");
  EXPECT_EQ((*saved)["draft"]["changed_fields"], json({"identity.combatLevel"}));
  // The same call as before, now refused, because the first save moved the revision on.
  auto stale = Call("CacheSaveNpcDefinition", {2, definition, (*read)["revision"]});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().http_status(), 409);
  auto listed = Call("CacheListNpcs", {"guard 2", 0, 0});
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["items"][0]["draft_status"], "draft");
  // The list shows the revision that the save answered, so both describe the same draft.
  EXPECT_EQ((*listed)["items"][0]["draft_revision"], (*saved)["revision"]);
  auto queue = Call("CacheGetNpcStaging");
  ASSERT_TRUE(queue);
  EXPECT_EQ((*queue)["count"], 1);

  auto preview = Call("CacheDeployPreview", {"npc", {2}});
  ASSERT_TRUE(preview) << preview.error().Text();
  EXPECT_EQ((*preview)["changed_ids"], json({2}));
  // The ids match those of the preview, which the plan requires.
  auto published = Call("CacheDeployPublishPlan", {"npc", {2}, (*preview)["plan_token"]});
  ASSERT_TRUE(published) << published.error().Text();
  EXPECT_EQ((*published)["published"], true);
  auto after = Call("CacheGetNpc", {2});
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["status"], "live");
  // The published level is now the live one, and the queue below is empty again.
  EXPECT_EQ((*after)["liveDefinition"]["identity"]["combatLevel"], 21);
  auto emptied = Call("CacheGetNpcStaging");
  ASSERT_TRUE(emptied);
  EXPECT_EQ((*emptied)["count"], 0);

  // A reset goes back to what is live; a nameless record does not validate.
  definition["identity"]["combatLevel"] = 30;
  // Saves from the revision read after the publication; the earlier ones are out of date by now.
  auto again = Call("CacheSaveNpcDefinition", {2, definition, (*after)["revision"]});
  ASSERT_TRUE(again) << again.error().Text();
  auto reset = Call("CacheResetNpc", {2, (*again)["revision"]});
  ASSERT_TRUE(reset) << reset.error().Text();
  // 21 is the published level, so a reset drops the draft's 30 and does not go back further to the
  // seeded value.
  EXPECT_EQ((*reset)["definition"]["identity"]["combatLevel"], 21);
  EXPECT_TRUE(desk_.IsLive("npcs", 2));
  auto invalid = Call("CacheValidateNpcToml", {2, "name = \"\""});
  ASSERT_TRUE(invalid) << invalid.error().Text();
  // As with a structured definition, a finding in TOML comes back as a result with its path, not
  // as an error.
  EXPECT_EQ((*invalid)["ok"], false);
  EXPECT_EQ((*invalid)["issues"][0]["path"], "identity.name");
}

}  // namespace
}  // namespace morvi
