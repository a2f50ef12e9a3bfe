// Human check, sign-in, second factor, registration, revalidation and
// sign-out.
#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/core/bound.h"
#include "app/core/browser.h"
#include "app/core/launcher_log.h"
#include "backend/account.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "backend/session.h"

namespace morvi {

using nlohmann::json;

namespace {

constexpr const char* kBusyText = "A sign-in is already in progress.";
constexpr const char* kSignInFailedText = "Sign-in failed. Check your email and password.";
constexpr const char* kTwoFactorFailedText = "That code did not work. Try again.";
constexpr const char* kRegisterFailedText = "The account could not be created.";
constexpr const char* kNoSessionText = "No saved session.";

// Set while one password sign-in is under way.
std::atomic<uint32_t> g_sign_in_guard{0};

// Unicode white space (as the backend trims it): the ASCII spaces, NEL,
// NBSP and the space separators.
bool IsUnicodeSpace(gunichar c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string TrimUnicodeSpace(const std::string& s) {
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return s;
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  while (begin < end && IsUnicodeSpace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !IsUnicodeSpace(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

struct HumanCheckTicket {
  std::string session;
  std::string verify_url;
  int64_t ttl = 0;
};

void from_json(const json& j, HumanCheckTicket& t) {
  if (!j.is_object()) throw json::type_error::create(302, "reply must be an object", &j);
  t = HumanCheckTicket{};
  api::ReadField(j, "session", t.session);
  api::ReadField(j, "verify_url", t.verify_url);
  api::ReadField(j, "ttl", t.ttl);
}

void ApiLogout(const std::string& token) {
  if (token.empty()) return;
  if (auto st = api::CallWithToken<void>(token, endpoints::kLogout, json::object()); !st)
    AppendLauncherLog("sign-out request failed: " + st.error().Text());
}

}  // namespace

LoginResult Login(CallContext&, const std::string& email, const std::string& password,
                  const std::string& verify_session, bool remember_me) {
  uint32_t expected = 0;
  if (!g_sign_in_guard.compare_exchange_strong(expected, 1)) return LoginResult::Failure(kBusyText);
  struct Release {
    ~Release() { g_sign_in_guard.store(0); }
  } release;

  nlohmann::ordered_json body{{"email", email}, {"password", password}};
  if (!verify_session.empty()) body["verify_session"] = verify_session;
  auto reply = api::Call<LoginReply>(endpoints::kLogin, body);
  if (!reply) return LoginResult::Failure(AuthErrorMessage(reply.error()));
  if (reply->needs_2fa) {
    LoginResult r;
    r.needs_2fa = true;
    r.challenge = reply->challenge;
    r.two_factor_methods = reply->two_factor_methods;
    return r;
  }
  if (!reply->token.empty()) {
    OpenSession(reply->token, reply->user, [&](StoredSettings& s) {
      s.username = email;
      s.remember_me = remember_me;
      s.verify_session = verify_session;
    });
    return LoginResult::SignedIn(reply->user);
  }
  return LoginResult::Failure(reply->message.empty() ? kSignInFailedText : reply->message);
}

LoginResult VerifyTwoFA(CallContext&, const std::string& challenge, const std::string& code,
                        bool remember_me) {
  auto reply = api::Call<LoginReply>(endpoints::kVerifyTwoFactor,
                                     {{"challenge", challenge}, {"code", TrimUnicodeSpace(code)}});
  if (!reply) return LoginResult::Failure(AuthErrorMessage(reply.error()));
  if (reply->token.empty()) return LoginResult::Failure(kTwoFactorFailedText);
  // The account that completed the second factor is the one to offer at the
  // next start; a reply without an address keeps the one remembered.
  std::string email = reply->user.email;
  OpenSession(reply->token, reply->user, [&](StoredSettings& s) {
    if (!email.empty()) s.username = email;
    s.remember_me = remember_me;
  });
  return LoginResult::SignedIn(reply->user);
}

LoginResult Register(CallContext&, const std::string& name, const std::string& email,
                     const std::string& game_username, const std::string& password,
                     const std::string& verify_session) {
  auto reply = api::Call<LoginReply>(endpoints::kRegister, {{"name", name},
                                                            {"email", email},
                                                            {"game_username", game_username},
                                                            {"password", password},
                                                            {"verify_session", verify_session}});
  if (!reply) return LoginResult::Failure(AuthErrorMessage(reply.error()));
  if (reply->token.empty())
    return LoginResult::Failure(reply->message.empty() ? kRegisterFailedText : reply->message);
  OpenSession(reply->token, reply->user, [&](StoredSettings& s) { s.username = name; });
  return LoginResult::SignedIn(reply->user);
}

Result<json> VerifyStart(CallContext&) {
  auto ticket = api::Call<HumanCheckTicket>(endpoints::kHumanCheckStart, json::object());
  if (!ticket) return Fail(ticket.error());
  if (auto st = OpenInBrowser(ticket->verify_url); !st)
    AppendLauncherLog("human check: the browser could not be opened: " + st.error().Text());
  return json{
      {"session", ticket->session}, {"verify_url", ticket->verify_url}, {"ttl", ticket->ttl}};
}

Result<std::string> VerifyPoll(CallContext&, const std::string& session) {
  auto polled = api::Call<json>(endpoints::kHumanCheckPoll, nullptr, {{"session", session}});
  if (!polled) return Fail(polled.error());
  const json& reply = *polled;
  const std::string what = api::RequestName(endpoints::kHumanCheckPoll);
  if (!reply.is_object()) return Fail(api::UnreadableReply(what, "not an object"));
  auto it = reply.find("status");
  if (it == reply.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Fail(api::UnreadableReply(what, "\"status\" is not a text"));
  return it->get<std::string>();
}

LoginResult RevalidateStoredToken(CallContext&) {
  std::string token = Settings().Token();
  if (token.empty()) return LoginResult::Failure(kNoSessionText);
  auto user = ApiFetchCurrentUser(token);
  if (!user) {
    // Only the backend's refusal of the token ends the session. Without an
    // answer (offline, a server failure, an unreadable reply) the token is
    // kept for the next attempt.
    if (user.error().Has(ErrorCode::kUnauthorized)) DropSession(token);
    return LoginResult::Failure(user.error().Text());
  }
  ConfirmSession(token, *user);
  return LoginResult::SignedIn(*user);
}

void Logout(CallContext&) {
  ApiLogout(Settings().Token());
  CloseSession();
}

Status LogoutAll(CallContext&) {
  std::string token = Settings().Token();
  if (token.empty()) return {};
  if (auto st = api::CallWithToken<void>(token, endpoints::kLogoutAll, json::object()); !st)
    return Fail(st.error());
  CloseSession();
  return {};
}

}  // namespace morvi
