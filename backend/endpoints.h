// The endpoint record, and the endpoints of the backend's own folder:
// sign-in, accounts, the launcher status and news, and the outside servers.
// Each record is shared by the client and the fake backend of the tests:
// the method, the path (starting with "/"; a segment "{name}" is filled by
// the call's argument of that name, see backend/request_target.h), the time
// limit, the largest reply read and whether the session token is sent. Each
// subsystem folder keeps its own endpoints in its endpoints.h (an area of a
// staff folder in <area>_endpoints.h), built on this record.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace morvi::api {

enum class Method { kGet, kPost, kPut, kPatch, kDelete };

inline const char* MethodName(Method m) {
  switch (m) {
    case Method::kGet:
      return "GET";
    case Method::kPost:
      return "POST";
    case Method::kPut:
      return "PUT";
    case Method::kPatch:
      return "PATCH";
    case Method::kDelete:
      return "DELETE";
  }
  return "GET";
}

struct Endpoint {
  Method method = Method::kGet;
  const char* path = "/";
  std::chrono::milliseconds timeout{10000};
  size_t limit = 1024 * 1024;
  bool sends_token = false;
};

}  // namespace morvi::api

namespace morvi::endpoints {

using api::Endpoint;
using api::Method;
using namespace std::chrono_literals;

inline constexpr size_t kMiB = 1024 * 1024;
inline constexpr bool kToken = true;
inline constexpr bool kNoToken = false;

// Accounts and sign-in.
inline constexpr Endpoint kLogin{Method::kPost, "/api/launcher/auth/login", 15s, kMiB, kNoToken};
inline constexpr Endpoint kVerifyTwoFactor{Method::kPost, "/api/launcher/auth/2fa/verify", 15s,
                                           kMiB, kNoToken};
inline constexpr Endpoint kRegister{Method::kPost, "/api/launcher/auth/register", 15s, kMiB,
                                    kNoToken};
inline constexpr Endpoint kHumanCheckStart{Method::kPost, "/api/launcher/verify/start", 15s, kMiB,
                                           kNoToken};
inline constexpr Endpoint kHumanCheckPoll{Method::kGet, "/api/launcher/verify/status/{session}",
                                          10s, kMiB, kNoToken};
inline constexpr Endpoint kCurrentUser{Method::kGet, "/api/launcher/auth/me", 10s, kMiB, kToken};
inline constexpr Endpoint kLogout{Method::kPost, "/api/launcher/auth/logout", 15s, kMiB, kToken};
inline constexpr Endpoint kLogoutAll{Method::kPost, "/api/launcher/auth/logout-all", 15s, kMiB,
                                     kToken};
inline constexpr Endpoint kDeepLinkExchange{Method::kPost, "/api/launcher/auth/deep-link", 15s,
                                            kMiB, kNoToken};
inline constexpr Endpoint kHandoff{Method::kPost, "/api/launcher/handoff", 15s, kMiB, kToken};
inline constexpr Endpoint kDeviceRegister{Method::kPost, "/api/launcher/device", 15s, kMiB,
                                          kNoToken};
inline constexpr Endpoint kPairStart{Method::kPost, "/api/launcher/auth/pair/start", 15s, kMiB,
                                     kNoToken};
inline constexpr Endpoint kPairPoll{Method::kPost, "/api/launcher/auth/pair/poll", 15s, kMiB,
                                    kNoToken};
inline constexpr Endpoint kAccount{Method::kGet, "/api/launcher/account", 10s, kMiB, kToken};
inline constexpr Endpoint kAccountSessions{Method::kGet, "/api/launcher/account/sessions", 10s,
                                           kMiB, kToken};
inline constexpr Endpoint kAccountSessionRevoke{
    Method::kPost, "/api/launcher/account/sessions/revoke", 15s, kMiB, kToken};
inline constexpr Endpoint kAccountPassword{Method::kPost, "/api/launcher/account/password", 15s,
                                           kMiB, kToken};
inline constexpr Endpoint kTwoFactorEnable{Method::kPost, "/api/launcher/account/2fa/enable", 15s,
                                           kMiB, kToken};
inline constexpr Endpoint kTwoFactorQrCode{Method::kGet, "/api/launcher/account/2fa/qr", 10s, kMiB,
                                           kToken};
inline constexpr Endpoint kTwoFactorSecret{Method::kGet, "/api/launcher/account/2fa/secret", 10s,
                                           kMiB, kToken};
inline constexpr Endpoint kTwoFactorConfirm{Method::kPost, "/api/launcher/account/2fa/confirm", 15s,
                                            kMiB, kToken};
inline constexpr Endpoint kTwoFactorRecoveryCodes{
    Method::kGet, "/api/launcher/account/2fa/recovery-codes", 10s, kMiB, kToken};
inline constexpr Endpoint kTwoFactorDisable{Method::kPost, "/api/launcher/account/2fa/disable", 15s,
                                            kMiB, kToken};
// Launcher status, news and updates.
inline constexpr Endpoint kLauncherStatus{Method::kGet, "/api/launcher/status", 10s, kMiB,
                                          kNoToken};
inline constexpr Endpoint kLauncherNews{Method::kGet, "/api/launcher/news", 10s, kMiB, kNoToken};

// Outside servers, build settings beside the backend's address.
// Item icons: kItemIconBase "/" <id> ".png".
inline constexpr const char* kItemIconBase = MORVI_ITEM_ICON_BASE;
inline constexpr const char* kItemIconFormat = "%s%d.png";
// The only two hosts news covers are fetched from (https, default port).
inline constexpr const char* kNewsImageHosts[2] = {MORVI_NEWS_IMAGE_HOST, MORVI_NEWS_IMAGE_HOST_2};
// The launcher update manifest (plain JSON, never through a redirect).
inline constexpr const char* kUpdateManifestUrl = MORVI_UPDATE_MANIFEST_URL;
// Where the Android client is downloaded.
inline constexpr const char* kAndroidUrl = MORVI_ANDROID_URL;

// Local paths of the web view served by the local image handler.
inline constexpr const char* kLocalItemIconPrefix = "/_morvi/item-icons/";
inline constexpr const char* kLocalNewsImagePrefix = "/_morvi/news-images/";
inline constexpr const char* kLocalMusicCoverPrefix = "/_morvi/music-covers/";
// The game client's signed releases are served from their own host; its
// name, paths and published file names are in game/release_table.h.

// The Java runtime archives (a build setting): <base><name prefix><cpu>.zip.
inline constexpr const char* kRuntimeArchiveBase = MORVI_RUNTIME_BASE_URL;
inline constexpr const char* kRuntimeArchivePrefix = "jre-linux-";

}  // namespace morvi::endpoints
