/*
 * Gives a fake backend one account and the fixed answers a launcher needs to start. Install
 * registers the handlers; those for sign-in, the current user, handoff and logout share one
 * Accounts object, which keeps the issued checks and tokens in memory under a mutex. A client
 * normally obtains a check, logs in with it for a token, and sends that token as a bearer header
 * until a logout removes it. Status, news and device registration need no token.
 */
#include "testing/fake_world.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "backend/endpoints.h"
#include "backend/session.h"

namespace morvi::testing {

using nlohmann::json;
namespace ep = morvi::endpoints;

// The one account and the tokens handed out for it.
class Accounts {
 public:
  explicit Accounts(const WorldOptions& o)
      : email_(o.email), password_(o.password), require_check_(o.require_human_check) {}

  // A human check handed out by VerifyStart; it counts as solved at once.
  std::string NewCheck() {
    std::lock_guard lock(mu_);
    std::string id = "check-" + std::to_string(++checks_);
    check_ids_.insert(id);
    return id;
  }

  // Returned by reference and read without the lock, since the email does not change after
  // construction.
  const std::string& Email() const { return email_; }

  // Written by the client's own record, so the two cannot drift apart.
  json User() const {
    morvi::User u;
    u.id = 1;
    u.name = "Test Player";
    u.email = email_;
    u.game_username = "tester";
    u.roles = {"player"};
    u.effective_role = "player";
    u.authority_version = "1";
    u.active = true;
    return u;
  }

  Reply Login(const RecordedRequest& r) {
    json body = r.Json();
    // Credentials are compared first, so a wrong password gives 401 whether or not a check was
    // passed.
    if (!body.is_object() || body.value("email", "") != email_ ||
        body.value("password", "") != password_)
      return JsonReply({{"error", "invalid_credentials"}}, 401);
    std::lock_guard lock(mu_);
    // The check id is looked up but not removed, so it can serve a later login too.
    if (require_check_ && !check_ids_.contains(body.value("verify_session", "")))
      return JsonReply({{"error", "verification_required"}}, 400);
    // Long enough for the keyring, which refuses tokens under 32 bytes.
    std::string token =
        "fake-token-" + std::to_string(++issued_) + "-0123456789abcdef0123456789abcdef";
    tokens_.insert(token);
    // User takes no lock, so calling it while mu_ is held cannot deadlock.
    return JsonReply({{"token", token}, {"user", User()}});
  }

  // The token of the request's bearer header, when it is one we handed out.
  bool Valid(const RecordedRequest& r, std::string* token = nullptr) {
    std::string auth = r.Header("Authorization");
    if (!auth.starts_with("Bearer ")) return false;
    // Skips the seven characters of "Bearer ", including the space.
    std::string t = auth.substr(7);
    std::lock_guard lock(mu_);
    if (!tokens_.contains(t)) return false;
    if (token) *token = t;
    return true;
  }

  Reply Me(const RecordedRequest& r) {
    if (!Valid(r)) return JsonReply({{"error", "unauthorized"}}, 401);
    return JsonReply({{"user", User()}});
  }

  Reply Handoff(const RecordedRequest& r, const std::string& base) {
    if (!Valid(r)) return JsonReply({{"error", "unauthorized"}}, 401);
    // A body that is not an object, or has no target, gives an empty target and still gets a
    // reply.
    json body = r.Json();
    std::string target = body.is_object() ? body.value("target", "") : "";
    return JsonReply({{"url", base + "/handoff?to=" + target}, {"expires_in", 60}});
  }

  Reply Logout(const RecordedRequest& r, bool all) {
    std::string token;
    // Valid takes and releases mu_ itself, so the lock below must come after this call; holding it
    // here would deadlock.
    if (!Valid(r, &token)) return JsonReply({{"error", "unauthorized"}}, 401);
    std::lock_guard lock(mu_);
    if (all) {
      // Ends every session of the account, the caller's included. The other branch drops only the
      // token that came with the request.
      tokens_.clear();
    } else {
      // Erasing a token that another logout removed in between does nothing, and the reply is
      // still 204.
      tokens_.erase(token);
    }
    return morvi::testing::EmptyReply(204);
  }

 private:
  std::string email_;
  std::string password_;
  bool require_check_ = false;
  std::mutex mu_;
  int checks_ = 0;
  std::set<std::string> check_ids_;
  std::set<std::string> tokens_;
  int issued_ = 0;
};

FakeWorld::FakeWorld(const WorldOptions& options)
    : accounts_(std::make_unique<Accounts>(options)) {}

// Defined here because Accounts is complete in this file, which the unique pointer needs in order
// to delete it.
FakeWorld::~FakeWorld() = default;

bool FakeWorld::Valid(const RecordedRequest& r) { return accounts_->Valid(r); }

const std::string& FakeWorld::Email() const { return accounts_->Email(); }

// The handlers hold a reference to the Accounts object, so this world must outlive the backend's
// use of them.
void FakeWorld::Install(FakeBackend& backend) {
  Accounts& accounts = *accounts_;
  // Handlers that build links capture this string by value, as it is gone when Install returns.
  std::string base = backend.base();
  backend.On(ep::kHumanCheckStart, [&accounts, base](const RecordedRequest&) {
    std::string id = accounts.NewCheck();
    return JsonReply({{"session", id}, {"verify_url", base + "/verify/" + id}, {"ttl", 300}});
  });
  // Reports success without looking at the issued checks, so polling never has to wait.
  backend.On(ep::kHumanCheckPoll, JsonReply({{"status", "verified"}}), "*");
  backend.On(ep::kLogin, [&accounts](const RecordedRequest& r) { return accounts.Login(r); });
  backend.On(ep::kCurrentUser, [&accounts](const RecordedRequest& r) { return accounts.Me(r); });
  backend.On(ep::kLogout,
             [&accounts](const RecordedRequest& r) { return accounts.Logout(r, false); });
  backend.On(ep::kLogoutAll,
             [&accounts](const RecordedRequest& r) { return accounts.Logout(r, true); });
  backend.On(ep::kHandoff,
             [&accounts, base](const RecordedRequest& r) { return accounts.Handoff(r, base); });
  // The hash follows from the install id, so the same install gets the same answer: "abc" gives
  // "fake-device-abc", and a missing or empty id gives "fake-device-0".
  backend.On(ep::kDeviceRegister, [](const RecordedRequest& r) {
    json body = r.Json();
    std::string install = body.is_object() ? body.value("install_id", "") : "";
    return JsonReply({{"device_hash", "fake-device-" + (install.empty() ? "0" : install)}});
  });
  backend.On(ep::kLauncherStatus, JsonReply({{"version", "3.04"},
                                             {"maintenance", false},
                                             {"maintenance_message", ""},
                                             {"motd", "Welcome to the test world."},
                                             {"client", {{"version", "1.0.0"}, {"size", 0}}}}));
  // The reply is built once, during Install, so its link keeps the base address the backend had
  // then.
  backend.On(ep::kLauncherNews,
             JsonReply({{"updates", json::array({{{"id", 1},
                                                  {"title", "Test server open"},
                                                  {"slug", "test-server-open"},
                                                  {"excerpt", "A fake backend for local runs."},
                                                  {"published_at", "2026-01-01T00:00:00Z"},
                                                  {"url", base + "/news/test-server-open"},
                                                  {"tags", json::array({"news"})}}})}}));
}

}  // namespace morvi::testing
