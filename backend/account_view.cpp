#include <chrono>
#include <string>

#include "app/core/browser.h"
#include "app/core/launcher_log.h"
#include "app/core/random_id.h"
#include "backend/account.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"

namespace morvi {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

using api::ReadField;

void RequireObject(const json& j, const char* what) {
  if (!j.is_object())
    throw json::type_error::create(302, std::string(what) + " must be an object", &j);
}

// Request bodies of this view go out with their keys sorted.
template <class T>
Result<T> PostRecord(const api::Endpoint& ep, const json& body, const std::string& token) {
  return api::CallWithToken<T>(token, ep, body);
}

struct PasswordChangeReply {
  bool ok = false;
  std::string message;
  std::string error;
};
constexpr auto RecordFields(const PasswordChangeReply*) {
  using codec::Field;
  return codec::Fields("reply", Field("ok", &PasswordChangeReply::ok),
                       Field("message", &PasswordChangeReply::message),
                       Field("error", &PasswordChangeReply::error));
}

struct TwoFactorConfirmReply {
  bool ok = false;
  std::vector<std::string> recovery_codes;
  std::string error;
  std::string message;
};
constexpr auto RecordFields(const TwoFactorConfirmReply*) {
  using codec::Field;
  using R = TwoFactorConfirmReply;
  return codec::Fields("reply", Field("ok", &R::ok), Field("recovery_codes", &R::recovery_codes),
                       Field("error", &R::error), Field("message", &R::message));
}

// One member of a reply object (absent reads as empty).
template <class T>
Result<T> ReplyMember(const json& reply, const char* key, const api::Endpoint& ep) {
  try {
    RequireObject(reply, "reply");
    T value{};
    ReadField(reply, key, value);
    return value;
  } catch (const json::exception& e) {
    return Fail(api::UnreadableReply(api::RequestName(ep), e.what()));
  }
}

struct PairStartReply {
  int64_t expires_in = 0;
};
constexpr auto RecordFields(const PairStartReply*) {
  return codec::Fields("reply", codec::Field("expires_in", &PairStartReply::expires_in));
}

struct PairPollReply {
  std::string status;
  std::string token;
  std::string expires_at;
  User user;
};
constexpr auto RecordFields(const PairPollReply*) {
  using codec::Field;
  return codec::Fields(
      "reply", Field("status", &PairPollReply::status), Field("token", &PairPollReply::token),
      Field("expires_at", &PairPollReply::expires_at), Field("user", &PairPollReply::user));
}

constexpr const char* kPairStartFailed = "The backend did not start the browser sign-in";
constexpr const char* kPairNoCode = "No browser sign-in is in progress.";
constexpr const char* kPairDenied = "The sign-in was denied in the browser.";
constexpr const char* kPairExpired = "The browser sign-in expired. Start it again.";
constexpr const char* kPairNoSession = "The browser approved the sign-in but sent no session.";
constexpr const char* kPairUnknownStatus = "Unexpected browser sign-in status: ";

}  // namespace

// The device code goes in the query, so that a logged address never
// carries it.
std::string PairApprovePageBase() {
  auto page = SitePageUrl("/launcher/approve?device=");
  return page ? *page : std::string();
}

Result<BrowserPairStart> StartBrowserPair(CallContext&, const std::string& challenge) {
  BrowserPairStart start;
  auto device = RandomHexToken(32);
  auto code = NewPairingCode(2, 4);
  if (!device || device->size() != 64) return Fail("No pairing code could be made", device.error());
  if (!code || code->empty()) return Fail("No pairing code could be made", code.error());
  start.device_code = *device;
  start.verification_code = *code;

  json body{{"device_code", start.device_code}, {"verification_code", start.verification_code}};
  if (!challenge.empty()) body["challenge"] = challenge;
  auto reply = PostRecord<PairStartReply>(endpoints::kPairStart, body, "");
  if (!reply) return Fail(kPairStartFailed, reply.error());
  start.expires_in = reply->expires_in;

  start.approve_url = PairApprovePageBase() + start.device_code;
  if (auto st = OpenInBrowser(start.approve_url); !st)
    AppendLauncherLog("browser sign-in: the browser could not be opened: " + st.error().Text());
  return start;
}

LoginResult PollBrowserPair(CallContext&, const std::string& device_code) {
  if (device_code.empty()) return LoginResult::Failure(kPairNoCode);
  auto reply = PostRecord<PairPollReply>(endpoints::kPairPoll, {{"device_code", device_code}}, "");
  if (!reply) return LoginResult::Failure(AuthErrorMessage(reply.error()));
  const std::string& status = reply->status;
  if (status == "denied") return LoginResult::Failure(kPairDenied);
  if (status == "expired") return LoginResult::Failure(kPairExpired);
  if (status == "pending") return LoginResult::Failure(kPairPending);
  if (status != kPairApproved) return LoginResult::Failure(kPairUnknownStatus + status);
  if (reply->token.empty()) return LoginResult::Failure(kPairNoSession);
  // A pairing always remembers the session.
  const std::string email = reply->user.email;
  OpenSession(reply->token, reply->user, [&](StoredSettings& s) {
    s.username = email;
    s.remember_me = true;
  });
  return LoginResult::SignedIn(reply->user);
}

Result<AccountInfo> GetAccount(CallContext& call) {
  return api::CallWithToken<AccountInfo>(call.token(), endpoints::kAccount);
}

Result<AccountSessions> GetAccountSessions(CallContext& call) {
  return api::CallWithToken<AccountSessions>(call.token(), endpoints::kAccountSessions);
}

Status RevokeAccountSession(CallContext& call, const std::string& kind, const std::string& handle) {
  if (kind != kBrowserSessionKind && kind != kLauncherSessionKind)
    return Fail("Unknown kind of session: \"" + kind + "\"");
  if (handle.size() < kMinSessionHandle || handle.size() > kMaxSessionHandle)
    return Fail("That session handle is not valid.");
  return PostRecord<void>(endpoints::kAccountSessionRevoke, {{"kind", kind}, {"handle", handle}},
                          call.token());
}

Result<std::string> ChangePassword(CallContext& call, const std::string& current,
                                   const std::string& next, const std::string& confirmation) {
  auto reply = PostRecord<PasswordChangeReply>(endpoints::kAccountPassword,
                                               {{"current_password", current},
                                                {"new_password", next},
                                                {"new_password_confirmation", confirmation}},
                                               call.token());
  if (!reply) return Fail(Error(AuthErrorMessage(reply.error())).WithCode(reply.error().code()));
  if (reply->ok) return reply->message;
  return Fail(reply->error.empty() ? "The password was not changed." : reply->error);
}

Result<json> TwoFactorEnable(CallContext& call) {
  auto reply = api::CallWithToken<json>(call.token(), endpoints::kTwoFactorEnable, json::object());
  if (!reply) return Fail(reply.error());
  if (!reply->is_object())
    return Fail(
        api::UnreadableReply(api::RequestName(endpoints::kTwoFactorEnable), "not an object"));
  return reply;
}

Result<std::map<std::string, std::string>> TwoFactorQRCode(CallContext& call) {
  return api::CallWithToken<std::map<std::string, std::string>>(call.token(),
                                                                endpoints::kTwoFactorQrCode);
}

Result<std::string> TwoFactorSecret(CallContext& call) {
  auto reply = api::CallWithToken<json>(call.token(), endpoints::kTwoFactorSecret);
  if (!reply) return Fail(reply.error());
  return ReplyMember<std::string>(*reply, "secret", endpoints::kTwoFactorSecret);
}

Result<std::vector<std::string>> TwoFactorConfirm(CallContext& call, const std::string& code) {
  auto reply = PostRecord<TwoFactorConfirmReply>(endpoints::kTwoFactorConfirm, {{"code", code}},
                                                 call.token());
  if (!reply) return Fail(reply.error());
  if (reply->ok) return reply->recovery_codes;
  if (!reply->message.empty()) return Fail(reply->message);
  return Fail(reply->error.empty() ? "That code did not match." : reply->error);
}

Result<std::vector<std::string>> TwoFactorRecoveryCodes(CallContext& call) {
  auto reply = api::CallWithToken<json>(call.token(), endpoints::kTwoFactorRecoveryCodes);
  if (!reply) return Fail(reply.error());
  return ReplyMember<std::vector<std::string>>(*reply, "codes", endpoints::kTwoFactorRecoveryCodes);
}

Status TwoFactorDisable(CallContext& call, const std::string& password) {
  return PostRecord<void>(endpoints::kTwoFactorDisable, {{"password", password}}, call.token());
}

}  // namespace morvi
