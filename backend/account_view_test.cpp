#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <set>

#include "app/core/random_id.h"
#include "backend/account.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "backend/methods.h"
#include "testing/fake_account_desk.h"
#include "testing/session_base.h"

namespace morvi {
namespace {

using nlohmann::json;
using testing::EmptyReply;
using testing::FakeAccountDesk;
using testing::JsonReply;
using testing::Reply;
namespace ep = endpoints;

// A request of the website's (or a client's own) to `path`, without the
// session token.
constexpr api::Endpoint SitePost(const char* path) {
  return {api::Method::kPost, path, std::chrono::seconds(15), api::kMiB, false};
}

class AccountViewTest : public testing::FolderSessionTest<&RegisterBackendMethods> {
 protected:
  void SignInAs(const std::string& tag) { SignIn(Token(tag), MakeUser(3, "me@morvi.gg")); }
};

TEST_F(AccountViewTest, PairingStartsWithFreshCodesAndOpensTheApprovePage) {
  backend_->On(ep::kPairStart, JsonReply({{"expires_in", 300}}));
  auto first = Call("StartBrowserPair", {""});
  auto second = Call("StartBrowserPair", {"ch-7"});
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(second) << second.error().Text();

  const std::regex device("[0-9a-f]{64}");
  const std::regex code("[A-HJKMNP-Z2-9]{4}-[A-HJKMNP-Z2-9]{4}");
  for (const json* r : {&*first, &*second}) {
    std::string d = (*r)["device_code"];
    EXPECT_TRUE(std::regex_match(d, device)) << d;
    EXPECT_TRUE(std::regex_match((*r)["verification_code"].get<std::string>(), code));
    EXPECT_EQ((*r)["expires_in"], 300);
    EXPECT_EQ((*r)["approve_url"], PairApprovePageBase() + d);
  }
  EXPECT_NE((*first)["device_code"], (*second)["device_code"]);
  EXPECT_NE((*first)["verification_code"], (*second)["verification_code"]);

  auto sent = backend_->RequestsTo(ep::kPairStart);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Json(), json({{"device_code", (*first)["device_code"]},
                                  {"verification_code", (*first)["verification_code"]}}));
  EXPECT_EQ(sent[1].Json()["challenge"], "ch-7");
  EXPECT_FALSE(sent[0].HasHeader("Authorization"));
  EXPECT_EQ(opener_->Opened(2),
            (std::vector<std::string>{(*first)["approve_url"], (*second)["approve_url"]}));
  EXPECT_EQ(LauncherLog().find((*first)["device_code"].get<std::string>()), std::string::npos);
}

TEST_F(AccountViewTest, PairingStartFailures) {
  // A failing random source is an error, never an empty code.
  auto r = [&] {
    Scoped<RandomSource> failing(
        RandomSource{.fill = [](unsigned char*, size_t) { return false; }});
    return Call("StartBrowserPair", {""});
  }();
  EXPECT_FALSE(r);
  EXPECT_EQ(backend_->RequestCount(), 0u);

  backend_->On(ep::kPairStart, JsonReply({{"error", "rate_limited"}}, 429));
  r = Call("StartBrowserPair", {""});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("The backend did not start the browser sign-in"))
      << r.error().Text();
  // The refusal is kept beneath the text the page shows.
  const Error* refusal = r.error().Find(ErrorCode::kHttp);
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->http_status(), 429);
  EXPECT_EQ(refusal->backend_code(), "rate_limited");
  EXPECT_TRUE(opener_->Opened().empty());

  // A browser that cannot be started is logged; the pairing still runs.
  backend_->On(ep::kPairStart, JsonReply({{"expires_in", 60}}));
  opener_->HideOpener();
  r = Call("StartBrowserPair", {""});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_NE(LauncherLog().find("browser sign-in: the browser could not be opened"),
            std::string::npos);
}

TEST_F(AccountViewTest, PollStatuses) {
  const std::string token = Token("pair");
  const json user = MakeUser(9, "paired@morvi.gg");
  struct Case {
    std::string name;
    Reply reply;
    std::string error;  // empty: signed in
  };
  const std::vector<Case> cases = {
      {"pending", JsonReply({{"status", "pending"}}), "pending"},
      {"denied", JsonReply({{"status", "denied"}}), "The sign-in was denied in the browser."},
      {"expired", JsonReply({{"status", "expired"}}),
       "The browser sign-in expired. Start it again."},
      {"letter case", JsonReply({{"status", "Pending"}}),
       "Unexpected browser sign-in status: Pending"},
      {"approved, no token", JsonReply({{"status", "approved"}, {"user", user}}),
       "The browser approved the sign-in but sent no session."},
      {"backend code", JsonReply({{"error", "rate_limited"}}, 429),
       "Too many attempts. Wait a minute and try again."},
      {"approved", JsonReply({{"status", "approved"}, {"token", token}, {"user", user}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend_->On(ep::kPairPoll, c.reply);
    auto r = Call("PollBrowserPair", {"d1"});
    ASSERT_TRUE(r);
    EXPECT_EQ(backend_->LastRequest().Json(), json({{"device_code", "d1"}}));
    if (c.error.empty()) {
      EXPECT_EQ((*r)["success"], true);
      EXPECT_EQ((*r)["user"], user);
    } else {
      EXPECT_EQ((*r)["error"], c.error);
      EXPECT_EQ((*r)["success"], false);
      EXPECT_EQ(Settings().Token(), "");
    }
  }
  // An approved pairing remembers the session under the account's address.
  EXPECT_EQ(Settings().Token(), token);
  EXPECT_TRUE(Settings().Get().remember_me);
  EXPECT_EQ(Settings().Get().username, "paired@morvi.gg");
  EXPECT_EQ(keyring_->Entry(), token);
  ASSERT_TRUE(CurrentUser());
  EXPECT_EQ(CurrentUser()->email, "paired@morvi.gg");

  backend_->ClearRequests();
  auto r = Call("PollBrowserPair", {""});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"], "No browser sign-in is in progress.");
  EXPECT_EQ(backend_->RequestCount(), 0u);
}

TEST_F(AccountViewTest, EveryAccountMethodNeedsASession) {
  const std::vector<std::pair<std::string, json>> calls = {
      {"GetAccount", json::array()},
      {"GetAccountSessions", json::array()},
      {"RevokeAccountSession", {"browser", std::string(40, 'h')}},
      {"ChangePassword", {"old password 1", "new password 12", "new password 12"}},
      {"TwoFactorEnable", json::array()},
      {"TwoFactorQRCode", json::array()},
      {"TwoFactorSecret", json::array()},
      {"TwoFactorConfirm", {"123456"}},
      {"TwoFactorRecoveryCodes", json::array()},
      {"TwoFactorDisable", {"pw"}},
  };
  backend_->On("*", "/*", EmptyReply(204));
  std::set<std::string> texts;
  for (const auto& [name, args] : calls) {
    auto r = Call(name, args);
    ASSERT_FALSE(r) << name;
    texts.insert(r.error().Text());
  }
  EXPECT_EQ(texts.size(), calls.size()) << "each method has its own signed-out text";
  EXPECT_EQ(backend_->RequestCount(), 0u);
}

TEST_F(AccountViewTest, RevokeChecksKindAndHandle) {
  SignInAs("revoke");
  backend_->On(ep::kAccountSessionRevoke, EmptyReply(204));
  struct Case {
    std::string kind;
    size_t handle;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"browser", 31, false},   {"browser", 32, true},  {"launcher", 128, true},
      {"launcher", 129, false}, {"Browser", 40, false}, {"launcher-session", 40, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + std::to_string(c.handle));
    backend_->ClearRequests();
    std::string handle(c.handle, 'a');
    auto r = Call("RevokeAccountSession", {c.kind, handle});
    EXPECT_EQ(bool(r), c.sent);
    ASSERT_EQ(backend_->RequestCount(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(backend_->LastRequest().Json(), json({{"kind", c.kind}, {"handle", handle}}));
      EXPECT_EQ(backend_->LastRequest().Header("Authorization"), "Bearer " + Token("revoke"));
    }
  }
  backend_->On(ep::kAccountSessionRevoke, JsonReply({{"error", "session_not_found"}}, 404));
  EXPECT_FALSE(Call("RevokeAccountSession", {"launcher", std::string(48, 'b')}));
  EXPECT_EQ(Settings().Token(), Token("revoke"));
}

TEST_F(AccountViewTest, ChangePasswordAnswers) {
  SignInAs("pw");
  struct Case {
    std::string name;
    Reply reply;
    bool ok;
    std::string text;  // the answer, or the rejection's text
  };
  const std::vector<Case> cases = {
      {"message", JsonReply({{"ok", true}, {"message", "Password changed."}}), true,
       "Password changed."},
      {"empty message", JsonReply({{"ok", true}}), true, ""},
      {"refused", JsonReply({{"ok", false}, {"error", "Too weak."}}), false, "Too weak."},
      {"refused, no text", JsonReply({{"ok", false}}), false, "The password was not changed."},
      {"backend code", JsonReply({{"error", "rate_limited"}}, 429), false,
       "Too many attempts. Wait a minute and try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend_->On(ep::kAccountPassword, c.reply);
    // The texts go as typed, also when they differ: the backend judges them.
    auto r = Call("ChangePassword", {"old pw", "new password 1", "new password 2"});
    EXPECT_EQ(backend_->LastRequest().Json(),
              json({{"current_password", "old pw"},
                    {"new_password", "new password 1"},
                    {"new_password_confirmation", "new password 2"}}));
    ASSERT_EQ(bool(r), c.ok);
    EXPECT_EQ(c.ok ? r->get<std::string>() : r.error().Text(), c.text);
  }
  EXPECT_EQ(Settings().Token(), Token("pw"));
}

TEST_F(AccountViewTest, TwoFactorConfirmAnswers) {
  SignInAs("tf");
  struct Case {
    Reply reply;
    bool ok;
    json codes_or_text;
  };
  const std::vector<Case> cases = {
      {JsonReply({{"ok", true}, {"recovery_codes", {"a-1", "b-2"}}}), true, {"a-1", "b-2"}},
      {JsonReply({{"ok", true}}), true, json::array()},
      {JsonReply({{"ok", false}, {"message", "Nope."}, {"error", "invalid_code"}}), false, "Nope."},
      {JsonReply({{"ok", false}, {"message", ""}, {"error", "invalid_code"}}), false,
       "invalid_code"},
      {JsonReply({{"ok", false}}), false, "That code did not match."},
  };
  for (const auto& c : cases) {
    backend_->On(ep::kTwoFactorConfirm, c.reply);
    auto r = Call("TwoFactorConfirm", {" 12345"});
    EXPECT_EQ(backend_->LastRequest().Json(), json({{"code", " 12345"}}));
    ASSERT_EQ(bool(r), c.ok) << c.codes_or_text;
    EXPECT_EQ(c.ok ? *r : json(r.error().Text()), c.codes_or_text);
  }
}

TEST_F(AccountViewTest, RepliesOfTheWrongShapeAreErrors) {
  SignInAs("shape");
  backend_->On(ep::kTwoFactorQrCode, JsonReply({{"svg", 5}}));
  backend_->On(ep::kTwoFactorSecret, JsonReply(json::array()));
  backend_->On(ep::kAccountSessions, JsonReply({{"launcher_sessions", {{{"current", "yes"}}}}}));
  backend_->On(ep::kTwoFactorEnable, JsonReply("started"));
  for (const char* name :
       {"TwoFactorQRCode", "TwoFactorSecret", "GetAccountSessions", "TwoFactorEnable"})
    EXPECT_FALSE(Call(name)) << name;
}

// The whole account against the fake backend's accounts: a browser
// pairing, the sessions it shows, revoking one, the authenticator second
// factor on and off, a password change, and signing out everywhere.
TEST_F(AccountViewTest, AccountAgainstTheFakeBackend) {
  FakeAccountDesk desk({});
  desk.Install(*backend_);
  desk.AddLauncherSession("launcher-refresh-old", "2026-01-01T00:00:00Z");
  desk.AddBrowserSession("Firefox", "Linux", "2026-01-02T00:00:00Z");

  auto start = Call("StartBrowserPair", {""});
  ASSERT_TRUE(start) << start.error().Text();
  std::string device = (*start)["device_code"];
  auto r = Call("PollBrowserPair", {device});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"], "pending");
  // The user compares the code and approves in the browser.
  ASSERT_TRUE(api::Call<void>(SitePost(testing::kFakePairDecisionPath),
                              {{"verification_code", (*start)["verification_code"]}}));
  r = Call("PollBrowserPair", {device});
  ASSERT_EQ((*r)["success"], true) << r->dump();
  const std::string token = Settings().Token();
  EXPECT_FALSE(token.empty());
  // The pairing is used up.
  r = Call("PollBrowserPair", {device});
  EXPECT_EQ((*r)["success"], false);
  EXPECT_EQ(Settings().Token(), token);

  auto sessions = Call("GetAccountSessions");
  ASSERT_TRUE(sessions) << sessions.error().Text();
  json launchers = (*sessions)["launcher_sessions"];
  ASSERT_EQ(launchers.size(), 2u);
  json other;
  for (const auto& s : launchers)
    if (!s["current"].get<bool>()) other = s;
  EXPECT_EQ(other["name"], "launcher-refresh-old");
  ASSERT_TRUE(Call("RevokeAccountSession", {kLauncherSessionKind, other["handle"]}));
  ASSERT_TRUE(Call("RevokeAccountSession",
                   {kBrowserSessionKind, (*sessions)["browser_sessions"][0]["handle"]}));
  EXPECT_EQ(desk.LauncherSessionCount(), 1u);
  EXPECT_EQ(desk.BrowserSessionCount(), 0u);
  EXPECT_FALSE(Call("RevokeAccountSession", {kLauncherSessionKind, other["handle"]}))
      << "a revoked session is gone";

  // The authenticator: out of order it is refused, in order it turns on.
  EXPECT_FALSE(Call("TwoFactorQRCode"));
  ASSERT_TRUE(Call("TwoFactorEnable"));
  auto qr = Call("TwoFactorQRCode");
  ASSERT_TRUE(qr);
  EXPECT_TRUE((*qr)["svg"].get<std::string>().starts_with("<svg"));
  auto secret = Call("TwoFactorSecret");
  ASSERT_TRUE(secret);
  std::string wrong = desk.CurrentCode();
  wrong[0] = wrong[0] == '9' ? '0' : wrong[0] + 1;
  EXPECT_FALSE(Call("TwoFactorConfirm", {wrong}));
  EXPECT_FALSE(desk.TwoFactorEnabled());
  auto codes = Call("TwoFactorConfirm", {FakeAccountDesk::TotpCode(*secret, std::time(nullptr))});
  ASSERT_TRUE(codes) << codes.error().Text();
  EXPECT_EQ(codes->size(), 8u);
  EXPECT_EQ(Call("TwoFactorRecoveryCodes").value_or(json()), *codes);
  auto account = Call("GetAccount");
  ASSERT_TRUE(account);
  EXPECT_EQ((*account)["two_factor_enabled"], true);
  EXPECT_EQ((*account)["email"], desk.Email());
  EXPECT_FALSE(Call("TwoFactorDisable", {"wrong password"}));
  ASSERT_TRUE(Call("TwoFactorDisable", {"morvi-test-password"}));
  EXPECT_FALSE(desk.TwoFactorEnabled());

  auto changed = Call("ChangePassword", {"morvi-test-password", "short1", "short1"});
  EXPECT_FALSE(changed);
  changed =
      Call("ChangePassword", {"morvi-test-password", "a new password 42", "a new password 42"});
  ASSERT_TRUE(changed) << changed.error().Text();
  EXPECT_EQ(Settings().Token(), token);

  ASSERT_TRUE(Call("LogoutAll"));
  EXPECT_EQ(Settings().Token(), "");
  EXPECT_EQ(desk.LauncherSessionCount(), 0u);
}

// The fake refuses what the service refuses, so the launcher's handling of
// those answers is tried against the same rules.
TEST_F(AccountViewTest, TheFakeAccountsRefuseWhatTheServiceRefuses) {
  FakeAccountDesk::Options options;
  options.pair_ttl = std::chrono::seconds(0);
  FakeAccountDesk desk(options);
  desk.Install(*backend_);
  auto post = [&](const char* path, const json& body) {
    auto st = api::Call<json>(SitePost(path), body);
    return st ? 200 : st.error().http_status();
  };
  const std::string device(64, 'a');
  EXPECT_EQ(
      post(ep::kPairStart.path, {{"device_code", "short"}, {"verification_code", "ABCD-EFGH"}}),
      422);
  EXPECT_EQ(
      post(ep::kPairStart.path, {{"device_code", device}, {"verification_code", "ABCDEFGHI"}}),
      422);
  EXPECT_EQ(post(ep::kPairStart.path,
                 {{"device_code", device}, {"verification_code", "ABCD-EFGH"}, {"challenge", "x"}}),
            400);
  EXPECT_EQ(
      post(ep::kPairStart.path, {{"device_code", device}, {"verification_code", "ABCD-EFGH"}}),
      200);
  EXPECT_EQ(
      post(ep::kPairStart.path, {{"device_code", device}, {"verification_code", "WXYZ-EFGH"}}),
      409);
  // A pairing past its time is expired, and can no longer be approved.
  EXPECT_EQ(post(testing::kFakePairDecisionPath, {{"verification_code", "ABCD-EFGH"}}), 410);
  auto r = Call("PollBrowserPair", {device});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"], "The browser sign-in expired. Start it again.");
  EXPECT_EQ(Settings().Token(), "");
  // Without a live token every account endpoint answers 401.
  SignInAs("not-issued");
  EXPECT_FALSE(Call("GetAccount"));
  EXPECT_FALSE(Call("TwoFactorEnable"));
}

}  // namespace
}  // namespace morvi
