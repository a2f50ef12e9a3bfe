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
#include "app/core/record_codec.h"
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
constexpr auto RecordFields(const DiscordLink*) {
  using codec::Field;
  return codec::Fields(
      "discord", Field("id", &DiscordLink::id), Field("username", &DiscordLink::username),
      Field("avatar", &DiscordLink::avatar), Field("linked_at", &DiscordLink::linked_at));
}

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
constexpr auto RecordFields(const AccountInfo*) {
  using codec::Field;
  return codec::Fields(
      "account", Field("name", &AccountInfo::name), Field("email", &AccountInfo::email),
      Field("game_username", &AccountInfo::game_username),
      Field("two_factor_enabled", &AccountInfo::two_factor_enabled),
      Field("created_at", &AccountInfo::created_at),
      Field("last_login_at", &AccountInfo::last_login_at), Field("last_ip", &AccountInfo::last_ip),
      Field("active_tokens", &AccountInfo::active_tokens),
      Field("discord", &AccountInfo::discord, codec::kOmitEmpty));
}

struct BrowserAccountSession {
  std::string handle;
  std::optional<std::string> browser;
  std::optional<std::string> platform;
  std::optional<std::string> ip_address;
  std::string last_active_at;
};
constexpr auto RecordFields(const BrowserAccountSession*) {
  using codec::Field;
  using S = BrowserAccountSession;
  return codec::Fields("browser session", Field("handle", &S::handle),
                       Field("browser", &S::browser), Field("platform", &S::platform),
                       Field("ip_address", &S::ip_address),
                       Field("last_active_at", &S::last_active_at));
}

struct LauncherAccountSession {
  std::string handle;
  std::string name;
  bool current = false;  // this launcher's own session
  std::optional<std::string> ip_address;
  std::optional<std::string> last_used_at;
  std::optional<std::string> created_at;
  std::optional<std::string> expires_at;
};
constexpr auto RecordFields(const LauncherAccountSession*) {
  using codec::Field;
  using S = LauncherAccountSession;
  return codec::Fields("launcher session", Field("handle", &S::handle), Field("name", &S::name),
                       Field("current", &S::current), Field("ip_address", &S::ip_address),
                       Field("last_used_at", &S::last_used_at), Field("created_at", &S::created_at),
                       Field("expires_at", &S::expires_at));
}

struct AccountSessions {
  std::vector<BrowserAccountSession> browser_sessions;
  std::vector<LauncherAccountSession> launcher_sessions;
};
constexpr auto RecordFields(const AccountSessions*) {
  using codec::Field;
  return codec::Fields("sessions", Field("browser_sessions", &AccountSessions::browser_sessions),
                       Field("launcher_sessions", &AccountSessions::launcher_sessions));
}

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
constexpr auto RecordFields(const BrowserPairStart*) {
  using codec::Field;
  using P = BrowserPairStart;
  return codec::Fields("browser pairing", Field("device_code", &P::device_code),
                       Field("verification_code", &P::verification_code),
                       Field("expires_in", &P::expires_in), Field("approve_url", &P::approve_url));
}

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
