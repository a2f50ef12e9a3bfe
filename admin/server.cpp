/*
 * Sends the staff's server commands and queries to the backend with the caller's token. The
 * commands that change something first pass RequireAdmin, which asks the backend afresh who the
 * user is, and they send their POST only when it succeeds. The queries skip that gate and go
 * straight out. Where a command or query checks its arguments, it does so first, so a bad one
 * costs no request.
 */
#include "admin/server.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "admin/endpoints.h"
#include "app/core/call_context.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "backend/session.h"

namespace morvi {
namespace {

using nlohmann::ordered_json;

Status Post(CallContext& call, const api::Endpoint& endpoint, const ordered_json& body) {
  return api::CallWithToken<void>(call.token(), endpoint, body);
}

}  // namespace

// Passes only if there is a token, the account is active and it holds every name in the list; the
// first missing name ends the check. The permissions come from a fresh fetch, so a right withdrawn
// since the sign-in counts at once. With an empty list an active account is enough.
Status RequireAdmin(CallContext& call, const std::vector<std::string>& permissions) {
  const std::string& token = call.token();
  if (token.empty()) return Fail(ErrorCode::kUnauthorized, kNotSignedInText);
  auto user = ApiFetchCurrentUser(token);
  if (!user) return Fail("Could not check your staff permissions", std::move(user.error()));
  // A sign-out (or another sign-in) since the gate started keeps its own
  // user: the fetched one belongs to the old token.
  ConfirmSession(token, *user);
  if (!user->active) return Fail(ErrorCode::kUnauthorized, "This account is inactive.");
  for (const auto& name : permissions) {
    const auto& held = user->permissions;
    // An empty name is refused even if the account's list should contain one, so a blank
    // permission can't open the gate.
    if (name.empty() || std::find(held.begin(), held.end(), name) == held.end())
      return Fail("You do not have the permission \"" + name + "\".");
  }
  return {};
}

Result<ServerState> GetServerState(CallContext& call) {
  return api::CallWithToken<ServerState>(call.token(), endpoints::kAdminServerState);
}

Result<std::vector<LivePlayer>> GetLivePlayers(CallContext& call) {
  auto reply = api::CallWithToken<LivePlayersReply>(call.token(), endpoints::kAdminLivePlayers);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return std::move(reply->players);
}

Result<AdminStats> GetAdminStats(CallContext& call) {
  return api::CallWithToken<AdminStats>(call.token(), endpoints::kAdminStats);
}

Status KickPlayer(CallContext& call, const std::string& username) {
  if (username.empty()) return Fail("Choose a player to kick.");
  if (auto gate = RequireAdmin(call, {admin_permissions::kKick}); !gate) return gate;
  return Post(call, endpoints::kAdminKick, ordered_json{{"username", username}});
}

Status BanPlayer(CallContext& call, const std::string& username, const std::string& reason,
                 int64_t hours) {
  if (username.empty()) return Fail("Choose a player to ban.");
  if (hours < 0 || hours > kMaxBanHours)
    return Fail("A ban lasts from 1 to 8760 hours, or 0 for a permanent ban.");
  // Zero hours means permanent and needs all the names in kPermanentBan; a timed ban, up to 8760
  // hours (365 days of 24 hours), needs kBan alone.
  std::vector<std::string> needed;
  if (hours == 0) {
    needed.assign(std::begin(admin_permissions::kPermanentBan),
                  std::end(admin_permissions::kPermanentBan));
  } else {
    needed.emplace_back(admin_permissions::kBan);
  }
  if (auto gate = RequireAdmin(call, needed); !gate) return gate;
  return Post(call, endpoints::kAdminBan,
              ordered_json{{"username", username}, {"reason", reason}, {"hours", hours}});
}

Status SetMaintenance(CallContext& call, bool enabled, const std::string& message) {
  if (auto gate = RequireAdmin(call, {admin_permissions::kMaintenance}); !gate) return gate;
  return Post(call, endpoints::kAdminMaintenance,
              ordered_json{{"enabled", enabled}, {"message", message}});
}

Status BroadcastMOTD(CallContext& call, const std::string& message) {
  if (auto gate = RequireAdmin(call, {admin_permissions::kMotd}); !gate) return gate;
  return Post(call, endpoints::kAdminMotd, ordered_json{{"message", message}});
}

Result<PlayerAvatarResult> GetPlayerAvatar(CallContext& call, const std::string& username,
                                           const std::string& mode) {
  auto bytes =
      api::GetBytesWithToken(call.token(), endpoints::kAdminPlayerAvatar, {{"username", username}},
                             api::Query().SetIfNotEmpty("mode", mode));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // With exceptions off, malformed text gives a discarded value instead of a throw, which the next
  // line turns into an ordinary error.
  auto doc = nlohmann::json::parse(*bytes, nullptr, false);
  if (doc.is_discarded()) return Fail(api::UnreadableReply("the player's avatar", "not JSON"));
  return DecodeReply<PlayerAvatarResult>(doc, "the player's avatar");
}

Result<ServerLogSnapshot> GetServerLogDelta(CallContext& call, const std::string& source,
                                            const std::string& cursor, int64_t offset,
                                            int64_t limit) {
  if (source != "game" && source != "login")
    return Fail("There is no server log \"" + source + "\".");
  // A negative offset becomes 0, so -5 reads from the start, and a limit out of range is pulled to
  // the nearer bound instead of being refused.
  return api::CallWithToken<ServerLogSnapshot>(
      call.token(), endpoints::kAdminServerLog, nullptr, {{"source", source}},
      api::Query()
          .SetIfNotEmpty("cursor", cursor)
          .Set("offset", std::max<int64_t>(offset, 0))
          .Set("limit", std::clamp(limit, kServerLogMinLimit, kServerLogMaxLimit)));
}

}  // namespace morvi
