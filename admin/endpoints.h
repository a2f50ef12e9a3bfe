// The endpoints of the game-server administration.
// Records as in backend/endpoints.h, shared with the fake backend of the
// tests.
#pragma once

#include "backend/endpoints.h"

namespace morvi::endpoints {

// Game-server administration: the server's state, its players and the
// staff statistics; the actions on the server (kick, ban, maintenance, the
// message of the day); a player's avatar models (a raw read, decoded by
// the caller); and a slice of the game or login server's log.
inline constexpr Endpoint kAdminServerState{Method::kGet, "/api/launcher/admin/server", 10s, kMiB,
                                            kToken};
inline constexpr Endpoint kAdminLivePlayers{Method::kGet, "/api/launcher/admin/server/players", 10s,
                                            kMiB, kToken};
inline constexpr Endpoint kAdminStats{Method::kGet, "/api/launcher/admin/stats", 10s, kMiB, kToken};
inline constexpr Endpoint kAdminKick{Method::kPost, "/api/launcher/admin/server/kick", 10s, kMiB,
                                     kToken};
inline constexpr Endpoint kAdminBan{Method::kPost, "/api/launcher/admin/server/ban", 15s, kMiB,
                                    kToken};
inline constexpr Endpoint kAdminMaintenance{Method::kPost, "/api/launcher/admin/server/maintenance",
                                            10s, kMiB, kToken};
inline constexpr Endpoint kAdminMotd{Method::kPost, "/api/launcher/admin/server/motd", 10s, kMiB,
                                     kToken};
inline constexpr Endpoint kAdminPlayerAvatar{
    Method::kGet, "/api/launcher/admin/players/{username}/avatar", 10s, kMiB, kToken};
inline constexpr Endpoint kAdminServerLog{Method::kGet, "/api/launcher/admin/server/logs/{source}",
                                          10s, kMiB, kToken};

}  // namespace morvi::endpoints
