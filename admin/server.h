// The administration gate and the staff operations on the live game server:
// its state, players and statistics, kick, ban, maintenance, the message of
// the day, a player's avatar and the tail of the server logs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/records.h"
#include "app/core/error.h"

namespace morvi {

class CallContext;

// The permissions each action on the server needs; the interface shows the
// same actions to the holders of these names.
namespace admin_permissions {
inline constexpr const char* kKick = "game.command.kick";
inline constexpr const char* kBan = "game.moderation.punish";
// A permanent ban needs both of these instead.
inline constexpr const char* kPermanentBan[2] = {"game.admin-panel", "view-admin"};
inline constexpr const char* kMaintenance = "game.live-sync";
inline constexpr const char* kMotd = "game.live-sync";
}  // namespace admin_permissions

// Ban lengths in hours; 0 is permanent.
inline constexpr int64_t kMaxBanHours = 8760;
// A server-log slice asks for this many bytes at least and at most.
inline constexpr int64_t kServerLogMinLimit = 1024;
inline constexpr int64_t kServerLogMaxLimit = 131072;

// Fails unless the signed-in user, fetched afresh from the backend, is
// active and holds every one of `permissions` (exactly; an empty name never
// matches). The fetched user becomes the session's user while the session
// still has the token the gate started with.
Status RequireAdmin(CallContext& call, const std::vector<std::string>& permissions);

// Bound.
Result<ServerState> GetServerState(CallContext&);
Result<std::vector<LivePlayer>> GetLivePlayers(CallContext&);
Result<AdminStats> GetAdminStats(CallContext&);
Status KickPlayer(CallContext&, const std::string& username);
Status BanPlayer(CallContext&, const std::string& username, const std::string& reason,
                 int64_t hours);
Status SetMaintenance(CallContext&, bool enabled, const std::string& message);
Status BroadcastMOTD(CallContext&, const std::string& message);
Result<PlayerAvatarResult> GetPlayerAvatar(CallContext&, const std::string& username,
                                           const std::string& mode);
Result<ServerLogSnapshot> GetServerLogDelta(CallContext&, const std::string& source,
                                            const std::string& cursor, int64_t offset,
                                            int64_t limit);

}  // namespace morvi
