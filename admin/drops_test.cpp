/*
 * Checks the drop-table methods from both ends: the query or body that reaches the backend, and
 * what the caller gets back. The seeded fake desk plays a live catalog that makes plans and
 * publishes them, while fixed replies take over single endpoints where only the request or the
 * reply's form matters. Tests that change the catalog carry its revision and the plan token from
 * one reply into the next call.
 */
#include "admin/drops.h"

#include <gtest/gtest.h>

#include <string>

#include "admin/drop_endpoints.h"
#include "testing/fake_drop_desk.h"
#include "testing/session_base.h"

namespace morvi {
namespace {

using nlohmann::json;
namespace ep = endpoints;

class DropTest : public testing::FolderSessionTest<&RegisterDropMethods> {
 protected:
  // The seeded world is what the tests count on: tables for owners 1, 2 and -1, with a rule of
  // weight 600 in the first.
  void SetUp() override {
    FolderSessionTest::SetUp();
    desk_.SeedWorld();
    desk_.Install(*backend_);
    SignIn(token_, MakeUser(7, "drops@morvi.gg"));
  }

  // The query of the last request, as sent.
  std::string LastQuery() const { return backend_->LastRequest().query; }

  // The empty type keeps the filter out of the query. A failed read is reported and gives null, so
  // the error value is never dereferenced as a reply.
  json Table(int64_t owner) {
    auto got = Call("NpcDropGet", {owner, ""});
    EXPECT_TRUE(got) << (got ? "" : got.error().Text());
    return got ? (*got)["table"] : json();
  }

  // The table as the editor sends it for verification.
  static json Candidate(json table) {
    // Builds a new object from four keys, so whatever else the read carries is dropped. The two
    // fields erased from each rule come with a read but are not sent back.
    json out = {{"owner_id", table["owner_id"]},
                {"npc_name_snapshot", table["npc_name_snapshot"]},
                {"weighted_roll_max", table["weighted_roll_max"]},
                {"rules", json::array()}};
    for (auto rule : table["rules"]) {
      rule.erase("item_name");
      rule.erase("effective_chance");
      out["rules"].push_back(rule);
    }
    return out;
  }

  // A plan that may not be published still counts as a successful call, so callers have to look at
  // safe_to_publish themselves.
  json Verify(const json& table, const std::string& revision) {
    auto plan = Call("NpcDropPreview", {"upsert", table, revision});
    EXPECT_TRUE(plan) << (plan ? "" : plan.error().Text());
    return plan ? *plan : json();
  }

  std::string token_ = Token("drops");
  std::vector<std::string> permissions_ = {testing::FakeDropDesk::kPermission};
  // The callback reads permissions_ when a request arrives, so clearing the list takes effect on
  // the next call. The name given here is the one the journal later shows as the actor.
  testing::FakeDropDesk desk_{
      [this](const testing::RecordedRequest& r) -> std::optional<testing::FakeDropDesk::Caller> {
        if (r.Header("Authorization") != "Bearer " + token_) return std::nullopt;
        return testing::FakeDropDesk::Caller{"Mod Drops", permissions_};
      }};
};

TEST_F(DropTest, ListAndHistoryNormaliseWhatTheySend) {
  // The query comes out sorted by key, so "search" stands before "type" although it is set after
  // it. The search text is not trimmed: " cow " goes out as +cow+. The limit of 250 is kept, while
  // 251 falls back to 100.
  struct Case {
    json args;
    const char* query;
  } lists[] = {
      {{"", 0, 0, "x"}, "page=1&per=100&type=npc"},
      {{"", -3, 251, "NPC"}, "page=1&per=100&type=npc"},
      {{"", 2, 250, "system"}, "page=2&per=250&type=system"},
      {{" cow ", 1, 1, "all"}, "page=1&per=1&search=+cow+&type=all"},
  };
  for (const auto& c : lists) {
    ASSERT_TRUE(Call("NpcDropList", c.args)) << c.args;
    EXPECT_EQ(LastQuery(), c.query) << c.args;
  }
  // Owner 3 is dropped when the whole catalog is asked for. Limits 0 and 201 fall back to 50,
  // while the ends of the range, 1 and 200, are kept.
  struct HistoryCase {
    json args;
    const char* query;
  } histories[] = {
      {{0, true, 50}, "limit=50"},
      {{3, true, 0}, "limit=50"},
      {{3, false, 201}, "limit=50&owner_id=3"},
      {{-1, false, 200}, "limit=200&owner_id=-1"},
      {{3, false, 1}, "limit=1&owner_id=3"},
  };
  for (const auto& c : histories) {
    ASSERT_TRUE(Call("NpcDropHistory", c.args)) << c.args;
    EXPECT_EQ(LastQuery(), c.query) << c.args;
  }
  // The owner type of a read goes only when set; a system table has a
  // negative owner id.
  ASSERT_TRUE(Call("NpcDropGet", {-1, ""}));
  EXPECT_EQ(backend_->LastRequest().path, "/api/launcher/npc-drops/tables/-1");
  EXPECT_EQ(LastQuery(), "");
  ASSERT_TRUE(Call("NpcDropGet", {1, "npc"}));
  EXPECT_EQ(LastQuery(), "type=npc");
}

TEST_F(DropTest, BodiesCarryWhatTheEditorGaveAndTheOwnerOnlyForOneTable) {
  // A recording backend answers every call, so only the bodies are judged.
  json answer = {{"plan_token", "p"}, {"unknown", {{"nested", {1, 2}}}}};
  for (const auto* e : {&ep::kNpcDropPreview, &ep::kNpcDropRollbackPreview, &ep::kNpcDropPublish})
    backend_->On(*e, testing::JsonReply(answer));
  // The two rollback cases differ only in the last argument: true leaves owner 3 out of the body,
  // false puts it in.
  struct Case {
    const char* method;
    json args;
    json body;
  } cases[] = {
      {"NpcDropPreview",
       {"delete", {{"owner_id", 3}}, "rev-a"},
       {{"operation", "delete"}, {"expected_revision", "rev-a"}, {"table", {{"owner_id", 3}}}}},
      {"NpcDropRollbackPreview",
       {"rev-a", "rev-0", 3, true},
       {{"expected_revision", "rev-a"}, {"target_revision", "rev-0"}}},
      {"NpcDropRollbackPreview",
       {"rev-a", "rev-0", 3, false},
       {{"expected_revision", "rev-a"}, {"target_revision", "rev-0"}, {"owner_id", 3}}},
      {"NpcDropPublish", {"p", false}, {{"plan_token", "p"}, {"confirm", false}}},
  };
  for (const auto& c : cases) {
    auto got = Call(c.method, c.args);
    ASSERT_TRUE(got) << c.method << " " << got.error().Text();
    // The reply comes back as the backend sent it.
    EXPECT_EQ(*got, answer);
    // Both sides are parsed JSON, so the order of the keys does not count.
    EXPECT_EQ(backend_->LastRequest().Json(), c.body) << c.method << " " << c.args;
  }
  size_t before = backend_->RequestCount();
  // An array is no table, and the unchanged count shows that it was refused before sending.
  EXPECT_FALSE(Call("NpcDropPreview", {"upsert", json::array(), "rev-a"}));
  EXPECT_EQ(backend_->RequestCount(), before);
}

TEST_F(DropTest, EveryMethodNeedsASessionAndRepliesThatAreNoObjectFail) {
  // The arguments fit each method, so the missing session is the only ground for a refusal.
  const json calls[][2] = {
      {"NpcDropList", {"", 1, 100, "npc"}},
      {"NpcDropGet", {1, ""}},
      {"NpcDropHistory", {0, true, 50}},
      {"NpcDropPreview", {"upsert", json::object(), ""}},
      {"NpcDropRollbackPreview", {"", "", 0, true}},
      {"NpcDropPublish", {"p", true}},
  };
  CloseSession();
  for (const auto& c : calls) {
    auto r = Call(c[0], c[1]);
    ASSERT_FALSE(r) << c[0];
    EXPECT_TRUE(r.error().Has(ErrorCode::kUnauthorized)) << c[0];
  }
  // An absolute count: signing in during SetUp has sent nothing either.
  EXPECT_EQ(backend_->RequestCount(), 0u);

  SignIn(token_, MakeUser(7, "drops@morvi.gg"));
  // The body [1] is valid JSON, so the call fails only because the reply is not an object.
  backend_->On(ep::kNpcDropList, testing::JsonReply(json::array({1})));
  EXPECT_FALSE(Call("NpcDropList", {"", 1, 100, "npc"}));
  // An object of exactly the reply limit passes; one byte more fails.
  auto object_of = [](size_t size) {
    testing::Reply r;
    // The text around the filler takes 8 bytes, 6 before it and 2 after, so size - 8 letters make
    // a body of exactly `size` bytes.
    r.body = R"({"a":")" + std::string(size - 8, 'x') + "\"}";
    return r;
  };
  backend_->On(ep::kNpcDropList, object_of(api::kMiB));
  EXPECT_TRUE(Call("NpcDropList", {"", 1, 100, "npc"}));
  backend_->On(ep::kNpcDropList, object_of(api::kMiB + 1));
  EXPECT_FALSE(Call("NpcDropList", {"", 1, 100, "npc"}));
  // The service's own refusal reaches the page as its text.
  permissions_.clear();
  // Reads a single table because the list endpoint now has a fixed reply and would not ask the
  // desk.
  auto refused = Call("NpcDropGet", {1, ""});
  ASSERT_FALSE(refused);
  // Compared whole, so nothing may be put before or after the service's text.
  EXPECT_EQ(refused.error().Text(), "missing permission game.drops.manage");
}

TEST_F(DropTest, AVerifiedChangePublishesOnceAndRollsBack) {
  auto list = Call("NpcDropList", {"gob", 1, 100, "npc"});
  ASSERT_TRUE(list);
  ASSERT_EQ((*list)["items"].size(), 1u);
  EXPECT_EQ((*list)["items"][0]["owner_name"], "Goblin");
  // Serves three times: as the base of the change, as the outdated revision that is refused, and
  // as the target of the rollback.
  const std::string first = (*list)["source_revision"];

  json table = Candidate(Table(1));
  // Pins the seeded weight, so that the 700 after publishing and the 600 after the rollback both
  // show a real change.
  ASSERT_EQ(table["rules"][1]["weight"], 600);
  table["rules"][1]["weight"] = 700;
  json plan = Verify(table, first);
  EXPECT_EQ(plan["safe_to_publish"], true) << plan;
  EXPECT_EQ(plan["expected_revision"], first);

  auto published = Call("NpcDropPublish", {plan["plan_token"], true});
  ASSERT_TRUE(published) << published.error().Text();
  const std::string second = (*published)["source_revision"];
  // The plan has already named the revision that publishing it makes live.
  EXPECT_EQ(second, plan["candidate_revision"]);
  EXPECT_EQ(Table(1)["rules"][1]["weight"], 700);
  EXPECT_EQ(desk_.LiveRevision(), second);

  // A plan goes live once; one based on an older revision is refused.
  auto again = Call("NpcDropPublish", {plan["plan_token"], true});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Has(ErrorCode::kHttp));
  EXPECT_FALSE(Call("NpcDropPreview", {"upsert", table, first}));

  // The journal shows the publication first, by its actor; the table's
  // history has it too.
  auto journal = Call("NpcDropHistory", {0, true, 50});
  ASSERT_TRUE(journal);
  // One entry is the publication. The other was there before it and belongs to no single owner.
  ASSERT_EQ((*journal)["items"].size(), 2u);
  EXPECT_EQ((*journal)["items"][0]["new_revision"], second);
  EXPECT_EQ((*journal)["items"][0]["actor_name"], "Mod Drops");
  EXPECT_EQ((*journal)["items"][0]["owner_id"], 1);
  EXPECT_TRUE((*journal)["items"][1]["owner_id"].is_null());

  // The revision expected to be live comes first and the one to return to second. Swapped, the
  // call would expect a revision that is no longer live.
  auto rollback = Call("NpcDropRollbackPreview", {second, first, 1, false});
  ASSERT_TRUE(rollback) << rollback.error().Text();
  ASSERT_EQ((*rollback)["safe_to_publish"], true);
  ASSERT_TRUE(Call("NpcDropPublish", {(*rollback)["plan_token"], true}));
  EXPECT_EQ(Table(1)["rules"][1]["weight"], 600);
  // The change and its rollback count; the refused second publication does not.
  EXPECT_EQ(desk_.PublishCount(), 2u);
}

TEST_F(DropTest, AnImpossibleRateFailsItsGateAndCannotBePublished) {
  const std::string live = desk_.LiveRevision();
  struct Case {
    const char* what;
    const char* field;
    json value;
  } cases[] = {
      {"weights past the roll's outcomes", "weight", 2000},
      {"a chance out of nothing", "chance_denominator", 0},
  };
  for (const auto& c : cases) {
    json table = Candidate(Table(1));
    // The weight is changed in rule 1 and the denominator in rule 0. Comparing with a std::string
    // compares the text and not the pointers.
    table["rules"][c.field == std::string("weight") ? 1 : 0][c.field] = c.value;
    json plan = Verify(table, live);
    EXPECT_EQ(plan["safe_to_publish"], false) << c.what;
    bool failed = false;
    // Looks for this one gate by name, since safe_to_publish alone would not tell which check
    // failed.
    for (const auto& g : plan["gates"])
      failed |= g["name"] == "rates_possible" && g["passed"] == false;
    EXPECT_TRUE(failed) << c.what << " " << plan;
    // The plan has a token even though it is unsafe, so publishing must refuse it on its own
    // account.
    EXPECT_FALSE(Call("NpcDropPublish", {plan["plan_token"], true})) << c.what;
  }
  // Neither refused plan touched the catalog, which also keeps `live` valid as the base of the
  // deletion below.
  EXPECT_EQ(desk_.LiveRevision(), live);
  // A deletion names only the owner, and takes the table away once live.
  auto del = Call("NpcDropPreview", {"delete", {{"owner_id", 2}}, live});
  ASSERT_TRUE(del);
  ASSERT_TRUE(Call("NpcDropPublish", {(*del)["plan_token"], true}));
  EXPECT_TRUE(desk_.LiveTable(2).is_null());
  EXPECT_FALSE(Call("NpcDropGet", {2, ""}));
}

}  // namespace
}  // namespace morvi
