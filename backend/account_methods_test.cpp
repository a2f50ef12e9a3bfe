#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "backend/methods.h"
#include "testing/session_base.h"

namespace morvi {
namespace {

using nlohmann::json;
using testing::JsonReply;
using testing::RecordedRequest;
using testing::Reply;

constexpr const char* kSignInFailed = "Sign-in failed. Check your email and password.";
constexpr const char* kTwoFactorFailed = "That code did not work. Try again.";

class AccountTest : public testing::FolderSessionTest<&RegisterBackendMethods> {
 protected:
  json UserJson(int64_t id, const std::string& email) { return json(MakeUser(id, email)); }
};

TEST_F(AccountTest, LoginReplies) {
  const json methods = {{"device_key", true}, {"authenticator", true}, {"recovery", false}};
  struct Case {
    std::string name;
    Reply reply;
    bool remember;
    std::string verify_session;
    json expected;  // the LoginResult
    bool stored;    // token, username and verify_session stored
  };
  const std::string token = Token("login");
  const std::vector<Case> cases = {
      {"second factor, no token",
       JsonReply({{"needs_2fa", true}, {"challenge", "ch-1"}, {"two_factor_methods", methods}}),
       true,
       "",
       {{"success", false},
        {"needs_2fa", true},
        {"challenge", "ch-1"},
        {"two_factor_methods", methods}},
       false},
      {"second factor with a token",
       JsonReply({{"needs_2fa", true},
                  {"challenge", "ch-2"},
                  {"token", token},
                  {"user", UserJson(7, "other@morvi.gg")}}),
       true,
       "hc-1",
       {{"success", false},
        {"needs_2fa", true},
        {"challenge", "ch-2"},
        {"two_factor_methods",
         {{"device_key", false}, {"authenticator", false}, {"recovery", false}}}},
       false},
      {"token, remember me on",
       JsonReply({{"token", token}, {"user", UserJson(7, "other@morvi.gg")}}),
       true,
       "hc-2",
       {{"success", true},
        {"user", UserJson(7, "other@morvi.gg")},
        {"two_factor_methods",
         {{"device_key", false}, {"authenticator", false}, {"recovery", false}}}},
       true},
      {"token, remember me off",
       JsonReply({{"token", token}, {"user", UserJson(7, "other@morvi.gg")}}),
       false,
       "",
       {{"success", true},
        {"user", UserJson(7, "other@morvi.gg")},
        {"two_factor_methods",
         {{"device_key", false}, {"authenticator", false}, {"recovery", false}}}},
       true},
      {"no token, a message",
       JsonReply({{"message", "Check your inbox first."}}),
       true,
       "",
       {{"success", false}, {"error", "Check your inbox first."}},
       false},
      {"no token, empty message",
       JsonReply({{"message", ""}, {"error", "ignored"}}),
       true,
       "",
       {{"success", false}, {"error", kSignInFailed}},
       false},
      {"invalid credentials",
       JsonReply({{"error", "invalid_credentials"}}, 401),
       true,
       "",
       {{"success", false}, {"error", "Incorrect email or password."}},
       false},
      {"human check required",
       JsonReply({{"error", "verification_required"}}, 400),
       true,
       "",
       {{"success", false}, {"error", "Complete the human check before signing in."}},
       false},
      {"human check failed",
       JsonReply({{"message", "verification_failed"}}, 400),
       true,
       "",
       {{"success", false}, {"error", "The human check did not pass. Try it again."}},
       false},
      {"invalid code",
       JsonReply({{"error", "invalid_code"}}, 400),
       true,
       "",
       {{"success", false}, {"error", "That code is not valid. Check it and try again."}},
       false},
      {"rate limited",
       JsonReply({{"error", "rate_limited"}}, 429),
       true,
       "",
       {{"success", false}, {"error", "Too many attempts. Wait a minute and try again."}},
       false},
      {"inactive",
       JsonReply({{"error", "account_inactive"}}, 403),
       true,
       "",
       {{"success", false},
        {"error", "This account is not active yet. Check your email for the link."}},
       false},
      {"banned",
       JsonReply({{"error", "banned"}}, 403),
       true,
       "",
       {{"success", false}, {"error", "This account is banned."}},
       false},
      {"unmapped code passes through",
       JsonReply({{"error", "Banned"}}, 403),
       true,
       "",
       {{"success", false}, {"error", "Banned"}},
       false},
      {"bare status",
       testing::HtmlPage(502),
       true,
       "",
       {{"success", false}, {"error", "HTTP 502"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings().Replace(StoredSettings{});
    Settings().Update([](StoredSettings& s) {
      s.username = "before@morvi.gg";
      s.verify_session = "hc-old";
      s.remember_me = true;
    });
    Scoped<SessionMemory> fresh_session;
    std::filesystem::remove(keyring_->dir() / "entry");
    backend_->ClearRequests();
    backend_->On(endpoints::kLogin, c.reply);

    auto r = Call("Login", {"Me@Morvi.gg", "pw 1", c.verify_session, c.remember});
    ASSERT_TRUE(r) << r.error().Text();
    json expected = c.expected;
    if (!expected.contains("two_factor_methods"))
      expected["two_factor_methods"] = {
          {"device_key", false}, {"authenticator", false}, {"recovery", false}};
    EXPECT_EQ(*r, expected);

    ASSERT_EQ(backend_->RequestCount(), 1u);
    json body = backend_->LastRequest().Json();
    EXPECT_EQ(body["email"], "Me@Morvi.gg");
    EXPECT_EQ(body["password"], "pw 1");
    EXPECT_EQ(body.contains("verify_session"), !c.verify_session.empty());

    auto s = CurrentSession();
    if (c.stored) {
      EXPECT_EQ(s.token, token);
      EXPECT_EQ(s.username, "Me@Morvi.gg");  // as typed, not the reply's address
      EXPECT_EQ(s.remember_me, c.remember);
      EXPECT_EQ(s.verify_session, c.verify_session);
      ASSERT_TRUE(s.user);
      EXPECT_EQ(s.user->id, 7);
      EXPECT_EQ(keyring_->HasEntry(), c.remember);
      if (c.remember) {
        EXPECT_EQ(keyring_->Entry(), token);
      }
      EXPECT_EQ(SettingsFileJson().value("username", "?"), c.remember ? "Me@Morvi.gg" : "");
    } else {
      EXPECT_EQ(s.token, "");
      EXPECT_EQ(s.username, "before@morvi.gg");
      EXPECT_EQ(s.verify_session, "hc-old");
      EXPECT_FALSE(s.user);
      EXPECT_FALSE(keyring_->HasEntry());
    }
  }
}

TEST_F(AccountTest, ConcurrentLoginGetsBusyText) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  backend_->On(endpoints::kLogin, [&](const RecordedRequest&) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    return JsonReply({{"token", Token("first")}, {"user", UserJson(1, "a@morvi.gg")}});
  });

  Result<json> first;
  std::thread t([&] { first = Call("Login", {"a@morvi.gg", "pw", "", true}); });
  for (int i = 0; i < 1000 && backend_->RequestCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(backend_->RequestCount(), 1u);

  auto second = Call("Login", {"b@morvi.gg", "pw", "", true});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, json({{"success", false},
                           {"two_factor_methods",
                            {{"device_key", false}, {"authenticator", false}, {"recovery", false}}},
                           {"error", "A sign-in is already in progress."}}));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  t.join();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["success"], true);
  EXPECT_EQ(backend_->RequestCount(), 1u);

  // The guard is released: the next sign-in goes through.
  backend_->On(endpoints::kLogin, JsonReply({{"message", "nope"}}));
  auto third = Call("Login", {"b@morvi.gg", "pw", "", true});
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)["error"], "nope");
}

TEST_F(AccountTest, VerifyTwoFactor) {
  Settings().Update([](StoredSettings& s) {
    s.username = "previous@morvi.gg";
    s.verify_session = "hc-kept";
    s.remember_me = false;
  });
  backend_->On(endpoints::kVerifyTwoFactor, JsonReply({{"message", "bad code"}}));
  auto failed = Call("VerifyTwoFA", {"ch 1", "000000", true});
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["error"], kTwoFactorFailed);
  EXPECT_EQ(Settings().Token(), "");

  backend_->On(endpoints::kVerifyTwoFactor,
               JsonReply({{"token", Token("2fa")}, {"user", UserJson(3, "second@morvi.gg")}}));
  auto r = Call("VerifyTwoFA", {" ch 1 ", "\t\u00a0 123 456\u3000\n", true});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["success"], true);
  json body = backend_->LastRequest().Json();
  EXPECT_EQ(body["challenge"], " ch 1 ");
  EXPECT_EQ(body["code"], "123 456");

  auto s = CurrentSession();
  EXPECT_EQ(s.token, Token("2fa"));
  // The account that signed in is the one remembered, not the previous one.
  EXPECT_EQ(s.username, "second@morvi.gg");
  EXPECT_TRUE(s.remember_me);
  EXPECT_EQ(s.verify_session, "hc-kept");
  ASSERT_TRUE(s.user);
  EXPECT_EQ(s.user->id, 3);
  EXPECT_EQ(keyring_->Entry(), Token("2fa"));
  EXPECT_EQ(SettingsFileJson()["username"], "second@morvi.gg");

  // A reply whose user has no address keeps the one remembered.
  User no_email = MakeUser(3, "");
  backend_->On(endpoints::kVerifyTwoFactor,
               JsonReply({{"token", Token("2fb")}, {"user", json(no_email)}}));
  ASSERT_TRUE(Call("VerifyTwoFA", {"ch 2", "654321", true}));
  EXPECT_EQ(CurrentSession().username, "second@morvi.gg");
  EXPECT_EQ(SettingsFileJson()["username"], "second@morvi.gg");
}

// The keys of a bound result, in the order the interface receives them.
std::vector<std::string> Keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> keys;
  for (const auto& [key, _] : j.items()) keys.push_back(key);
  return keys;
}

TEST_F(AccountTest, RecordsReachTheInterfaceInTheirKeyOrder) {
  const std::string token = Token("order");
  backend_->On(endpoints::kLogin,
               JsonReply({{"token", token}, {"user", UserJson(1, "a@morvi.gg")}}));
  auto r = CallOrdered("Login", {"a@morvi.gg", "pw", "", true});
  ASSERT_TRUE(r);
  using Order = std::vector<std::string>;
  EXPECT_EQ(Keys(*r), (Order{"success", "two_factor_methods", "user"}));
  EXPECT_EQ(Keys((*r)["two_factor_methods"]), (Order{"device_key", "authenticator", "recovery"}));
  EXPECT_EQ(Keys((*r)["user"]),
            (Order{"id", "name", "email", "game_username", "roles", "effective_role", "permissions",
                   "authority_version", "active"}));

  backend_->On(endpoints::kLogin,
               JsonReply({{"needs_2fa", true}, {"challenge", "c"}, {"error", "x"}}));
  r = CallOrdered("Login", {"a@morvi.gg", "pw", "", true});
  ASSERT_TRUE(r);
  EXPECT_EQ(Keys(*r), (Order{"success", "needs_2fa", "challenge", "two_factor_methods"}));
  // The settings record's order is the settings tests' (app/).
}

TEST_F(AccountTest, RegisterSignsInUnderTheAccountName) {
  Settings().Update([](StoredSettings& s) {
    s.remember_me = true;
    s.verify_session = "hc-kept";
  });
  backend_->On(endpoints::kRegister, JsonReply({{"message", ""}}));
  auto failed = Call("Register", {"Name", "n@morvi.gg", "gname", "pw", "hc-9"});
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["error"], "The account could not be created.");
  // The registration body goes out with its keys in this order.
  EXPECT_EQ(backend_->LastRequest().body,
            R"({"name":"Name","email":"n@morvi.gg","game_username":"gname",)"
            R"("password":"pw","verify_session":"hc-9"})");

  backend_->On(endpoints::kRegister,
               JsonReply({{"token", Token("reg")}, {"user", UserJson(9, "n@morvi.gg")}}));
  auto r = Call("Register", {"Name", "n@morvi.gg", "gname", "pw", "hc-9"});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["success"], true);
  auto s = CurrentSession();
  EXPECT_EQ(s.token, Token("reg"));
  EXPECT_EQ(s.username, "Name");
  EXPECT_EQ(s.verify_session, "hc-kept");
}

TEST_F(AccountTest, HumanCheckOpensThePageAndPollsTheEscapedId) {
  backend_->On(endpoints::kHumanCheckStart,
               JsonReply({{"session", "a b?c/d"},
                          {"verify_url", "https://verify.morvi.gg/check?s=1"},
                          {"ttl", 120}}));
  backend_->On(endpoints::kHumanCheckPoll, JsonReply({{"status", "verified"}}));
  auto start = Call("VerifyStart");
  ASSERT_TRUE(start) << start.error().Text();
  EXPECT_EQ(*start, json({{"session", "a b?c/d"},
                          {"verify_url", "https://verify.morvi.gg/check?s=1"},
                          {"ttl", 120}}));
  EXPECT_EQ(opener_->Opened(1), std::vector<std::string>{"https://verify.morvi.gg/check?s=1"});

  // The id stays one path segment: its "?" and "/" are escaped.
  auto poll = Call("VerifyPoll", {"a b?c/d"});
  ASSERT_TRUE(poll);
  EXPECT_EQ(*poll, "verified");
  EXPECT_EQ(backend_->LastRequest().raw_path, "/api/launcher/verify/status/a%20b%3Fc%2Fd");
  EXPECT_EQ(backend_->LastRequest().Param("session"), "a b?c/d");
  EXPECT_EQ(backend_->LastRequest().query, "");

  backend_->On(endpoints::kHumanCheckPoll, JsonReply({{"error", "unknown session"}}, 404));
  auto gone = Call("VerifyPoll", {"x"});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "unknown session");
  EXPECT_EQ(gone.error().http_status(), 404);
  EXPECT_EQ(gone.error().backend_code(), "unknown session");
}

TEST_F(AccountTest, RevalidateStoredToken) {
  auto r = Call("RevalidateStoredToken");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["success"], false);
  EXPECT_EQ((*r)["error"], "No saved session.");
  EXPECT_EQ(backend_->RequestCount(), 0u);

  SignIn(Token("keep"), MakeUser(4, "old@morvi.gg"));
  backend_->On(endpoints::kCurrentUser, JsonReply({{"user", UserJson(4, "new@morvi.gg")}}));
  r = Call("RevalidateStoredToken");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["success"], true);
  EXPECT_EQ((*r)["user"]["email"], "new@morvi.gg");
  EXPECT_EQ(backend_->LastRequest().Header("Authorization"), "Bearer " + Token("keep"));
  EXPECT_EQ(CurrentUser()->email, "new@morvi.gg");

  ASSERT_EQ(keyring_->Entry(), Token("keep"));
  backend_->On(endpoints::kCurrentUser, JsonReply({{"error", "token revoked"}}, 401));
  r = Call("RevalidateStoredToken");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["success"], false);
  EXPECT_FALSE((*r)["error"].get<std::string>().empty());
  auto s = CurrentSession();
  EXPECT_EQ(s.token, "");
  EXPECT_FALSE(s.user);  // the user goes with the token
  EXPECT_EQ(s.username, "old@morvi.gg");
  EXPECT_FALSE(keyring_->HasEntry());
  EXPECT_EQ(shell_->EventsNamed("auth:required").size(), 1u);
}

TEST_F(AccountTest, RevalidationDropsOnlyATokenTheBackendRefuses) {
  struct Case {
    const char* name;
    std::optional<Reply> reply;  // none: the backend cannot be reached
    bool dropped;
    std::string error;  // "" when only "not empty" is known
  };
  const std::vector<Case> cases = {
      {"401", JsonReply({{"error", "token revoked"}}, 401), true, api::kSessionExpiredText},
      {"403", JsonReply({{"error", "account_inactive"}}, 403), true, ""},
      {"server failure", testing::HtmlPage(503), false, "HTTP 503"},
      {"unreadable reply", JsonReply({{"user", "not a record"}}), false, api::kUnreadableReplyText},
      {"not JSON", Reply{.body = "<html>"}, false, api::kUnreadableReplyText},
      {"unreachable", std::nullopt, false, api::kUnreachableText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn(Token("kept"), MakeUser(4, "old@morvi.gg"));
    std::optional<Scoped<api::BackendOptions>> unreachable;
    if (c.reply) {
      backend_->On(endpoints::kCurrentUser, *c.reply);
    } else {
      unreachable.emplace(api::BackendOptions{.base = testing::FakeBackend::ClosedPortUrl()});
    }
    auto r = Call("RevalidateStoredToken");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["success"], false);
    if (c.error.empty())
      EXPECT_FALSE((*r)["error"].get<std::string>().empty());
    else
      EXPECT_EQ((*r)["error"], c.error);
    EXPECT_EQ(Settings().Token(), c.dropped ? "" : Token("kept"));
    EXPECT_EQ(keyring_->HasEntry(), !c.dropped);
    EXPECT_EQ(CurrentUser().has_value(), !c.dropped);
  }
  // The kept token is tried again at the next attempt.
  backend_->On(endpoints::kCurrentUser, JsonReply({{"user", UserJson(4, "old@morvi.gg")}}));
  auto again = Call("RevalidateStoredToken");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["success"], true);
}

TEST_F(AccountTest, Logout) {
  Settings().Update([](StoredSettings& s) { s.verify_session = "hc"; });
  auto r = Call("Logout");
  ASSERT_TRUE(r);
  EXPECT_EQ(backend_->RequestCount(), 0u);
  EXPECT_TRUE(std::filesystem::exists(DataDir() / "config.json"));  // still saved

  SignIn(Token("out"), MakeUser(5, "me@morvi.gg"));
  Settings().Update([](StoredSettings& s) { s.verify_session = "hc"; });
  backend_->On(endpoints::kLogout, JsonReply({{"error", "already gone"}}, 500));
  r = Call("Logout");
  ASSERT_TRUE(r);
  ASSERT_EQ(backend_->RequestsTo(endpoints::kLogout).size(), 1u);
  EXPECT_EQ(backend_->LastRequest().Header("Authorization"), "Bearer " + Token("out"));
  auto s = CurrentSession();
  EXPECT_EQ(s.token, "");
  EXPECT_EQ(s.verify_session, "");
  EXPECT_FALSE(s.user);
  EXPECT_EQ(s.username, "me@morvi.gg");
  EXPECT_FALSE(keyring_->HasEntry());
  EXPECT_EQ(SettingsFileJson()["username"], "me@morvi.gg");
  EXPECT_NE(LauncherLog().find("sign-out request failed: already gone"), std::string::npos);
}

TEST_F(AccountTest, LogoutAll) {
  auto r = Call("LogoutAll");
  ASSERT_TRUE(r);
  EXPECT_EQ(backend_->RequestCount(), 0u);

  SignIn(Token("all"), MakeUser(6, "me@morvi.gg"));
  backend_->On(endpoints::kLogoutAll, JsonReply({{"error", "try later"}}, 503));
  r = Call("LogoutAll");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "try later");
  EXPECT_EQ(r.error().http_status(), 503);
  EXPECT_EQ(Settings().Token(), Token("all"));
  EXPECT_TRUE(CurrentUser());
  EXPECT_EQ(keyring_->Entry(), Token("all"));

  backend_->On(endpoints::kLogoutAll, JsonReply(json::object()));
  r = Call("LogoutAll");
  ASSERT_TRUE(r);
  EXPECT_EQ(backend_->LastRequest().Header("Authorization"), "Bearer " + Token("all"));
  EXPECT_EQ(Settings().Token(), "");
  EXPECT_FALSE(CurrentUser());
  EXPECT_FALSE(keyring_->HasEntry());
}

}  // namespace
}  // namespace morvi
