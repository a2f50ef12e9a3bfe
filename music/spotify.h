// The music service (Spotify): the gate, the client id, the status record,
// the sign-in with PKCE through a loopback callback listener, the tokens and
// their refresh. The service is reached through a client of its own
// (music/music_http.h): no request to it carries the backend's bearer,
// device hash or installation id, and no code, verifier or token is logged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "app/core/call_context.h"
#include "app/core/error.h"
#include "app/core/instance.h"
#include "app/core/record_codec.h"
#include "app/core/worker.h"

namespace morvi {

// Where the service lives and where its answer comes back. A test build
// points these at the stand-in service (app/automation_options.h).
struct SpotifyServiceOptions {
  std::string accounts_base = "https://accounts.spotify.com";
  std::string api_base = "https://api.spotify.com/v1";
  // The callback listener's port on 127.0.0.1; 0 lets the system choose
  // (tests), and the redirect address follows the port bound.
  int callback_port = 53123;
  // The client id built into the program; empty means the client-id file.
  std::string built_in_client_id;
};

inline constexpr const char* kSpotifyPermission = "launcher.spotify";
inline constexpr const char* kSpotifyCallbackPath = "/spotify-callback";
inline constexpr const char* kSpotifyClientIdFile = "spotify.json";
inline constexpr const char* kSpotifyScopes =
    "user-read-playback-state user-modify-playback-state user-read-currently-playing";
// A token that expires this soon is refreshed before it is used.
inline constexpr std::chrono::seconds kSpotifyRefreshMargin{30};
// An abandoned sign-in frees the port after this long.
inline constexpr std::chrono::seconds kSpotifyListenerLifetime{300};
// After a handled callback the page gets this long to reach the browser.
inline constexpr std::chrono::milliseconds kSpotifyCallbackGrace{750};
// Stopping a listener ends its callbacks within this bound.
inline constexpr std::chrono::seconds kSpotifyShutdownDeadline{2};
// The token calls (exchange, refresh).
inline constexpr std::chrono::seconds kSpotifyTokenTimeout{15};
// The longest service error text the callback page and event show.
inline constexpr size_t kSpotifyPageErrorChars = 200;

inline constexpr const char* kSpotifyNotPermittedText =
    "Your account does not have access to the Spotify panel.";
inline constexpr const char* kSpotifyNotConfiguredText =
    "Spotify is not set up: save your client id to ~/Morvi/spotify.json first.";
inline constexpr const char* kSpotifyNotConnectedText = "Spotify is not connected.";
inline constexpr const char* kSpotifyReconnectText =
    "The Spotify connection has expired. Connect Spotify again.";
inline constexpr const char* kSpotifyStateMismatchText =
    "The sign-in answer did not belong to this launcher's request.";

struct SpotifyStatus {
  bool connected = false;
  std::string display_name;
  bool configured = false;
  bool restricted = false;
};

constexpr auto RecordFields(const SpotifyStatus*) {
  using codec::Field;
  return codec::Fields("Spotify status", Field("connected", &SpotifyStatus::connected),
                       Field("display_name", &SpotifyStatus::display_name),
                       Field("configured", &SpotifyStatus::configured),
                       Field("restricted", &SpotifyStatus::restricted));
}

// The account service's answer to a code exchange or a refresh.
struct SpotifyTokenResponse {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_in = 0;
  std::string token_type;
  std::string scope;
};

constexpr auto RecordFields(const SpotifyTokenResponse*) {
  using codec::Field;
  return codec::Fields("token response", Field("access_token", &SpotifyTokenResponse::access_token),
                       Field("refresh_token", &SpotifyTokenResponse::refresh_token),
                       Field("expires_in", &SpotifyTokenResponse::expires_in),
                       Field("token_type", &SpotifyTokenResponse::token_type),
                       Field("scope", &SpotifyTokenResponse::scope));
}

// The URL-safe base64 text (no padding) of n bytes of the system's secure
// random source.
Result<std::string> RandomURLSafeString(size_t n);
// The S256 challenge of a verifier: base64url, unpadded, of its SHA-256.
std::string SpotifyChallenge(const std::string& verifier);

// The built-in id, else the trimmed "client_id" of ~/Morvi/spotify.json;
// "" when there is none to read.
std::string LoadSpotifyClientID();
// Whether the call's user holds the music permission.
bool HasSpotifyPermission(const CallContext& call);

Result<SpotifyTokenResponse> ExchangeSpotifyCode(const std::string& code,
                                                 const std::string& verifier,
                                                 const std::string& redirect_uri,
                                                 const std::string& client_id,
                                                 const std::stop_token& stop = {});
Result<std::string> FetchSpotifyProfile(const std::string& access_token,
                                        const std::stop_token& stop = {});
// A usable access token: the stored one while it lasts, else a refreshed
// one. Refreshes take one lock, so two callers never rotate the refresh
// token twice.
Result<std::string> SpotifyAccessToken();

// Bound methods.
SpotifyStatus GetSpotifyStatus(CallContext& call);
Status SpotifyStartAuth(CallContext& call);
Status SpotifyDisconnect(CallContext& call);

class SpotifyCallbackListener;

// The process-wide state of the music service: the slot of the one running
// callback listener with the timers that end listeners, the lock of the
// refresh, and the tokens' keyring entry. App::Startup installs it (and
// moves tokens an older settings file held to the keyring); tests scope
// their own.
class SpotifyService {
 public:
  static constexpr bool kScopedOnly = true;

  SpotifyService() = default;
  ~SpotifyService() { Shutdown(); }
  SpotifyService(const SpotifyService&) = delete;
  SpotifyService& operator=(const SpotifyService&) = delete;

  // Stops the running listener and joins the timers.
  void Shutdown();
  // Tokens the settings record holds from an older settings file go to the
  // keyring, and the file is written again without them.
  void MoveFileTokensToKeyring();
  // Reads the tokens from the keyring once, unless the record holds some.
  void EnsureTokensLoaded();
  // Writes the record's tokens to the keyring (or clears the entry when
  // there are none), then the settings file.
  void SaveTokens();

  Status StartAuth(CallContext& call, const std::string& client_id);
  Result<std::string> AccessToken();
  // Whether a listener is in the slot (tests).
  bool ListenerRunning();
  // The port of the running listener, 0 when none (tests).
  int ListenerPort();

 private:
  friend class SpotifyCallbackListener;
  void ShutDownIfCurrent(const std::shared_ptr<SpotifyCallbackListener>& listener);

  std::mutex slot_mu_;
  std::shared_ptr<SpotifyCallbackListener> slot_;
  WorkerGroup timers_;
  std::mutex refresh_mu_;  // one refresh at a time
  std::mutex load_mu_;
  bool loaded_ = false;
  std::mutex store_mu_;  // one keyring write at a time, newest record last
};

}  // namespace morvi
