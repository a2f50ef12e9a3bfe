// The account view's records and methods: the profile, the account's
// sessions, revoking one of them, the password change, the authenticator
// second factor, and signing in through a browser that approves a pairing.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/core/bound.h"
#include "app/core/error.h"
#include "backend/session.h"

namespace morvi {

// Records that cross to the interface write their keys in a fixed order;
// the plain-JSON form holds the same values.
struct DiscordLink {
  std::string id;
  std::string username;
  std::string avatar;
  std::optional<std::string> linked_at;
};
void to_json(nlohmann::ordered_json& j, const DiscordLink& d);
void to_json(nlohmann::json& j, const DiscordLink& d);
void from_json(const nlohmann::json& j, DiscordLink& d);

// The profile. Optional strings are null in the JSON when absent;
// `discord` is left out when the account has none.
struct AccountInfo {
  std::string name;
  std::string email;
  std::string game_username;
  bool two_factor_enabled = false;
  std::optional<std::string> created_at;
  std::optional<std::string> last_login_at;
  std::optional<std::string> last_ip;
  int64_t active_tokens = 0;
  std::optional<DiscordLink> discord;
};
void to_json(nlohmann::ordered_json& j, const AccountInfo& a);
void to_json(nlohmann::json& j, const AccountInfo& a);
void from_json(const nlohmann::json& j, AccountInfo& a);

struct BrowserAccountSession {
  std::string handle;
  std::optional<std::string> browser;
  std::optional<std::string> platform;
  std::optional<std::string> ip_address;
  std::string last_active_at;
};
void to_json(nlohmann::ordered_json& j, const BrowserAccountSession& s);
void to_json(nlohmann::json& j, const BrowserAccountSession& s);
void from_json(const nlohmann::json& j, BrowserAccountSession& s);

struct LauncherAccountSession {
  std::string handle;
  std::string name;
  bool current = false;  // this launcher's own session
  std::optional<std::string> ip_address;
  std::optional<std::string> last_used_at;
  std::optional<std::string> created_at;
  std::optional<std::string> expires_at;
};
void to_json(nlohmann::ordered_json& j, const LauncherAccountSession& s);
void to_json(nlohmann::json& j, const LauncherAccountSession& s);
void from_json(const nlohmann::json& j, LauncherAccountSession& s);

struct AccountSessions {
  std::vector<BrowserAccountSession> browser_sessions;
  std::vector<LauncherAccountSession> launcher_sessions;
};
void to_json(nlohmann::ordered_json& j, const AccountSessions& s);
void to_json(nlohmann::json& j, const AccountSessions& s);
void from_json(const nlohmann::json& j, AccountSessions& s);

// The kinds of session that RevokeAccountSession takes.
inline constexpr const char* kBrowserSessionKind = "browser";
inline constexpr const char* kLauncherSessionKind = "launcher";
// The length a session handle has, both ends included.
inline constexpr size_t kMinSessionHandle = 32;
inline constexpr size_t kMaxSessionHandle = 128;

// What StartBrowserPair answers with.
struct BrowserPairStart {
  std::string device_code;        // 64 lower-case hex digits, secret
  std::string verification_code;  // "ABCD-EFGH", shown to the user
  int64_t expires_in = 0;         // seconds, as the backend answered
  std::string approve_url;        // the approve page, ending in the device code
};
void to_json(nlohmann::ordered_json& j, const BrowserPairStart& p);
void to_json(nlohmann::json& j, const BrowserPairStart& p);

// The page where the user approves a pairing; the device code follows it.
std::string PairApprovePageBase();
// The poll status under which the backend hands out the session.
inline constexpr const char* kPairApproved = "approved";
// PollBrowserPair's `error` while the pairing waits for the user.
inline constexpr const char* kPairPending = "pending";

Result<BrowserPairStart> StartBrowserPair(CallContext&, const std::string& challenge);
LoginResult PollBrowserPair(CallContext&, const std::string& device_code);

Result<AccountInfo> GetAccount(CallContext&);
Result<AccountSessions> GetAccountSessions(CallContext&);
Status RevokeAccountSession(CallContext&, const std::string& kind, const std::string& handle);
Result<std::string> ChangePassword(CallContext&, const std::string& current,
                                   const std::string& next, const std::string& confirmation);

Result<nlohmann::json> TwoFactorEnable(CallContext&);
Result<std::map<std::string, std::string>> TwoFactorQRCode(CallContext&);
Result<std::string> TwoFactorSecret(CallContext&);
Result<std::vector<std::string>> TwoFactorConfirm(CallContext&, const std::string& code);
Result<std::vector<std::string>> TwoFactorRecoveryCodes(CallContext&);
Status TwoFactorDisable(CallContext&, const std::string& password);

// The sign-in methods: password, second factor, registration, the human
// check, the stored token's check at start, and signing out.
LoginResult Login(CallContext&, const std::string& email, const std::string& password,
                  const std::string& verify_session, bool remember_me);
LoginResult VerifyTwoFA(CallContext&, const std::string& challenge, const std::string& code,
                        bool remember_me);
LoginResult Register(CallContext&, const std::string& name, const std::string& email,
                     const std::string& game_username, const std::string& password,
                     const std::string& verify_session);
Result<nlohmann::json> VerifyStart(CallContext&);
Result<std::string> VerifyPoll(CallContext&, const std::string& session);
LoginResult RevalidateStoredToken(CallContext&);
void Logout(CallContext&);
Status LogoutAll(CallContext&);

}  // namespace morvi
