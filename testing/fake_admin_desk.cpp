/*
 * Simulates an admin service in memory: online players, bans, message of the day, maintenance
 * switch and two growing server logs. Install registers handlers that check the caller's
 * permissions through authorize_ before they touch any state. The handlers and the inspection
 * methods share that state under mu_, and methods ending in Locked expect the caller to hold it.
 * Time drives part of the answers: player positions and new log lines are worked out from the
 * seconds since start_ when a read arrives, so no background thread is needed.
 */
#include "testing/fake_admin_desk.h"

#include <algorithm>
#include <ctime>
#include <sstream>

#include "admin/endpoints.h"
#include "backend/endpoints.h"
#include "testing/desk_text.h"

namespace morvi::testing {
namespace {

using nlohmann::json;
namespace ep = morvi::endpoints;

// Largest slice in bytes; a larger limit is refused with 400, not cut down to fit.
constexpr int64_t kMaxSlice = 131072;
// 365 days of 24 hours, the longest timed ban; a length of 0 stands for a permanent one.
constexpr int64_t kMaxBanHours = 8760;
// A log past this size starts over under a new cursor.
constexpr size_t kRotateAt = 4 << 20;
// Lines one read adds at most, however long the desk was left alone.
constexpr int64_t kMaxLinesPerRead = 200;
// An hour and a day already up when the desk starts.
constexpr int64_t kUptimeAtStart = 90000;

// Holding any one of these opens the three plain reads: state, players and stats.
const char* const kReadPermissions[] = {"view-admin", "game.admin-panel", "game.command.kick",
                                        "game.moderation.punish", "game.live-sync"};

Reply Refuse(int status, const std::string& error) { return JsonReply({{"error", error}}, status); }

bool Holds(const std::vector<std::string>& held, const std::string& name) {
  return std::find(held.begin(), held.end(), name) != held.end();
}

// The query's keys and values; nothing when a part is malformed, escaped or
// comes twice (the launcher sends only plain decimal numbers and cursors).
std::optional<std::map<std::string, std::string>> PlainQuery(const std::string& query) {
  // An empty query gives an empty map, so callers fall back to their defaults; nullopt is kept for
  // a bad query. Only the first '=' splits a part, so "a=b=c" gives key "a" and value "b=c".
  std::map<std::string, std::string> out;
  std::stringstream in(query);
  std::string part;
  while (std::getline(in, part, '&')) {
    auto eq = part.find('=');
    if (eq == std::string::npos || eq == 0 || part.find('%') != std::string::npos)
      return std::nullopt;
    // emplace leaves an existing key alone and reports false, which is how a repeated key is
    // caught.
    if (!out.emplace(part.substr(0, eq), part.substr(eq + 1)).second) return std::nullopt;
  }
  return out;
}

std::optional<int64_t> Decimal(const std::string& text) {
  // 18 digits at most reach 999999999999999999, which fits in int64_t, so the loop below cannot
  // overflow. A sign is not a digit, so every result is zero or more.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

// Fills in the starting players and creates both logs. No other method adds a log, so these two
// names are the only sources that can be read. AppendLocked runs here without mu_ because no other
// thread can reach the object during construction.
FakeAdminDesk::FakeAdminDesk(Authorize authorize, Hooks hooks)
    : authorize_(std::move(authorize)), hooks_(std::move(hooks)) {
  players_ = {{"Zezima", 3222, 3218, 0, 126, "player"},
              {"Mod Ash", 3165, 3487, 1, 98, "moderator"},
              {"Lumby Larry", 3200, 3200, 0, 3, "player"},
              {"Admin Ava", 2964, 3378, 2, 110, "server-admin"}};
  logs_["game"].label = "Game server";
  logs_["login"].label = "Login server";
  for (auto& [source, log] : logs_) {
    AppendLocked(log, "[" + source + "] started");
  }
}

// Adapts the backend's On to the Route callback, so both overloads register the same handlers.
// Those handlers capture this, so the desk must outlive whatever holds them.
void FakeAdminDesk::Install(FakeBackend& backend) {
  Install(
      [&backend](const std::string& method, const std::string& path, FakeBackend::Handler handler) {
        backend.On(method, path, std::move(handler));
      });
}

void FakeAdminDesk::Install(const Route& route) {
  // Wraps a handler that takes no request: 401 without a valid caller, 403 when none of
  // kReadPermissions is held.
  auto reading = [this](Reply (FakeAdminDesk::*method)()) {
    return [this, method](const RecordedRequest& r) {
      auto held = authorize_(r);
      if (!held) return Refuse(401, "unauthorized");
      if (std::none_of(std::begin(kReadPermissions), std::end(kReadPermissions),
                       [&](const char* p) { return Holds(*held, p); }))
        return Refuse(403, "forbidden");
      return (this->*method)();
    };
  };
  // Wraps a handler that needs every listed permission, unlike the wrapper above, where one is
  // enough. The checks run in the order 401, 403, 400, so a caller without the permission learns
  // nothing about its body.
  auto gated = [this](std::vector<std::string> needed,
                      Reply (FakeAdminDesk::*method)(const RecordedRequest&)) {
    return [this, needed, method](const RecordedRequest& r) {
      auto held = authorize_(r);
      if (!held) return Refuse(401, "unauthorized");
      for (const auto& p : needed)
        if (!Holds(*held, p)) return Refuse(403, "missing permission " + p);
      // The POST handlers look up and index body fields without testing the type first, so they
      // rely on getting an object from here.
      if (r.method == "POST" && !r.Json().is_object())
        return Refuse(400, "the body must be a JSON object");
      return (this->*method)(r);
    };
  };
  route("GET", ep::kAdminServerState.path, reading(&FakeAdminDesk::State));
  route("GET", ep::kAdminLivePlayers.path, reading(&FakeAdminDesk::Players));
  route("GET", ep::kAdminStats.path, reading(&FakeAdminDesk::Stats));
  route("POST", ep::kAdminKick.path, gated({"game.command.kick"}, &FakeAdminDesk::Kick));
  route("POST", ep::kAdminMaintenance.path,
        gated({"game.live-sync"}, &FakeAdminDesk::SetMaintenance));
  route("POST", ep::kAdminMotd.path, gated({"game.live-sync"}, &FakeAdminDesk::SetMotd));
  route("GET", ep::kAdminPlayerAvatar.path, gated({"view-admin"}, &FakeAdminDesk::Avatar));
  // Logs have a permission of their own; "view-admin" alone does not open them.
  route("GET", ep::kAdminServerLog.path, gated({"view server logs"}, &FakeAdminDesk::LogSlice));
  // What a ban needs depends on its length: permanent ones need two
  // other permissions.
  route("POST", ep::kAdminBan.path, [this](const RecordedRequest& r) {
    // The permission depends on the body, so this route cannot use gated: the body is checked
    // first, and a ban without a whole number of hours gets 400 whatever the caller holds.
    auto held = authorize_(r);
    if (!held) return Refuse(401, "unauthorized");
    json body = r.Json();
    if (!body.is_object() || !body.contains("hours") || !body["hours"].is_number_integer())
      return Refuse(400, "a ban needs its length in hours");
    int64_t hours = body["hours"].get<int64_t>();
    // With hours 0 the caller needs both panel permissions; with 24 it needs the punish one. A
    // negative length takes the second branch and is then refused in BanPlayer.
    if (hours == 0 ? !(Holds(*held, "game.admin-panel") && Holds(*held, "view-admin"))
                   : !Holds(*held, "game.moderation.punish"))
      return Refuse(403, "forbidden");
    return BanPlayer(r);
  });
}

// Whole seconds on the steady clock, so a change of the system time neither repeats nor skips log
// ticks.
int64_t FakeAdminDesk::SecondsUp() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
      .count();
}

void FakeAdminDesk::AppendLocked(Log& log, const std::string& line) {
  // The extra 1 is the newline. Rotation happens before the append, so the new line is the first
  // one of the new generation and is never lost.
  if (log.content.size() + line.size() + 1 > kRotateAt) {
    log.content.clear();
    ++log.generation;
  }
  log.content += line + "\n";
  log.modified_at = UtcNow();
}

// Catches both logs up to the present, one line for each second since the last read. With ticks at
// 10 and now at 13 it writes 11, 12 and 13; with now at 500 it starts at 301, and the seconds from
// 11 to 300 are never written.
void FakeAdminDesk::AdvanceLocked() {
  int64_t now = SecondsUp();
  for (auto& [source, log] : logs_) {
    int64_t from = std::max(log.ticks, now - kMaxLinesPerRead);
    for (int64_t t = from + 1; t <= now; ++t) {
      AppendLocked(log, source == "game" ? "[game] tick " + std::to_string(t) + ": " +
                                               std::to_string(players_.size()) + " online"
                                         : "[login] tick " + std::to_string(t) + ": sessions ok");
    }
    log.ticks = std::max(log.ticks, now);
  }
}

Reply FakeAdminDesk::State() {
  std::lock_guard lock(mu_);
  return JsonReply({{"game_server_up", game_up_},
                    {"cache_cdn_up", true},
                    {"online_players", game_up_ ? players_.size() : 0},
                    {"game_uptime_s", game_up_ ? kUptimeAtStart + SecondsUp() : 0},
                    {"fetched_at", UtcNow()}});
}

Reply FakeAdminDesk::Players() {
  std::lock_guard lock(mu_);
  // An explicit array, so that an empty list is sent as [] and not as null.
  json list = json::array();
  if (!game_up_) return JsonReply({{"players", list}});
  // Everyone walks a step east a second and back every ten.
  int64_t step = SecondsUp() % 10;
  // The step is added only to the reply and the stored position stays put: at second 13 a player
  // stored at x 3222 is reported at 3225, and at second 20 at 3222 again.
  for (const auto& p : players_) {
    list.push_back({{"username", p.username},
                    {"x", p.x + step},
                    {"y", p.y},
                    {"height", p.height},
                    {"combat_level", p.combat_level},
                    {"rank", p.rank},
                    {"authority_version", "1"}});
  }
  return JsonReply({{"players", list}});
}

Reply FakeAdminDesk::Stats() {
  std::lock_guard lock(mu_);
  // Only the ban count and the fetch time change between calls. The count is of ban entries, so
  // banning one name twice counts as two.
  return JsonReply({{"open_appeals", 1},
                    {"active_bans", bans_.size()},
                    {"client_logs_today", 12},
                    {"permissions_count", 42},
                    {"roles_count", 7},
                    {"diagnostic_bundles", 1},
                    {"versions", {{"client", "1.0.4"}, {"android", "1.0.2"}}},
                    {"fetched_at", UtcNow()}});
}

Reply FakeAdminDesk::Kick(const RecordedRequest& r) {
  json body = r.Json();
  if (!body.contains("username") || !body["username"].is_string())
    return Refuse(400, "a kick names the player");
  std::string name = body["username"];
  std::lock_guard lock(mu_);
  // Names match exactly, case included. A kicked player leaves players_, so a second kick of the
  // same name gets 404 and is not recorded again.
  auto it = std::find_if(players_.begin(), players_.end(),
                         [&](const Player& p) { return p.username == name; });
  if (it == players_.end()) return Refuse(404, "player not online");
  players_.erase(it);
  kicked_.push_back(name);
  return JsonReply({{"ok", true}});
}

Reply FakeAdminDesk::BanPlayer(const RecordedRequest& r) {
  json body = r.Json();
  if (!body.contains("username") || !body["username"].is_string() || body["username"] == "" ||
      !body.contains("reason") || !body["reason"].is_string())
    return Refuse(400, "a ban names the player and its reason");
  // The -1 default falls outside the range, so a missing length would be refused and not read as
  // permanent. 0 and 8760 pass, 8761 does not.
  int64_t hours = body.value("hours", int64_t{-1});
  if (hours < 0 || hours > kMaxBanHours) return Refuse(400, "ban length out of range");
  std::lock_guard lock(mu_);
  std::string name = body["username"];
  // The player need not be online: the ban is recorded either way, and the erase below does
  // nothing if the name is not listed.
  bans_.push_back({name, body["reason"], hours});
  std::erase_if(players_, [&](const Player& p) { return p.username == name; });
  return JsonReply({{"ok", true}});
}

Reply FakeAdminDesk::SetMaintenance(const RecordedRequest& r) {
  json body = r.Json();
  if (!body.contains("enabled") || !body["enabled"].is_boolean() || !body.contains("message") ||
      !body["message"].is_string())
    return Refuse(400, "maintenance needs \"enabled\" and \"message\"");
  bool on = body["enabled"];
  // Switching maintenance off drops the text, though the request must still carry a "message"
  // string: both the stored message and the hook get an empty one.
  std::string message = on ? body["message"].get<std::string>() : "";
  {
    std::lock_guard lock(mu_);
    maintenance_ = on;
    maintenance_message_ = message;
  }
  // Called after the block above has released mu_, so a hook may call back into the desk, for
  // example Maintenance(), without blocking on a lock its own thread holds.
  if (hooks_.maintenance) hooks_.maintenance(on, message);
  return JsonReply({{"ok", true}});
}

Reply FakeAdminDesk::SetMotd(const RecordedRequest& r) {
  json body = r.Json();
  if (!body.contains("message") || !body["message"].is_string() || body["message"] == "")
    return Refuse(400, "a message of the day needs its text");
  std::string message = body["message"];
  {
    std::lock_guard lock(mu_);
    motd_ = message;
  }
  // Runs outside the lock for the same reason as the maintenance hook.
  if (hooks_.motd) hooks_.motd(message);
  return JsonReply({{"ok", true}});
}

Reply FakeAdminDesk::Avatar(const RecordedRequest& r) {
  auto query = PlainQuery(r.query);
  if (!query) return Refuse(400, "bad query");
  std::string mode = query->count("mode") ? query->at("mode") : "full";
  if (mode != "full" && mode != "head" && mode != "both") return Refuse(400, "bad mode");
  std::string name = r.Param("username");
  std::lock_guard lock(mu_);
  // Looks in the online list, so a kicked or banned player has no avatar any more.
  auto it = std::find_if(players_.begin(), players_.end(),
                         [&](const Player& p) { return p.username == name; });
  if (it == players_.end()) return Refuse(404, "no such player");
  // Builds one model set with consecutive ids from base: models(200, 3) gives 200, 201 and 202,
  // the first in the head slot and the others in the body slot.
  auto models = [](int64_t base, int parts) {
    json ids = json::array();
    json list = json::array();
    for (int i = 0; i < parts; ++i) {
      ids.push_back(base + i);
      list.push_back({{"modelId", base + i},
                      {"slot", i == 0 ? "head" : "body"},
                      {"source", "kit"},
                      {"sourceId", i},
                      {"recolorOriginal", json::array()},
                      {"recolorTarget", json::array()},
                      {"retextureOriginal", json::array()},
                      {"retextureTarget", json::array()},
                      {"translateX", 0},
                      {"translateY", 0},
                      {"translateZ", 0}});
    }
    return json{{"modelIds", ids},
                {"parts", list},
                {"recolorOriginal", {6798}},
                {"recolorTarget", {base}},
                {"retextureOriginal", json::array()},
                {"retextureTarget", json::array()},
                {"appearanceRecolorOriginal", json::array()},
                {"appearanceRecolorTarget", json::array()}};
  };
  json out{{"username", it->username}, {"gender", 0}};
  // "both" passes this test and the next, so its reply carries the two sets; "full" and "head"
  // each pass just one.
  if (mode != "head") out["full"] = models(200, 3);
  if (mode != "full") out["head"] = models(300, 1);
  return JsonReply(out);
}

// Serves a log piece by piece. A reader sends back the cursor and to_offset of its last reply to
// get what was added since; full_reset tells it to discard what it has and start from this
// content.
Reply FakeAdminDesk::LogSlice(const RecordedRequest& r) {
  std::string source = r.Param("source");
  auto query = PlainQuery(r.query);
  if (!query) return Refuse(400, "bad query");
  auto offset = Decimal(query->count("offset") ? query->at("offset") : "0");
  auto limit = Decimal(query->count("limit") ? query->at("limit") : "65536");
  if (!offset || !limit || *limit < 1 || *limit > kMaxSlice) return Refuse(400, "bad range");
  std::lock_guard lock(mu_);
  auto it = logs_.find(source);
  if (it == logs_.end()) return Refuse(404, "no such log");
  // Must come before the cursor and size are taken: catching up can lengthen the log or rotate it,
  // which changes both.
  AdvanceLocked();
  Log& log = it->second;
  std::string cursor = source + "-" + std::to_string(log.generation);
  int64_t size = static_cast<int64_t>(log.content.size());
  bool reset = false;
  int64_t from = *offset;
  // A cursor from an earlier generation, or an offset past the end, restarts at 0. An offset equal
  // to size is a reader that is up to date: it gets empty content and no reset. Without a cursor
  // only the offset is checked.
  if ((query->count("cursor") && query->at("cursor") != cursor) || from > size) {
    reset = true;
    from = 0;
  }
  // With size 100, offset 40 and limit 50 this is 90; with offset 80 it stops at 100. As from
  // never exceeds size, the substr below stays in range.
  int64_t to = std::min(size, from + *limit);
  return JsonReply({{"source", source},
                    {"label", log.label},
                    {"cursor", cursor},
                    {"content", log.content.substr(from, to - from)},
                    {"size", size},
                    {"modified_at", log.modified_at},
                    {"from_offset", from},
                    {"to_offset", to},
                    {"full_reset", reset}});
}

void FakeAdminDesk::AppendLog(const std::string& source, const std::string& line) {
  std::lock_guard lock(mu_);
  auto it = logs_.find(source);
  // An unknown source is ignored. A known one takes the same path as the tick lines, so a long log
  // can rotate here too.
  if (it != logs_.end()) AppendLocked(it->second, line);
}

void FakeAdminDesk::RotateLog(const std::string& source) {
  std::lock_guard lock(mu_);
  auto it = logs_.find(source);
  if (it == logs_.end()) return;
  it->second.content.clear();
  // The new generation makes every cursor handed out earlier stale, so a reader that sends one
  // gets a full reset. The tick count is kept, so old ticks are not written again.
  ++it->second.generation;
}

void FakeAdminDesk::SetGameServerUp(bool up) {
  std::lock_guard lock(mu_);
  // Only the flag changes. The players stay stored while the server is down, so bringing it up
  // shows the same ones again.
  game_up_ = up;
}

std::vector<std::string> FakeAdminDesk::PlayerNames() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  // Reads the stored list whatever the server flag says, whereas the Players reply is empty while
  // the server is down.
  for (const auto& p : players_) out.push_back(p.username);
  return out;
}

std::vector<FakeAdminDesk::Ban> FakeAdminDesk::Bans() const {
  std::lock_guard lock(mu_);
  // Returned by value: the copy is made under the lock, so the caller can go through it while
  // requests add more bans.
  return bans_;
}

std::vector<std::string> FakeAdminDesk::Kicked() const {
  std::lock_guard lock(mu_);
  return kicked_;
}

bool FakeAdminDesk::Maintenance() const {
  std::lock_guard lock(mu_);
  return maintenance_;
}

std::string FakeAdminDesk::Motd() const {
  std::lock_guard lock(mu_);
  return motd_;
}

}  // namespace morvi::testing
