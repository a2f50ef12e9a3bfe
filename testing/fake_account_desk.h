// The backend's accounts, for the fake backend: one account with its
// password, the launcher tokens and browser sessions signed in to it, the
// browser pairings that wait for approval, and the authenticator second
// factor with its recovery codes. Each read shows what earlier calls
// changed, and it refuses what the service refuses: an unknown or revoked
// token, a wrong password, a malformed pairing, an enrolment step out of
// order, a code that does not match.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/fake_desk.h"

namespace morvi::testing {

// Test-only: approves or denies the pending pairing whose verification code
// is {"verification_code": ...}; {"deny": true} denies it. The approving
// browser's own session is the account's.
inline constexpr const char* kFakePairDecisionPath = "/_fake/pair/decide";

class FakeAccountDesk : public FakeDesk {
 public:
  struct Options {
    std::string email = "player@morvi.test";
    std::string password = "morvi-test-password";
    std::string name = "Test Player";
    // Asked about the (non-empty) human-check id of a password sign-in, and
    // uses it up; null signs in without a check.
    std::function<bool(const std::string&)> human_check;
    std::chrono::seconds pair_ttl{600};
    // A base32 authenticator secret: the account starts with the second
    // factor on (and eight recovery codes); empty starts it off.
    std::string two_factor_secret;
    // The account's permissions (a player has none).
    std::vector<std::string> permissions;
  };
  explicit FakeAccountDesk(Options options);

  // Sign-in, the current account, sign-out, pairing, the account view and
  // the second factor; the pairing decision is the website's (anyone's).
  std::vector<FakeRoute> Routes() override;

  // Whether the request carries a live launcher token.
  bool Valid(const RecordedRequest& r) const;
  const std::string& Email() const { return options_.email; }

  // Adds a launcher session (as another launcher's sign-in would) and
  // returns its token; adds a browser session and returns its handle.
  std::string AddLauncherSession(const std::string& name, const std::string& last_used_at);
  std::string AddBrowserSession(const std::string& browser, const std::string& platform,
                                const std::string& last_active_at);
  size_t LauncherSessionCount() const;
  size_t BrowserSessionCount() const;
  bool TwoFactorEnabled() const;
  // True while an authenticator is on or being set up (a code can be made).
  bool HasAuthenticatorSecret() const;
  // The authenticator code of the enrolled (or enrolling) secret now.
  std::string CurrentCode() const;

  // The TOTP code (RFC 6238: SHA-1, 30 s, 6 digits) of a base32 secret.
  static std::string TotpCode(const std::string& base32_secret, int64_t unix_seconds);

 private:
  struct LauncherToken {
    std::string handle;
    std::string name;
    std::string created_at;
    std::string last_used_at;
    std::string expires_at;
  };
  struct BrowserSession {
    std::string handle;
    std::string browser;
    std::string platform;
    std::string last_active_at;
  };
  struct Pairing {
    std::string verification_code;
    std::string challenge;
    std::string status = "pending";  // pending, approved, denied
    std::chrono::steady_clock::time_point expires;
  };

  Reply Login(const RecordedRequest& r);
  Reply VerifySecondFactor(const RecordedRequest& r);
  Reply Me(const RecordedRequest& r);
  Reply Logout(const RecordedRequest& r, bool everywhere);
  Reply LogoutOne(const RecordedRequest& r);
  Reply LogoutEverywhere(const RecordedRequest& r);
  Reply PairStart(const RecordedRequest& r);
  Reply PairPoll(const RecordedRequest& r);
  Reply PairDecide(const RecordedRequest& r);
  Reply Account(const RecordedRequest& r);
  Reply Sessions(const RecordedRequest& r);
  Reply Revoke(const RecordedRequest& r);
  Reply Password(const RecordedRequest& r);
  Reply Enable(const RecordedRequest& r);
  Reply QrCode(const RecordedRequest& r);
  Reply Secret(const RecordedRequest& r);
  Reply Confirm(const RecordedRequest& r);
  Reply RecoveryCodes(const RecordedRequest& r);
  Reply Disable(const RecordedRequest& r);

  // The bearer token when it is live (and marks it used), under mu_.
  std::optional<std::string> TokenLocked(const RecordedRequest& r);
  std::string IssueLocked(const std::string& kind);
  nlohmann::json UserLocked() const;
  bool CodeMatchesLocked(const std::string& secret, const std::string& code) const;
  void NewRecoveryCodesLocked();

  Options options_;
  mutable std::mutex mu_;
  std::string created_at_;
  int issued_ = 0;
  std::map<std::string, LauncherToken> tokens_;
  std::vector<BrowserSession> browser_sessions_;
  std::map<std::string, Pairing> pairings_;  // by device code
  std::map<std::string, bool> challenges_;   // second-factor challenges
  std::string secret_;                       // enrolled or enrolling
  bool two_factor_ = false;
  std::vector<std::string> recovery_codes_;  // unused ones
};

}  // namespace morvi::testing
