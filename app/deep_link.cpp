#include "app/deep_link.h"

#include <glib.h>

#include <chrono>
#include <mutex>
#include <string_view>
#include <utility>

#include "app/core/instance.h"
#include "app/core/launcher_log.h"
#include "app/core/text_util.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"

namespace morvi {

namespace {

const char* UriErrorKind(const GError* err) {
  if (!err || err->domain != G_URI_ERROR) return "malformed";
  switch (err->code) {
    case G_URI_ERROR_BAD_SCHEME:
      return "bad scheme";
    case G_URI_ERROR_BAD_USER:
    case G_URI_ERROR_BAD_PASSWORD:
    case G_URI_ERROR_BAD_AUTH_PARAMS:
      return "bad user information";
    case G_URI_ERROR_BAD_HOST:
      return "bad host";
    case G_URI_ERROR_BAD_PORT:
      return "bad port";
    case G_URI_ERROR_BAD_PATH:
      return "bad path";
    case G_URI_ERROR_BAD_QUERY:
      return "bad query";
    case G_URI_ERROR_BAD_FRAGMENT:
      return "bad fragment";
    default:
      return "malformed";
  }
}

// Decodes one query component ("+" is a space); nullopt when its escapes
// are invalid.
std::optional<std::string> UnescapeQueryPart(std::string_view part) {
  std::string plus(part);
  for (char& c : plus)
    if (c == '+') c = ' ';
  char* out = g_uri_unescape_segment(plus.data(), plus.data() + plus.size(), nullptr);
  if (!out) return std::nullopt;
  std::string text = out;
  g_free(out);
  return text;
}

// The first value of `key` in an encoded query, or "".
std::string QueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto name = UnescapeQueryPart(pair.substr(0, eq));
    if (!name || *name != key) continue;
    auto value = eq == std::string_view::npos ? std::optional<std::string>("")
                                              : UnescapeQueryPart(pair.substr(eq + 1));
    if (value) return *value;
  }
  return "";
}

struct DeepLinkExchangeReply {
  std::string token;
  std::string expires_at;
  User user;
  std::string error;
};

void from_json(const nlohmann::json& j, DeepLinkExchangeReply& r) {
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "reply must be an object", &j);
  r = DeepLinkExchangeReply{};
  api::ReadField(j, "token", r.token);
  api::ReadField(j, "expires_at", r.expires_at);
  api::ReadField(j, "user", r.user);
  api::ReadField(j, "error", r.error);
}

bool IsPrintableAscii(std::string_view s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

bool IsDeepLink(std::string_view a) {
  return a.size() >= kDeepLinkPrefix.size() &&
         AsciiLower(a.substr(0, kDeepLinkPrefix.size())) == kDeepLinkPrefix;
}

}  // namespace

void WipeDeepLinkArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!argv[i] || !IsDeepLink(argv[i])) continue;
    for (char* p = argv[i]; *p; ++p) *p = 'x';
  }
}

void ParseDeepLink(const std::vector<std::string>& args) {
  const std::string* link = nullptr;
  for (const auto& a : args) {
    if (IsDeepLink(a)) {
      link = &a;
      break;
    }
  }
  if (!link) return;
  if (!IsPrintableAscii(*link)) {
    AppendLauncherLog("deep link ignored: it holds characters that are not printable ASCII");
    return;
  }

  GError* err = nullptr;
  GUri* uri = g_uri_parse(link->c_str(), G_URI_FLAGS_ENCODED_QUERY, &err);
  if (!uri) {
    // The error text can quote the link and with it the token: log its kind.
    AppendLauncherLog(std::string("deep link ignored: it could not be parsed (") +
                      UriErrorKind(err) + ")");
    g_clear_error(&err);
    return;
  }
  const char* q = g_uri_get_query(uri);
  std::string query = q ? q : "";
  g_uri_unref(uri);

  std::string token = QueryValue(query, "t");
  if (token.empty()) token = QueryValue(query, "token");
  if (token.empty()) {
    AppendLauncherLog("deep link ignored: it carries no token");
    return;
  }
  if (!IsPrintableAscii(token)) {
    AppendLauncherLog("deep link ignored: its token holds characters that are not printable ASCII");
    return;
  }
  size_t length = token.size();
  Current<PendingDeepLink>()->Keep(std::move(token));
  AppendLauncherLog("deep link received (token of " + std::to_string(length) + " characters)");
}

Result<std::optional<User>> ConsumePendingDeepLink() {
  const std::string token = Current<PendingDeepLink>()->Take();
  if (token.empty()) return std::optional<User>();

  auto decoded = api::Call<DeepLinkExchangeReply>(endpoints::kDeepLinkExchange, {{"token", token}});
  if (!decoded) return Fail("The launcher link could not be used", decoded.error());
  if (decoded->token.empty()) {
    if (decoded->error.empty()) return Fail("The launcher link was refused.");
    return Fail("The launcher link was refused: " + decoded->error);
  }
  // The backend's expiry is not kept: the launcher learns of a lapsed
  // session from a 401.
  OpenSession(decoded->token, decoded->user);
  return std::optional<User>(decoded->user);
}

void PendingDeepLink::Keep(std::string token) {
  std::lock_guard lock(mu_);
  token_ = std::move(token);
}

std::string PendingDeepLink::Take() {
  std::lock_guard lock(mu_);
  return std::exchange(token_, std::string());
}

LoginResult ConsumeDeepLink(CallContext&) {
  auto r = ConsumePendingDeepLink();
  if (!r) return LoginResult::Failure(r.error().Text());
  if (!*r) return LoginResult::Failure("No launcher link is waiting to be used.");
  return LoginResult::SignedIn(**r);
}

}  // namespace morvi
