/*
 * Keeps the Spotify connection: the client id, the token requests, and the tokens in the settings
 * record and on the keyring. Callers get a token through AccessToken, which loads the keyring
 * once, returns a token that is still fresh and otherwise refreshes it, one caller at a time. Each
 * change of tokens goes into the settings first and is then written out by SaveTokens. Separate
 * mutexes cover loading, storing, refreshing and the sign-in slot, so a slow refresh does not
 * block a status query.
 */
#include "music/spotify.h"

#include <openssl/sha.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/core/base64.h"
#include "app/core/credential_store.h"
#include "app/core/file_util.h"
#include "app/core/launcher_log.h"
#include "app/core/paths.h"
#include "app/core/random_id.h"
#include "app/core/settings.h"
#include "app/core/text_util.h"
#include "backend/request_target.h"
#include "backend/session.h"
#include "music/callback_listener.h"
#include "music/music_http.h"

namespace morvi {

namespace {

using nlohmann::json;

constexpr size_t kClientIdFileMaxBytes = size_t{64} * 1024;
constexpr const char* kKeyringSaveFailedText = "could not keep the Spotify tokens on the keyring: ";

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Base64url without padding (RFC 4648 section 5), as PKCE uses it.
std::string Base64Url(std::string_view bytes) {
  // The bytes FB FF encode as "+/8=", which becomes "-_8": the padding goes and the two characters
  // with a meaning in URLs are swapped.
  std::string out = EncodeBase64(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// The token reply of the account service: an answer without an access
// token is as unreadable as one that is not JSON.
Result<SpotifyTokenResponse> DecodeTokenReply(const std::string& body) {
  // With exceptions off, bad JSON gives a discarded value. Throwing on it below sends it down the
  // same path as fields of the wrong type, for which get throws.
  json doc = json::parse(body, nullptr, false);
  SpotifyTokenResponse tokens;
  try {
    if (doc.is_discarded()) throw std::runtime_error("not JSON");
    tokens = doc.get<SpotifyTokenResponse>();
  } catch (const std::exception&) {
    return Fail(ErrorCode::kDecode, "Spotify sent a token answer the launcher could not read");
  }
  if (tokens.access_token.empty())
    return Fail(ErrorCode::kDecode, "Spotify sent a token answer without an access token");
  return tokens;
}

std::string TokenUrl() { return Current<SpotifyServiceOptions>()->accounts_base + "/api/token"; }

Result<SpotifyTokenResponse> PostTokenForm(const api::Query& form, const std::stop_token& stop) {
  MusicRequest r;
  r.method = "POST";
  r.url = TokenUrl();
  r.form = true;
  r.body = form.Encode();
  r.timeout = kSpotifyTokenTimeout;
  r.limit = kSpotifyTokenReplyBytes;
  r.stop = stop;
  auto reply = SendMusicRequest(r);
  if (!reply) return Fail(std::move(reply.error()));
  return DecodeTokenReply(reply->body);
}

// Holds just the two tokens, under the key names that EnsureTokensLoaded reads back; change both
// together.
std::string KeyringSecret(const StoredSettings& s) {
  return json{{"access_token", s.spotify_access_token}, {"refresh_token", s.spotify_refresh_token}}
      .dump();
}

}  // namespace

// n counts random bytes, not characters: the result is about a third longer.
Result<std::string> RandomURLSafeString(size_t n) {
  auto bytes = RandomBytes(n);
  if (!bytes) return Fail(bytes.error());
  return Base64Url(*bytes);
}

std::string SpotifyChallenge(const std::string& verifier) {
  // The hash is taken over the verifier's text, not the random bytes behind it, as PKCE requires.
  // Its 32 bytes encode to 43 characters.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64Url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// A built-in id wins over the file in the launcher folder. No home directory, an unreadable file,
// bad JSON or a missing or non-string id all give an empty result, which callers treat as not
// configured.
std::string LoadSpotifyClientID() {
  if (auto built_in = Current<SpotifyServiceOptions>()->built_in_client_id; !built_in.empty())
    return built_in;
  const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe): read-only
  if (!home || !*home) return "";
  auto bytes = ReadRegularFile(JoinPath(LauncherDataDir(), kSpotifyClientIdFile),
                               kClientIdFileMaxBytes, nullptr);
  if (!bytes) return "";
  json doc = json::parse(*bytes, nullptr, false);
  if (!doc.is_object()) return "";
  auto it = doc.find("client_id");
  if (it == doc.end() || !it->is_string()) return "";
  return std::string(TrimSpace(it->get<std::string>()));
}

// False as well when no user is signed in.
bool HasSpotifyPermission(const CallContext& call) {
  const auto& user = call.user();
  return user && user->HasPermission(kSpotifyPermission);
}

Result<SpotifyTokenResponse> ExchangeSpotifyCode(const std::string& code,
                                                 const std::string& verifier,
                                                 const std::string& redirect_uri,
                                                 const std::string& client_id,
                                                 const std::stop_token& stop) {
  api::Query form;
  form.Set("grant_type", "authorization_code")
      .Set("code", code)
      .Set("redirect_uri", redirect_uri)
      .Set("client_id", client_id)
      .Set("code_verifier", verifier);
  auto tokens = PostTokenForm(form, stop);
  if (!tokens) return Fail("Spotify refused the sign-in", std::move(tokens.error()));
  return tokens;
}

Result<std::string> FetchSpotifyProfile(const std::string& access_token,
                                        const std::stop_token& stop) {
  MusicRequest r;
  r.url = Current<SpotifyServiceOptions>()->api_base + "/me";
  r.bearer = access_token;
  r.stop = stop;
  auto reply = SendMusicRequest(r);
  if (!reply) return Fail(std::move(reply.error()));
  json doc = json::parse(reply->body, nullptr, false);
  if (!doc.is_object())
    return Fail(ErrorCode::kDecode, "Spotify sent a profile the launcher could not read");
  auto it = doc.find("display_name");
  // A profile without a usable name is still a success with an empty string; only a reply that is
  // not a JSON object is an error.
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// --- the service's state ------------------------------------------------

void SpotifyService::Shutdown() {
  // The listener is moved out so that Stop and StopAll run without slot_mu_. A timer may be
  // waiting for that lock in ShutDownIfCurrent and could not finish while it was held.
  std::shared_ptr<SpotifyCallbackListener> listener;
  {
    std::lock_guard lock(slot_mu_);
    listener = std::move(slot_);
  }
  if (listener) listener->Stop();
  timers_.StopAll();
}

// Writes tokens found in the settings record to the keyring, and does nothing when the record has
// none. SaveTokens is called after load_mu_ is released, so the two locks do not nest.
void SpotifyService::MoveFileTokensToKeyring() {
  {
    std::lock_guard lock(load_mu_);
    StoredSettings s = Settings().Get();
    if (s.spotify_access_token.empty() && s.spotify_refresh_token.empty()) return;
    loaded_ = true;  // the record's tokens are the ones to keep
  }
  SaveTokens();
}

void SpotifyService::EnsureTokensLoaded() {
  // Held through the keyring read, so a second caller waits for the tokens instead of seeing an
  // empty record.
  std::lock_guard lock(load_mu_);
  if (loaded_) return;
  // Set before the attempt, so the keyring is read at most once per service, whether or not it
  // yields anything.
  loaded_ = true;
  StoredSettings s = Settings().Get();
  if (!s.spotify_access_token.empty() || !s.spotify_refresh_token.empty()) return;
  auto secret = Credentials(CredentialSlot::kMusic)->Load();
  if (!secret || secret->empty()) return;
  json doc = json::parse(*secret, nullptr, false);
  if (!doc.is_object()) return;
  std::string access =
      doc.value("access_token", json()).is_string() ? doc["access_token"].get<std::string>() : "";
  std::string refresh =
      doc.value("refresh_token", json()).is_string() ? doc["refresh_token"].get<std::string>() : "";
  // Tested again inside the update: a sign-in may have stored new tokens during the keyring read,
  // and the older ones must not replace them.
  Settings().Update([&](StoredSettings& r) {
    if (!r.spotify_access_token.empty() || !r.spotify_refresh_token.empty()) return;
    r.spotify_access_token = access;
    r.spotify_refresh_token = refresh;
  });
}

// Brings the keyring in line with the settings: saved when both tokens are there, deleted
// otherwise. Disconnecting and a refused refresh rely on this by clearing the tokens first. A
// keyring failure is logged and does not stop the settings from being saved.
void SpotifyService::SaveTokens() {
  {
    // Covers both the snapshot and the write, so a slower caller cannot put an older pair over a
    // newer one.
    std::lock_guard lock(store_mu_);
    StoredSettings s = Settings().Get();
    auto store = Credentials(CredentialSlot::kMusic);
    if (!s.spotify_access_token.empty() && !s.spotify_refresh_token.empty()) {
      if (auto st = store->Save(KeyringSecret(s)); !st)
        AppendLauncherLog(kKeyringSaveFailedText + st.error().Text());
    } else {
      (void)store->Delete();
    }
  }
  (void)Settings().Save();
}

// Fresh tokens are returned without refresh_mu_, so most calls do not wait for a refresh under
// way.
Result<std::string> SpotifyService::AccessToken() {
  EnsureTokensLoaded();
  auto usable = [](const StoredSettings& s) {
    // The margin retires a token early so that it does not expire on its way. If the margin were
    // 60, a token expiring at 1000 would be used up to 939.
    return s.spotify_expires_at > NowSeconds() + kSpotifyRefreshMargin.count();
  };
  StoredSettings s = Settings().Get();
  if (s.spotify_access_token.empty()) return Fail(kSpotifyNotConnectedText);
  if (usable(s)) return s.spotify_access_token;

  // Held during the request, so callers that find the token stale together cause one refresh, and
  // the others pick up its result in the second test below.
  std::lock_guard lock(refresh_mu_);
  // Another caller may have refreshed while this one waited.
  s = Settings().Get();
  if (s.spotify_access_token.empty()) return Fail(kSpotifyNotConnectedText);
  if (usable(s)) return s.spotify_access_token;
  if (s.spotify_refresh_token.empty()) return Fail(kSpotifyReconnectText);
  std::string client_id = LoadSpotifyClientID();
  if (client_id.empty()) return Fail(kSpotifyNotConfiguredText);

  api::Query form;
  form.Set("grant_type", "refresh_token")
      .Set("refresh_token", s.spotify_refresh_token)
      .Set("client_id", client_id);
  // The empty stop token cannot be triggered, so this request ends by its answer, an error or the
  // time-out.
  auto tokens = PostTokenForm(form, {});
  if (!tokens) {
    const int status = tokens.error().http_status();
    // Only a refusal of the refresh token itself ends the connection; an
    // outage or a broken answer keeps the tokens for the next try.
    if (status == 400 || status == 401) {
      // A new sign-in may have finished during the request. Clearing only when the stored token is
      // still the refused one keeps that newer connection.
      const std::string refused = s.spotify_refresh_token;
      Settings().Update([&](StoredSettings& r) {
        if (r.spotify_refresh_token != refused) return;
        r.spotify_access_token.clear();
        r.spotify_refresh_token.clear();
        r.spotify_expires_at = 0;
      });
      SaveTokens();
      return Fail(kSpotifyReconnectText, std::move(tokens.error()));
    }
    return Fail("Could not refresh the Spotify connection", std::move(tokens.error()));
  }
  Settings().Update([&](StoredSettings& r) {
    r.spotify_access_token = tokens->access_token;
    // The account service may leave the refresh token out of its answer; the present one then
    // stays valid and must not be overwritten with nothing.
    if (!tokens->refresh_token.empty()) r.spotify_refresh_token = tokens->refresh_token;
    r.spotify_expires_at = NowSeconds() + tokens->expires_in;
  });
  SaveTokens();
  return tokens->access_token;
}

Result<std::string> SpotifyAccessToken() { return Current<SpotifyService>()->AccessToken(); }

// --- bound methods ------------------------------------------------------

SpotifyStatus GetSpotifyStatus(CallContext& call) {
  SpotifyStatus status;
  if (!HasSpotifyPermission(call)) {
    // Returns before any stored data is read, so the connection and the name stay out of the
    // answer.
    status.restricted = true;
    return status;
  }
  // Comes before the snapshot, or tokens that are only on the keyring would show as not connected.
  Current<SpotifyService>()->EnsureTokensLoaded();
  StoredSettings s = Settings().Get();
  // The same condition as in SaveTokens: a pair with one half missing does not count as connected.
  status.connected = !s.spotify_access_token.empty() && !s.spotify_refresh_token.empty();
  status.display_name = s.spotify_display_name;
  status.configured = !LoadSpotifyClientID().empty();
  return status;
}

Status SpotifyStartAuth(CallContext& call) {
  if (!HasSpotifyPermission(call)) return Fail(ErrorCode::kUnauthorized, kSpotifyNotPermittedText);
  std::string client_id = LoadSpotifyClientID();
  if (client_id.empty()) return Fail(kSpotifyNotConfiguredText);
  return Current<SpotifyService>()->StartAuth(call, client_id);
}

Status SpotifyDisconnect(CallContext& /*call*/) {
  auto service = Current<SpotifyService>();
  // Loading first marks the keyring as read, so a later call cannot bring the tokens back from it,
  // even if the delete in SaveTokens fails.
  service->EnsureTokensLoaded();
  Settings().Update([](StoredSettings& s) {
    s.spotify_access_token.clear();
    s.spotify_refresh_token.clear();
    s.spotify_display_name.clear();
    s.spotify_expires_at = 0;
  });
  service->SaveTokens();
  return {};
}

}  // namespace morvi
