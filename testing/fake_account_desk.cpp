/*
 * Plays the account service in memory for tests: sign-in, pairing, sessions, password changes and
 * two-factor enrolment. Routes ties each endpoint to a member that reads the request, takes mu_
 * and answers from the shared maps. Login issues a token at once or, with two-factor on, leaves a
 * challenge that VerifySecondFactor or an approved pairing uses up. Later requests carry the
 * token, which TokenLocked looks up. Members whose names end in Locked expect the caller to hold
 * mu_; the constructor may do without, as no other thread knows the object yet.
 */
#include "testing/fake_account_desk.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "app/core/random_id.h"
#include "backend/endpoints.h"

namespace morvi::testing {
namespace {

using nlohmann::json;
namespace ep = morvi::endpoints;
using Clock = std::chrono::system_clock;

// The result has 20 characters, well within buf. gmtime_r writes to the local tm, so threads
// formatting times together do not share storage.
std::string IsoTime(Clock::time_point when) {
  std::time_t t = Clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}
std::string Now() { return IsoTime(Clock::now()); }

Reply Refuse(int status, const std::string& error) { return JsonReply({{"error", error}}, status); }
Reply Unauthorized() { return Refuse(401, "unauthorized"); }

// Gives "" for a body that is no object, a missing key and a value that is not a string, so
// handlers can compare the result without checking the JSON's shape first.
std::string Text(const json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Gives "" when no random bytes could be had.
std::string Hex(size_t bytes) {
  auto h = RandomHexToken(bytes);
  return h ? *h : std::string();
}

bool IsLowerHex(const std::string& s, size_t size) {
  return s.size() == size && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Four letters or digits, a dash, four more, as in "AB12-cd34"; both cases pass. The cast is
// needed because isalnum is undefined for negative char values.
bool IsPairingCode(const std::string& s) {
  if (s.size() != 9 || s[4] != '-') return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != 4 && !std::isalnum(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// A symbol's place is its 5-bit value: 'A' is 0, 'Z' is 25 and '7' is 31. Encoding and decoding
// both rely on this order.
constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

std::string NewBase32Secret() {
  auto bytes = RandomBytes(20);
  std::string out;
  if (!bytes) return out;
  // One symbol for each random byte, 20 in all. As 256 is a multiple of 32, the remainder favours
  // no symbol.
  for (unsigned char b : *bytes) out += kBase32[b % 32];
  return out;
}

// Appends the decoded bytes to `out`. Lower case, spaces and '=' padding are refused, while empty
// input succeeds and adds nothing.
bool Base32Decode(const std::string& in, std::string& out) {
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : in) {
    const char* p = std::find(kBase32, kBase32 + 32, c);
    if (p == kBase32 + 32) return false;
    // Each symbol brings 5 bits, and a byte leaves once 8 are waiting. "MZ" is 12 and 25, or 01100
    // 11001: the top 8 bits give 0x66, and 2 bits stay behind. Bits already used are shifted out
    // of the buffer's top or masked off; leftover bits at the end are dropped.
    buffer = (buffer << 5) | static_cast<uint32_t>(p - kBase32);
    bits += 5;
    if (bits >= 8) {
      out += static_cast<char>((buffer >> (bits - 8)) & 0xff);
      bits -= 8;
    }
  }
  return true;
}

// A stand-in picture: the real service draws the QR code of `uri`.
std::string QrSvg(const std::string& uri) {
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 21 21\" width=\"168\" "
      "height=\"168\"><rect width=\"21\" height=\"21\" fill=\"#fff\"/>";
  // Fills a 21 by 21 grid row by row, so cell 22 lies at x 1, y 1. The pattern depends on the text
  // alone, so the same `uri` draws the same picture. `uri` must not be empty, because its length
  // is the divisor.
  for (size_t i = 0; i < 21 * 21; ++i) {
    unsigned char c = static_cast<unsigned char>(uri[i % uri.size()]);
    if ((c + i) % 3 == 0)
      svg += "<rect x=\"" + std::to_string(i % 21) + "\" y=\"" + std::to_string(i / 21) +
             "\" width=\"1\" height=\"1\"/>";
  }
  return svg + "</svg>";
}

// The service's password rule: 10 characters or more, letters and digits.
bool StrongEnough(const std::string& p) {
  return p.size() >= 10 && std::any_of(p.begin(), p.end(), ::isalpha) &&
         std::any_of(p.begin(), p.end(), ::isdigit);
}

}  // namespace

// Computes the six-digit time-based code of RFC 6238 with HMAC-SHA1, or "" when the secret is not
// valid base32 or the HMAC fails. It uses no desk state, so it needs no lock.
std::string FakeAccountDesk::TotpCode(const std::string& base32_secret, int64_t unix_seconds) {
  std::string key;
  if (!Base32Decode(base32_secret, key)) return "";
  // Codes change every 30 seconds: second 59 gives counter 1 and second 60 gives counter 2.
  uint64_t counter = static_cast<uint64_t>(unix_seconds / 30);
  unsigned char msg[8];
  // The counter is hashed as 8 bytes with the highest first, so the loop fills from the end.
  for (int i = 7; i >= 0; --i) {
    msg[i] = counter & 0xff;
    counter >>= 8;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), msg, sizeof msg, mac, &len))
    return "";
  // The last half-byte picks where to read. It is at most 15, so the four bytes end at index 18 at
  // the latest, inside the 20 bytes of a SHA-1 HMAC.
  int offset = mac[len - 1] & 0x0f;
  // Clearing the top bit keeps the value within 31 bits, so that signed and unsigned arithmetic
  // agree on it.
  uint32_t bin = ((mac[offset] & 0x7f) << 24) | (mac[offset + 1] << 16) | (mac[offset + 2] << 8) |
                 mac[offset + 3];
  std::string code = std::to_string(bin % 1000000);
  // Restores leading zeros: 4207 becomes "004207".
  return std::string(6 - code.size(), '0') + code;
}

// A secret in the options starts the account with two-factor already on, recovery codes included;
// without one it starts off.
FakeAccountDesk::FakeAccountDesk(Options options)
    : options_(std::move(options)), created_at_("2024-03-05T10:00:00Z") {
  if (options_.two_factor_secret.empty()) return;
  secret_ = options_.two_factor_secret;
  two_factor_ = true;
  NewRecoveryCodesLocked();
}

// The handlers keep a bare pointer to this desk, so it must outlive whatever serves the routes.
std::vector<FakeRoute> FakeAccountDesk::Routes() {
  using Fn = Reply (FakeAccountDesk::*)(const RecordedRequest&);
  std::vector<FakeRoute> routes;
  auto call = [this](Fn fn) {
    // Captures `this` and `fn` by value, because the handler is called after Routes has returned.
    return [this, fn](const RecordedRequest& r) { return (this->*fn)(r); };
  };
  auto add = [&](const api::Endpoint& endpoint, Fn fn) {
    routes.push_back(LauncherRoute(endpoint, call(fn)));
  };
  add(ep::kLogin, &FakeAccountDesk::Login);
  add(ep::kVerifyTwoFactor, &FakeAccountDesk::VerifySecondFactor);
  add(ep::kCurrentUser, &FakeAccountDesk::Me);
  add(ep::kLogout, &FakeAccountDesk::LogoutOne);
  add(ep::kLogoutAll, &FakeAccountDesk::LogoutEverywhere);
  add(ep::kPairStart, &FakeAccountDesk::PairStart);
  add(ep::kPairPoll, &FakeAccountDesk::PairPoll);
  // The decision on a pairing comes from outside the launcher's endpoints, so it is registered by
  // method and path.
  routes.push_back(OpenRoute("POST", kFakePairDecisionPath, call(&FakeAccountDesk::PairDecide)));
  add(ep::kAccount, &FakeAccountDesk::Account);
  add(ep::kAccountSessions, &FakeAccountDesk::Sessions);
  add(ep::kAccountSessionRevoke, &FakeAccountDesk::Revoke);
  add(ep::kAccountPassword, &FakeAccountDesk::Password);
  add(ep::kTwoFactorEnable, &FakeAccountDesk::Enable);
  add(ep::kTwoFactorQrCode, &FakeAccountDesk::QrCode);
  add(ep::kTwoFactorSecret, &FakeAccountDesk::Secret);
  add(ep::kTwoFactorConfirm, &FakeAccountDesk::Confirm);
  add(ep::kTwoFactorRecoveryCodes, &FakeAccountDesk::RecoveryCodes);
  add(ep::kTwoFactorDisable, &FakeAccountDesk::Disable);
  return routes;
}

// These two give Logout the one-argument shape that Routes needs for its member pointers.
Reply FakeAccountDesk::LogoutOne(const RecordedRequest& r) { return Logout(r, false); }
Reply FakeAccountDesk::LogoutEverywhere(const RecordedRequest& r) { return Logout(r, true); }

// Finds the session behind the request and marks it as just used. The token is returned as a copy,
// so callers can still compare with it after erasing entries from tokens_.
std::optional<std::string> FakeAccountDesk::TokenLocked(const RecordedRequest& r) {
  std::string auth = r.Header("Authorization");
  if (!auth.starts_with("Bearer ")) return std::nullopt;
  auto it = tokens_.find(auth.substr(7));
  if (it == tokens_.end()) return std::nullopt;
  it->second.last_used_at = Now();
  return it->first;
}

// Answers as TokenLocked does but takes the lock itself and leaves last_used_at alone, so asking
// does not change what Sessions reports.
bool FakeAccountDesk::Valid(const RecordedRequest& r) const {
  std::string auth = r.Header("Authorization");
  std::lock_guard lock(mu_);
  return auth.starts_with("Bearer ") && tokens_.contains(auth.substr(7));
}

// Creates a launcher session and stores it under its token. The running number keeps tokens
// distinct even if the random part were empty.
std::string FakeAccountDesk::IssueLocked(const std::string& kind) {
  // Long enough for the keyring, which refuses tokens under 32 bytes.
  std::string token = "fake-token-" + std::to_string(++issued_) + "-" + Hex(16);
  LauncherToken t;
  t.handle = Hex(24);
  t.name = "launcher-" + kind + "-" + std::to_string(issued_);
  t.created_at = t.last_used_at = Now();
  t.expires_at = IsoTime(Clock::now() + std::chrono::hours(8));
  tokens_[token] = t;
  return token;
}

std::string FakeAccountDesk::AddLauncherSession(const std::string& name,
                                                const std::string& last_used_at) {
  std::lock_guard lock(mu_);
  std::string token = IssueLocked("password");
  // IssueLocked has already stored the entry, so these lookups change it and add none.
  tokens_[token].name = name;
  tokens_[token].last_used_at = last_used_at;
  return token;
}

std::string FakeAccountDesk::AddBrowserSession(const std::string& browser,
                                               const std::string& platform,
                                               const std::string& last_active_at) {
  std::lock_guard lock(mu_);
  BrowserSession s{Hex(20), browser, platform, last_active_at};
  browser_sessions_.push_back(s);
  return s.handle;
}

size_t FakeAccountDesk::LauncherSessionCount() const {
  std::lock_guard lock(mu_);
  return tokens_.size();
}
size_t FakeAccountDesk::BrowserSessionCount() const {
  std::lock_guard lock(mu_);
  return browser_sessions_.size();
}
bool FakeAccountDesk::TwoFactorEnabled() const {
  std::lock_guard lock(mu_);
  return two_factor_;
}
// True from the start of an enrolment, before two-factor is on, whereas TwoFactorEnabled waits for
// Confirm.
bool FakeAccountDesk::HasAuthenticatorSecret() const {
  std::lock_guard lock(mu_);
  return !secret_.empty();
}
// The code an authenticator app would show now. It also works during enrolment, which lets a test
// answer Confirm.
std::string FakeAccountDesk::CurrentCode() const {
  std::lock_guard lock(mu_);
  return TotpCode(secret_, Clock::to_time_t(Clock::now()));
}

json FakeAccountDesk::UserLocked() const {
  return {{"id", 1},
          {"name", options_.name},
          {"email", options_.email},
          {"game_username", "tester"},
          {"roles", json::array({"player"})},
          {"effective_role", "player"},
          {"permissions", options_.permissions},
          {"authority_version", "1"},
          {"active", true}};
}

bool FakeAccountDesk::CodeMatchesLocked(const std::string& secret, const std::string& code) const {
  // An empty secret would not fail by itself, since it decodes to an empty key, so it has to be
  // refused here.
  if (secret.empty() || code.size() != 6) return false;
  int64_t now = Clock::to_time_t(Clock::now());
  // Accepts the codes of the previous, current and next period, so a code does not fail just
  // because the period turned. At second 1000 these are counters 32, 33 and 34.
  for (int64_t step : {-30, 0, 30})
    if (TotpCode(secret, now + step) == code) return true;
  return false;
}

// Checks run in a fixed order: the body's shape, the credentials, the human check, then
// two-factor. A wrong password is therefore reported before any verification is asked for.
Reply FakeAccountDesk::Login(const RecordedRequest& r) {
  json body = r.Json();
  // On an object, body["email"] adds a null for a missing key, so missing and wrongly typed fields
  // both end in 422.
  if (!body.is_object() || !body["email"].is_string() || !body["password"].is_string())
    return Refuse(422, "invalid_request");
  std::lock_guard lock(mu_);
  if (body["email"] != options_.email || body["password"] != options_.password)
    return Refuse(401, "invalid_credentials");
  // Without a callback in the options this step is skipped. The callback runs while mu_ is held.
  if (options_.human_check) {
    std::string check = Text(body, "verify_session");
    if (check.empty()) return Refuse(400, "verification_required");
    if (!options_.human_check(check)) return Refuse(400, "verification_failed");
  }
  if (two_factor_) {
    // No token is issued yet; the challenge proves that the password step was passed.
    std::string challenge = "ch-" + Hex(16);
    challenges_[challenge] = true;
    return JsonReply({{"needs_2fa", true},
                      {"challenge", challenge},
                      {"two_factor_methods",
                       {{"device_key", true}, {"authenticator", true}, {"recovery", true}}}});
  }
  return JsonReply({{"token", IssueLocked("password")}, {"user", UserLocked()}});
}

// Accepts an authenticator code or a recovery code. A wrong code leaves the challenge in place for
// another try, while a right one uses it up.
Reply FakeAccountDesk::VerifySecondFactor(const RecordedRequest& r) {
  json body = r.Json();
  std::lock_guard lock(mu_);
  auto ch = challenges_.find(Text(body, "challenge"));
  if (ch == challenges_.end()) return Refuse(400, "invalid_challenge");
  std::string code = Text(body, "code");
  bool ok = CodeMatchesLocked(secret_, code);
  if (!ok) {
    auto used = std::find(recovery_codes_.begin(), recovery_codes_.end(), code);
    if (used != recovery_codes_.end()) {
      // A recovery code works once.
      recovery_codes_.erase(used);
      ok = true;
    }
  }
  if (!ok) return Refuse(422, "invalid_code");
  challenges_.erase(ch);
  return JsonReply({{"token", IssueLocked("password")}, {"user", UserLocked()}});
}

Reply FakeAccountDesk::Me(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  if (!TokenLocked(r)) return Unauthorized();
  return JsonReply({{"user", UserLocked()}});
}

Reply FakeAccountDesk::Logout(const RecordedRequest& r, bool everywhere) {
  std::lock_guard lock(mu_);
  auto token = TokenLocked(r);
  if (!token) return Unauthorized();
  // Signing out everywhere also ends the caller's own session and the browser ones; otherwise only
  // the caller's token goes.
  if (everywhere) {
    tokens_.clear();
    browser_sessions_.clear();
  } else {
    tokens_.erase(*token);
  }
  return EmptyReply(204);
}

// Registers a device that then polls until someone decides. With a challenge the pairing serves as
// the second factor of a login; without one it is a sign-in of its own.
Reply FakeAccountDesk::PairStart(const RecordedRequest& r) {
  json body = r.Json();
  std::string device = Text(body, "device_code");
  std::string code = Text(body, "verification_code");
  if (!IsLowerHex(device, 64) || !IsPairingCode(code)) return Refuse(422, "invalid_pairing");
  std::lock_guard lock(mu_);
  // Denied and expired pairings stay in the map, so their device codes cannot be used again
  // either.
  if (pairings_.contains(device)) return Refuse(409, "pairing_exists");
  std::string challenge;
  // A challenge that is present has to be open: an empty or non-text value is refused, not treated
  // as absent.
  if (body.contains("challenge")) {
    challenge = Text(body, "challenge");
    if (!challenges_.contains(challenge)) return Refuse(400, "invalid_challenge");
  }
  Pairing p;
  p.verification_code = code;
  p.challenge = challenge;
  p.expires = std::chrono::steady_clock::now() + options_.pair_ttl;
  pairings_[device] = p;
  return JsonReply({{"expires_in", options_.pair_ttl.count()}});
}

Reply FakeAccountDesk::PairPoll(const RecordedRequest& r) {
  std::string device = Text(r.Json(), "device_code");
  std::lock_guard lock(mu_);
  auto it = pairings_.find(device);
  if (it == pairings_.end()) return Refuse(404, "unknown_pairing");
  Pairing& p = it->second;
  // Expiry is noticed when someone asks, not by a timer. Only a pending pairing can expire; one
  // approved in time can still be collected later.
  if (p.status == "pending" && std::chrono::steady_clock::now() >= p.expires) p.status = "expired";
  if (p.status != "approved") return JsonReply({{"status", p.status}});
  // The session is handed out once; the pairing is then used up.
  if (!p.challenge.empty()) challenges_.erase(p.challenge);
  pairings_.erase(it);
  std::string token = IssueLocked("pair");
  return JsonReply({{"status", "approved"},
                    {"token", token},
                    {"expires_at", tokens_[token].expires_at},
                    {"user", UserLocked()}});
}

Reply FakeAccountDesk::PairDecide(const RecordedRequest& r) {
  json body = r.Json();
  std::string code = Text(body, "verification_code");
  // value() throws on anything but an object, hence the test before it. Without "deny" the
  // decision is an approval.
  bool deny = body.is_object() && body.value("deny", false);
  std::lock_guard lock(mu_);
  for (auto& [device, p] : pairings_) {
    // Pairings already decided are passed over, so a second decision on the same code gets 404.
    if (p.verification_code != code || p.status != "pending") continue;
    if (std::chrono::steady_clock::now() >= p.expires) return Refuse(410, "expired");
    p.status = deny ? "denied" : "approved";
    return JsonReply({{"status", p.status}});
  }
  return Refuse(404, "unknown_pairing");
}

Reply FakeAccountDesk::Account(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  if (!TokenLocked(r)) return Unauthorized();
  return JsonReply({{"name", options_.name},
                    {"email", options_.email},
                    {"game_username", "tester"},
                    {"two_factor_enabled", two_factor_},
                    {"created_at", created_at_},
                    {"last_login_at", Now()},
                    {"last_ip", "127.0.0.1"},
                    {"active_tokens", tokens_.size()}});
}

// Lists handles, not tokens. The handle is what Revoke takes, and "current" marks the session that
// sent this request.
Reply FakeAccountDesk::Sessions(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  auto token = TokenLocked(r);
  if (!token) return Unauthorized();
  json launcher = json::array();
  for (const auto& [t, s] : tokens_)
    launcher.push_back({{"handle", s.handle},
                        {"name", s.name},
                        {"current", t == *token},
                        {"ip_address", "127.0.0.1"},
                        {"last_used_at", s.last_used_at},
                        {"created_at", s.created_at},
                        {"expires_at", s.expires_at}});
  json browser = json::array();
  for (const auto& s : browser_sessions_)
    browser.push_back({{"handle", s.handle},
                       {"browser", s.browser},
                       {"platform", s.platform},
                       {"ip_address", "127.0.0.1"},
                       {"last_active_at", s.last_active_at}});
  return JsonReply({{"browser_sessions", browser}, {"launcher_sessions", launcher}});
}

// Ends one session by its handle, the caller's own included. The token is checked before the kind,
// so an unknown session gets 401 even when the kind is invalid.
Reply FakeAccountDesk::Revoke(const RecordedRequest& r) {
  json body = r.Json();
  std::string kind = Text(body, "kind");
  std::string handle = Text(body, "handle");
  std::lock_guard lock(mu_);
  if (!TokenLocked(r)) return Unauthorized();
  if (kind == "launcher") {
    for (auto it = tokens_.begin(); it != tokens_.end(); ++it)
      if (it->second.handle == handle) {
        // Erasing invalidates the iterator, so the loop has to be left at once.
        tokens_.erase(it);
        return EmptyReply(204);
      }
  } else if (kind == "browser") {
    for (auto it = browser_sessions_.begin(); it != browser_sessions_.end(); ++it)
      if (it->handle == handle) {
        browser_sessions_.erase(it);
        return EmptyReply(204);
      }
  } else {
    return Refuse(422, "invalid_kind");
  }
  return Refuse(404, "session_not_found");
}

// Mistakes in the form are answered with "ok" false and a sentence to show, not through Refuse.
// The current password is judged first, then the repetition, then the strength, and nothing
// changes until all three pass.
Reply FakeAccountDesk::Password(const RecordedRequest& r) {
  json body = r.Json();
  std::lock_guard lock(mu_);
  auto token = TokenLocked(r);
  if (!token) return Unauthorized();
  std::string next = Text(body, "new_password");
  if (Text(body, "current_password") != options_.password)
    return JsonReply({{"ok", false}, {"error", "The current password is not correct."}});
  if (next != Text(body, "new_password_confirmation"))
    return JsonReply({{"ok", false}, {"error", "The new passwords do not match."}});
  if (!StrongEnough(next))
    return JsonReply(
        {{"ok", false}, {"error", "Use at least 10 characters with letters and numbers."}});
  options_.password = next;
  // Every other session ends with the old password.
  std::erase_if(tokens_, [&](const auto& entry) { return entry.first != *token; });
  browser_sessions_.clear();
  return JsonReply(
      {{"ok", true}, {"message", "Password changed. Other sessions were signed out."}});
}

// secret_ and two_factor_ together hold the state: no secret means off, a secret alone means
// enrolling, and both mean on. Calling this again while enrolling replaces the secret, so codes
// from the earlier one stop matching.
Reply FakeAccountDesk::Enable(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  if (!TokenLocked(r)) return Unauthorized();
  if (two_factor_) return Refuse(409, "Two-factor authentication is already on.");
  secret_ = NewBase32Secret();
  return JsonReply({{"enrolling", true}, {"digits", 6}, {"period", 30}});
}

Reply FakeAccountDesk::QrCode(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  if (!TokenLocked(r)) return Unauthorized();
  // The secret can be shown only while enrolling; once two-factor is on, this and Secret refuse.
  if (two_factor_ || secret_.empty()) return Refuse(409, "No enrolment is in progress.");
  std::string uri =
      "otpauth://totp/Morvi:" + options_.email + "?secret=" + secret_ + "&issuer=Morvi";
  return JsonReply({{"svg", QrSvg(uri)}, {"uri", uri}});
}

Reply FakeAccountDesk::Secret(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  if (!TokenLocked(r)) return Unauthorized();
  if (two_factor_ || secret_.empty()) return Refuse(409, "No enrolment is in progress.");
  return JsonReply({{"secret", secret_}});
}

Reply FakeAccountDesk::Confirm(const RecordedRequest& r) {
  std::string code = Text(r.Json(), "code");
  std::lock_guard lock(mu_);
  if (!TokenLocked(r)) return Unauthorized();
  if (two_factor_ || secret_.empty()) return Refuse(409, "No enrolment is in progress.");
  // A wrong code keeps the secret, so the user can try again without a new enrolment.
  if (!CodeMatchesLocked(secret_, code))
    return JsonReply(
        {{"ok", false}, {"error", "invalid_code"}, {"message", "Code did not match."}});
  two_factor_ = true;
  NewRecoveryCodesLocked();
  return JsonReply({{"ok", true}, {"recovery_codes", recovery_codes_}});
}

// Replaces all codes with eight new ones, so codes from an earlier enrolment stop working. Each is
// split after its fourth character: "1a2b3c4d" becomes "1a2b-3c4d".
void FakeAccountDesk::NewRecoveryCodesLocked() {
  recovery_codes_.clear();
  for (int i = 0; i < 8; ++i) {
    std::string h = Hex(4);
    recovery_codes_.push_back(h.substr(0, 4) + "-" + h.substr(4));
  }
}

// Shows the codes still unused, since VerifySecondFactor removes each one it accepts.
Reply FakeAccountDesk::RecoveryCodes(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  if (!TokenLocked(r)) return Unauthorized();
  if (!two_factor_) return Refuse(409, "Two-factor authentication is off.");
  return JsonReply({{"codes", recovery_codes_}});
}

Reply FakeAccountDesk::Disable(const RecordedRequest& r) {
  std::string password = Text(r.Json(), "password");
  std::lock_guard lock(mu_);
  if (!TokenLocked(r)) return Unauthorized();
  if (!two_factor_) return Refuse(409, "Two-factor authentication is off.");
  if (password != options_.password) return Refuse(422, "The password is not correct.");
  // Flag, secret and codes are cleared together; a secret left behind would look like an enrolment
  // in progress.
  two_factor_ = false;
  secret_.clear();
  recovery_codes_.clear();
  return EmptyReply(204);
}

}  // namespace morvi::testing
