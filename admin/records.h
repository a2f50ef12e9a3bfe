// The records of the game-server administration: what the backend answers
// about the live server, its players and the staff statistics, a slice of a
// server log, and a player's avatar models.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/record_codec.h"

namespace morvi {

// A default-constructed state reads as everything down and nobody online, which looks like a real
// answer. GetServerState returns a Result, so success has to be checked before the values are
// used.
struct ServerState {
  bool game_server_up = false;
  bool cache_cdn_up = false;
  int64_t online_players = 0;
  int64_t game_uptime_s = 0;
  std::string fetched_at;
};
// Ties the members to their keys for the codec. The pointer has no name and is not read: its type
// alone selects this overload among the RecordFields functions. A member added to the struct has
// to be listed here too, or the codec does not know of it and it keeps its default.
constexpr auto RecordFields(const ServerState*) {
  using codec::Field;
  return codec::Fields("server state", Field("game_server_up", &ServerState::game_server_up),
                       Field("cache_cdn_up", &ServerState::cache_cdn_up),
                       Field("online_players", &ServerState::online_players),
                       Field("game_uptime_s", &ServerState::game_uptime_s),
                       Field("fetched_at", &ServerState::fetched_at));
}

struct LivePlayer {
  std::string username;
  int64_t x = 0;
  int64_t y = 0;
  int64_t height = 0;
  int64_t combat_level = 0;
  std::string rank;
  std::string authority_version;
};
constexpr auto RecordFields(const LivePlayer*) {
  using codec::Field;
  return codec::Fields(
      "live player", Field("username", &LivePlayer::username), Field("x", &LivePlayer::x),
      Field("y", &LivePlayer::y), Field("height", &LivePlayer::height),
      Field("combat_level", &LivePlayer::combat_level), Field("rank", &LivePlayer::rank),
      Field("authority_version", &LivePlayer::authority_version));
}

// The backend's document of the players online.
struct LivePlayersReply {
  // GetLivePlayers moves this list out and returns it alone, so the wrapping object goes no
  // further than that call.
  std::vector<LivePlayer> players;
};
constexpr auto RecordFields(const LivePlayersReply*) {
  return codec::Fields("live players", codec::Field("players", &LivePlayersReply::players));
}

// The versions the backend publishes; a missing one is left out.
struct AdminVersions {
  std::string client;
  std::string android;
  std::string launcher_next;
};
constexpr auto RecordFields(const AdminVersions*) {
  using codec::Field;
  using codec::kOmitEmpty;
  // An empty string stands for a version that is missing. With kOmitEmpty on all three keys no
  // blank version is written out, but a reader of the struct can't tell a missing version from an
  // empty one.
  return codec::Fields("versions", Field("client", &AdminVersions::client, kOmitEmpty),
                       Field("android", &AdminVersions::android, kOmitEmpty),
                       Field("launcher_next", &AdminVersions::launcher_next, kOmitEmpty));
}

struct AdminStats {
  int64_t open_appeals = 0;
  int64_t active_bans = 0;
  int64_t client_logs_today = 0;
  int64_t permissions_count = 0;
  int64_t roles_count = 0;
  int64_t diagnostic_bundles = 0;
  // Held by value, so AdminVersions has to be a complete type before this struct.
  AdminVersions versions;
  std::string fetched_at;
};
constexpr auto RecordFields(const AdminStats*) {
  using codec::Field;
  return codec::Fields("admin statistics", Field("open_appeals", &AdminStats::open_appeals),
                       Field("active_bans", &AdminStats::active_bans),
                       Field("client_logs_today", &AdminStats::client_logs_today),
                       Field("permissions_count", &AdminStats::permissions_count),
                       Field("roles_count", &AdminStats::roles_count),
                       Field("diagnostic_bundles", &AdminStats::diagnostic_bundles),
                       Field("versions", &AdminStats::versions),
                       Field("fetched_at", &AdminStats::fetched_at));
}

// A slice of a server log from `from_offset` to `to_offset`. `cursor` names
// the file the offsets count in; `full_reset` says the slice starts the
// file over (it was rotated, or the cursor was stale).
struct ServerLogSnapshot {
  std::string source;
  std::string label;
  // To follow the log, the cursor and to_offset go back into GetServerLogDelta as its cursor and
  // offset. After a slice from 4096 to 6144, the next call asks from 6144 with the same cursor.
  std::string cursor;
  std::string content;
  int64_t size = 0;
  std::string modified_at;
  int64_t from_offset = 0;
  int64_t to_offset = 0;
  // When this is set, content replaces what was collected before; appending it would repeat text
  // or mix two files.
  bool full_reset = false;
};
constexpr auto RecordFields(const ServerLogSnapshot*) {
  using codec::Field;
  return codec::Fields(
      "server log", Field("source", &ServerLogSnapshot::source),
      Field("label", &ServerLogSnapshot::label), Field("cursor", &ServerLogSnapshot::cursor),
      Field("content", &ServerLogSnapshot::content), Field("size", &ServerLogSnapshot::size),
      Field("modified_at", &ServerLogSnapshot::modified_at),
      Field("from_offset", &ServerLogSnapshot::from_offset),
      Field("to_offset", &ServerLogSnapshot::to_offset),
      Field("full_reset", &ServerLogSnapshot::full_reset));
}

// One model of an avatar and where it comes from, with its colour and
// texture swaps and its offset.
struct PlayerAvatarPart {
  int64_t model_id = 0;
  std::string slot;
  std::string source;
  int64_t source_id = 0;
  // The swaps are lists side by side: an entry of the original goes with the entry at the same
  // index of the target. Originals {10, 20} with targets {30, 40} turn 10 into 30 and 20 into 40.
  // Nothing in the struct ties the lengths together, so they must be compared before pairing.
  std::vector<int64_t> recolor_original;
  std::vector<int64_t> recolor_target;
  std::vector<int64_t> retexture_original;
  std::vector<int64_t> retexture_target;
  int64_t translate_x = 0;
  int64_t translate_y = 0;
  int64_t translate_z = 0;
};
constexpr auto RecordFields(const PlayerAvatarPart*) {
  using codec::Field;
  using P = PlayerAvatarPart;
  // The members are in snake case, but this record passes KeyStyle::kCamelCase, so model_id goes
  // by the key modelId. The style matters for names with an underscore; slot and source read the
  // same either way.
  return codec::Fields(
      "avatar part", codec::KeyStyle::kCamelCase, Field("model_id", &P::model_id),
      Field("slot", &P::slot), Field("source", &P::source), Field("source_id", &P::source_id),
      Field("recolor_original", &P::recolor_original), Field("recolor_target", &P::recolor_target),
      Field("retexture_original", &P::retexture_original),
      Field("retexture_target", &P::retexture_target), Field("translate_x", &P::translate_x),
      Field("translate_y", &P::translate_y), Field("translate_z", &P::translate_z));
}

// Used twice in PlayerAvatarResult, as full and as head. The swaps here stand beside those that
// the entries of parts carry, and the appearance recolours have a pair of lists of their own, so
// code that draws the avatar has to consider all of these places.
struct PlayerAvatarModels {
  std::vector<int64_t> model_ids;
  std::vector<PlayerAvatarPart> parts;
  std::vector<int64_t> recolor_original;
  std::vector<int64_t> recolor_target;
  std::vector<int64_t> retexture_original;
  std::vector<int64_t> retexture_target;
  std::vector<int64_t> appearance_recolor_original;
  std::vector<int64_t> appearance_recolor_target;
};
constexpr auto RecordFields(const PlayerAvatarModels*) {
  using codec::Field;
  using M = PlayerAvatarModels;
  return codec::Fields("avatar models", codec::KeyStyle::kCamelCase,
                       Field("model_ids", &M::model_ids), Field("parts", &M::parts),
                       Field("recolor_original", &M::recolor_original),
                       Field("recolor_target", &M::recolor_target),
                       Field("retexture_original", &M::retexture_original),
                       Field("retexture_target", &M::retexture_target),
                       Field("appearance_recolor_original", &M::appearance_recolor_original),
                       Field("appearance_recolor_target", &M::appearance_recolor_target));
}

struct PlayerAvatarResult {
  std::string username;
  int64_t gender = 0;
  PlayerAvatarModels full;
  PlayerAvatarModels head;
};
constexpr auto RecordFields(const PlayerAvatarResult*) {
  using codec::Field;
  // These four keys are single words, so they read the same in snake and camel case and need no
  // key style.
  return codec::Fields("player avatar", Field("username", &PlayerAvatarResult::username),
                       Field("gender", &PlayerAvatarResult::gender),
                       Field("full", &PlayerAvatarResult::full),
                       Field("head", &PlayerAvatarResult::head));
}

}  // namespace morvi
