// The interface events: each event's name and the keys of its payload, in
// one table. The page's module js/bindings/events.js is generated from it,
// so both sides name an event by the same constant.
#pragma once

#include <array>
#include <initializer_list>
#include <string_view>

namespace morvi::events {

struct Event {
  const char* id;                           // the constant's name in events.js
  const char* name;                         // what goes over the wire
  std::initializer_list<const char*> keys;  // payload members; empty: none or not fixed yet
};

inline constexpr Event kAuthRequired{"AuthRequired", "auth:required", {}};
inline constexpr Event kDeepLinkReady{"DeepLinkReady", "deep-link:ready", {}};
inline constexpr Event kBridgeConnected{"BridgeConnected", "ipc:connected", {"connected"}};
inline constexpr Event kBridgeDisconnected{"BridgeDisconnected", "ipc:disconnected", {"connected"}};
inline constexpr Event kBridgeLog{"BridgeLog",
                                  "ipc:log",
                                  {"type", "token", "session_uuid", "reason", "user_id", "level",
                                   "logger", "msg", "ts", "throwable"}};
inline constexpr Event kGameStarted{"GameStarted", "game:started", {"pid"}};
inline constexpr Event kGameStopped{"GameStopped", "game:stopped", {"code", "error"}};
inline constexpr Event kLoaderProgress{
    "LoaderProgress", "loader:progress", {"loader", "title", "detail", "pct", "done", "err"}};
inline constexpr Event kRepackImport{"RepackImport", "cache-repack:import", {"done", "total"}};
// The music service's sign-in: the display name, or the failure's text.
inline constexpr Event kSpotifyConnected{"SpotifyConnected", "spotify:connected", {}};
inline constexpr Event kSpotifyAuthError{"SpotifyAuthError", "spotify:auth-error", {}};
// Listened for by the page; sent by the launcher's self-update, still to come.
inline constexpr Event kUpdateProgress{"UpdateProgress", "update:progress", {}};

// Every event; its size follows the list.
inline constexpr auto kAll = std::to_array<const Event*>({
    &kAuthRequired,
    &kDeepLinkReady,
    &kBridgeConnected,
    &kBridgeDisconnected,
    &kBridgeLog,
    &kGameStarted,
    &kGameStopped,
    &kUpdateProgress,
    &kLoaderProgress,
    &kRepackImport,
    &kSpotifyConnected,
    &kSpotifyAuthError,
});

}  // namespace morvi::events
