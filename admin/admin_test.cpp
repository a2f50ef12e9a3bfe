/*
 * Drives the admin methods by name against a fake backend and judges them by the requests that
 * reach it and by what comes back. The current-user endpoint and the fake desk both read the
 * rights from the fixture's server_user_, so a test changes what the backend allows without
 * signing in again. A request count taken before a call and compared after it shows that a refusal
 * was made locally.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/methods.h"
#include "admin/server.h"
#include "app/core/call_context.h"
#include "backend/endpoints.h"
#include "backend/session.h"
#include "testing/fake_admin_desk.h"
#include "testing/session_base.h"

namespace morvi {
namespace {

using nlohmann::json;
namespace ep = endpoints;

class AdminTest : public testing::FolderSessionTest<&RegisterAdminMethods> {
 protected:
  void SetUp() override {
    FolderSessionTest::SetUp();
    desk_.Install(*backend_);
    // Answers with server_user_ as it stands when the request arrives. The hook runs after the
    // token check and before the reply, so a test can change the session while the fetch is still
    // under way.
    backend_->On(ep::kCurrentUser, [this](const testing::RecordedRequest& r) {
      if (r.Header("Authorization") != "Bearer " + token_) return testing::JsonReply({}, 401);
      if (during_fetch_) during_fetch_();
      return testing::JsonReply({{"user", json(server_user_)}});
    });
    server_user_ = MakeUser(7, "staff@morvi.gg");
    // The session gets a user object of its own. Rights set later by Grant are known to the
    // backend alone until the gate fetches them.
    SignIn(token_, MakeUser(7, "staff@morvi.gg"));
  }

  // Replaces the whole list, so the rights of an earlier Grant are gone.
  void Grant(std::vector<std::string> permissions) { server_user_.permissions = permissions; }

  // Counts POSTs only: the gate's fetch of the user is recorded too, so a plain request count
  // would not stay at zero after a refusal.
  size_t Posts() const {
    size_t n = 0;
    for (const auto& r : backend_->Requests()) n += r.method == "POST";
    return n;
  }

  std::string token_ = Token("staff");
  User server_user_;
  std::function<void()> during_fetch_;
  // An unknown token gives nullopt, the caller nobody knows. Otherwise the list is read anew for
  // each request, so the desk judges by the same rights the gate is told.
  testing::FakeAdminDesk desk_{
      [this](const testing::RecordedRequest& r) -> std::optional<std::vector<std::string>> {
        if (r.Header("Authorization") != "Bearer " + token_) return std::nullopt;
        return server_user_.permissions;
      }};
};

const std::vector<std::string> kAll = {"game.command.kick", "game.moderation.punish",
                                       "game.admin-panel", "view-admin", "game.live-sync"};

// A name that is not in kAll gives the full list. A misspelt case would then let the call succeed
// and fail the test instead of passing unnoticed.
std::vector<std::string> AllBut(const std::string& name) {
  std::vector<std::string> out;
  for (const auto& p : kAll)
    if (p != name) out.push_back(p);
  return out;
}

// Takes away one right at a time, so a refusal can come only from that one. A ban of 0 hours is
// the permanent one and needs two rights, hence its two cases.
TEST_F(AdminTest, EachActionNeedsItsPermissionsAndPostsNothingWithout) {
  struct Case {
    const char* method;
    json args;
    const char* missing;
  } cases[] = {
      {"KickPlayer", {"Zezima"}, "game.command.kick"},
      {"BanPlayer", {"Zezima", "botting", 24}, "game.moderation.punish"},
      {"BanPlayer", {"Zezima", "botting", 0}, "game.admin-panel"},
      {"BanPlayer", {"Zezima", "botting", 0}, "view-admin"},
      {"SetMaintenance", {true, "Back soon"}, "game.live-sync"},
      {"BroadcastMOTD", {"Hello"}, "game.live-sync"},
  };
  for (const auto& c : cases) {
    Grant(AllBut(c.missing));
    auto r = Call(c.method, c.args);
    ASSERT_FALSE(r) << c.method << " " << c.args;
    // The quotes are part of the search, so a longer permission name that merely contains this one
    // does not match.
    EXPECT_NE(r.error().Text().find(std::string("\"") + c.missing + "\""), std::string::npos)
        << r.error().Text();
    EXPECT_EQ(Posts(), 0u) << c.method << " " << c.args;
  }
  // A permanent ban does not need the timed ban's permission, nor a timed
  // one the permanent ban's.
  Grant({"game.admin-panel", "view-admin"});
  EXPECT_TRUE(Call("BanPlayer", {"Zezima", "botting", 0}));
  Grant({"game.moderation.punish"});
  EXPECT_TRUE(Call("BanPlayer", {"Mod Ash", "spam", 8760}));
  ASSERT_EQ(desk_.Bans().size(), 2u);
  EXPECT_EQ(desk_.Bans()[1].hours, 8760);
  EXPECT_EQ(backend_->LastRequest().Json(),
            json::parse(R"({"username":"Mod Ash","reason":"spam","hours":8760})"));

  // The gate stored the fresh rights as the session's user.
  ASSERT_TRUE(CurrentUser());
  // This is the last grant and not the first, so the stored user is replaced by later fetches.
  EXPECT_EQ(CurrentUser()->permissions, std::vector<std::string>{"game.moderation.punish"});

  // Ban lengths outside 0..8760 are refused before anything is asked.
  Grant(kAll);
  // The nearest values outside the range on either side. All requests are counted here, not just
  // POSTs, so the gate's fetch must not happen either.
  for (int64_t hours : {-1, 8761}) {
    size_t before = backend_->RequestCount();
    EXPECT_FALSE(Call("BanPlayer", {"Zezima", "x", hours}));
    EXPECT_EQ(backend_->RequestCount(), before) << hours;
  }
}

TEST_F(AdminTest, TheGateRefusesInactiveAndSignedOutUsersAndAnEmptyName) {
  Grant(kAll);
  // All rights are granted, which leaves the inactive flag as the only ground for the refusal.
  server_user_.active = false;
  auto inactive = Call("KickPlayer", {"Zezima"});
  ASSERT_FALSE(inactive);
  EXPECT_TRUE(inactive.error().Has(ErrorCode::kUnauthorized));
  EXPECT_EQ(Posts(), 0u);

  server_user_.active = true;
  // Calls the gate directly. The same context is refused for an empty name and then passes with
  // two real ones, so the name alone made the difference.
  CallContext call(shell_, {}, &SessionNow);
  EXPECT_FALSE(RequireAdmin(call, {""}));
  EXPECT_TRUE(RequireAdmin(call, {"view-admin", "game.live-sync"}));

  // A failed fetch comes back wrapped, with its status.
  backend_->On(ep::kCurrentUser, testing::JsonReply({{"error", "down"}}, 503));
  CallContext again(shell_, {}, &SessionNow);
  auto failed = RequireAdmin(again, {"view-admin"});
  ASSERT_FALSE(failed);
  ASSERT_TRUE(failed.error().Find(ErrorCode::kHttp));
  EXPECT_EQ(failed.error().Find(ErrorCode::kHttp)->http_status(), 503);

  CloseSession();
  size_t before = backend_->RequestCount();
  for (const char* method : {"KickPlayer", "GetServerState", "GetLivePlayers"}) {
    auto r = Call(method, std::string(method) == "KickPlayer" ? json{"Zezima"} : json::array());
    ASSERT_FALSE(r) << method;
    EXPECT_TRUE(r.error().Has(ErrorCode::kUnauthorized)) << method;
  }
  EXPECT_EQ(backend_->RequestCount(), before);
}

// The session closes inside the handler, before the reply carries the user back. Storing that user
// afterwards would leave a signed-out session with a user in it. The gate's own result is ignored,
// as only the state left behind counts.
TEST_F(AdminTest, AGateCallDuringSignOutLeavesNoUserBehind) {
  Grant(kAll);
  during_fetch_ = [] { CloseSession(); };
  CallContext call(shell_, {}, &SessionNow);
  (void)call.token();
  (void)RequireAdmin(call, {"view-admin"});
  EXPECT_FALSE(CurrentUser());
  EXPECT_FALSE(CurrentSession().signed_in());
}

TEST_F(AdminTest, AKickedPlayerLeavesTheList) {
  Grant({"game.command.kick"});
  auto names = [this] {
    auto players = Call("GetLivePlayers");
    EXPECT_TRUE(players) << players.error().Text();
    std::vector<std::string> out;
    for (const auto& p : *players) out.push_back(p["username"]);
    return out;
  };
  auto before = names();
  // The player must be there first, or the absence after the kick would prove nothing.
  ASSERT_NE(std::find(before.begin(), before.end(), "Zezima"), before.end());
  ASSERT_TRUE(Call("KickPlayer", {"Zezima"}));
  EXPECT_EQ(backend_->LastRequest().Json(), json::parse(R"({"username":"Zezima"})"));
  auto after = names();
  EXPECT_EQ(after.size(), before.size() - 1);
  EXPECT_EQ(std::find(after.begin(), after.end(), "Zezima"), after.end());
  auto state = Call("GetServerState");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["online_players"], after.size());

  // The backend's refusal reaches the caller.
  auto again = Call("KickPlayer", {"Zezima"});
  ASSERT_FALSE(again);
  // The right is still granted, so the 404 is the desk's answer about a player who is gone and not
  // a refusal by the gate.
  EXPECT_EQ(again.error().http_status(), 404);
}

TEST_F(AdminTest, ServerLogDeltasClampTheirQueryAndFollowTheCursor) {
  Grant({"view server logs"});
  size_t before = backend_->RequestCount();
  auto chat = Call("GetServerLogDelta", {"chat", "", 0, 4096});
  ASSERT_FALSE(chat);
  EXPECT_NE(chat.error().Text().find("chat"), std::string::npos);
  EXPECT_EQ(backend_->RequestCount(), before);

  // The limit is held within 1024..131072 and a negative offset becomes 0: 10 goes out as 1024,
  // 1000000 as 131072, -5 as 0. An empty cursor is left out of the query.
  struct Case {
    json args;
    const char* query;
  } cases[] = {
      {{"game", "", 0, 10}, "limit=1024&offset=0"},
      {{"game", "", 0, 1000000}, "limit=131072&offset=0"},
      {{"login", "", -5, 4096}, "limit=4096&offset=0"},
      {{"game", "game-1", 3, 131072}, "cursor=game-1&limit=131072&offset=3"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Call("GetServerLogDelta", c.args)) << c.args;
    EXPECT_EQ(backend_->LastRequest().query, c.query) << c.args;
  }

  auto first = Call("GetServerLogDelta", {"game", "", 0, 131072});
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["label"], "Game server");
  std::string cursor = (*first)["cursor"];
  int64_t to = (*first)["to_offset"];
  // Reading from 0 with the largest limit takes the whole log, so the next read starts exactly at
  // its end.
  EXPECT_EQ(to, (*first)["size"]);
  desk_.AppendLog("game", "[game] Zezima logged in");
  auto next = Call("GetServerLogDelta", {"game", cursor, to, 131072});
  ASSERT_TRUE(next);
  EXPECT_FALSE((*next)["full_reset"]);
  EXPECT_EQ((*next)["from_offset"], to);
  std::string content = (*next)["content"];
  EXPECT_NE(content.find("[game] Zezima logged in\n"), std::string::npos) << content;

  desk_.RotateLog("game");
  // Passes the old cursor on purpose: after a rotation the reader is told to start over from 0
  // under a new cursor.
  auto rotated = Call("GetServerLogDelta", {"game", cursor, (*next)["to_offset"], 131072});
  ASSERT_TRUE(rotated);
  EXPECT_TRUE((*rotated)["full_reset"]);
  EXPECT_EQ((*rotated)["from_offset"], 0);
  EXPECT_NE((*rotated)["cursor"], cursor);
}

TEST_F(AdminTest, TheAvatarPathEscapesTheNameAndDecodes) {
  Grant({"view-admin"});
  auto avatar = Call("GetPlayerAvatar", {"Mod Ash", "both"});
  ASSERT_TRUE(avatar) << avatar.error().Text();
  EXPECT_EQ(backend_->LastRequest().raw_path, "/api/launcher/admin/players/Mod%20Ash/avatar");
  EXPECT_EQ(backend_->LastRequest().query, "mode=both");
  EXPECT_EQ((*avatar)["username"], "Mod Ash");
  EXPECT_EQ((*avatar)["full"]["modelIds"].size(), 3u);
  EXPECT_EQ((*avatar)["head"]["parts"][0]["modelId"], 300);

  size_t before = backend_->RequestCount();
  // Escaping leaves dots as they are, so this name would act as a parent step in the path. It has
  // to be refused before sending.
  EXPECT_FALSE(Call("GetPlayerAvatar", {"..", "both"}));
  EXPECT_EQ(backend_->RequestCount(), before);
}

}  // namespace
}  // namespace morvi
