// The game server's administration desk, for the fake backend: a live
// server whose uptime runs and whose players walk on the desk's clock, staff
// statistics, and the actions that change what the next read shows (a
// kicked or banned player leaves the list, a ban is recorded and counted,
// maintenance and the message of the day reach the launcher status through
// the desk's hooks), avatars of the players, and two server logs (game and
// login) that grow by a line a second and answer slices by offset within a
// cursor. It refuses what the service refuses: no session (401), a missing
// permission (403), an unknown player or log (404), a malformed body or
// query, a ban length outside 0..8760 hours (400).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake_backend.h"

namespace morvi::testing {

class FakeAdminDesk {
 public:
  // The permissions of the account the request belongs to, or nothing when
  // it carries no valid session.
  using Authorize = std::function<std::optional<std::vector<std::string>>(const RecordedRequest&)>;
  // Told of every change of maintenance (on, message) and of the message of
  // the day, so that the launcher status shows it.
  struct Hooks {
    std::function<void(bool, const std::string&)> maintenance;
    std::function<void(const std::string&)> motd;
  };
  FakeAdminDesk(Authorize authorize, Hooks hooks = {});

  // Serves the administration endpoints; the desk must outlive the
  // backend's last request.
  void Install(FakeBackend& backend);
  using Route = std::function<void(const std::string&, const std::string&, FakeBackend::Handler)>;
  void Install(const Route& route);

  // Appends a line to the log "game" or "login"; starts it over under a new
  // cursor (as a rotation does).
  void AppendLog(const std::string& source, const std::string& line);
  void RotateLog(const std::string& source);
  void SetGameServerUp(bool up);

  struct Ban {
    std::string username;
    std::string reason;
    int64_t hours = 0;
  };
  std::vector<std::string> PlayerNames() const;
  std::vector<Ban> Bans() const;
  std::vector<std::string> Kicked() const;
  bool Maintenance() const;
  std::string Motd() const;

 private:
  struct Player {
    std::string username;
    int64_t x = 0;
    int64_t y = 0;
    int64_t height = 0;
    int64_t combat_level = 0;
    std::string rank;
  };
  struct Log {
    std::string label;
    std::string content;
    int64_t generation = 1;
    int64_t ticks = 0;
    std::string modified_at;
  };

  Reply State();
  Reply Players();
  Reply Stats();
  Reply Kick(const RecordedRequest& r);
  Reply BanPlayer(const RecordedRequest& r);
  Reply SetMaintenance(const RecordedRequest& r);
  Reply SetMotd(const RecordedRequest& r);
  Reply Avatar(const RecordedRequest& r);
  Reply LogSlice(const RecordedRequest& r);

  // Brings the clock's effects up to now: the logs' lines of the seconds
  // passed since the last read. Under the lock.
  void AdvanceLocked();
  void AppendLocked(Log& log, const std::string& line);
  int64_t SecondsUp() const;

  Authorize authorize_;
  Hooks hooks_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  mutable std::mutex mu_;
  bool game_up_ = true;
  std::vector<Player> players_;
  std::vector<Ban> bans_;
  std::vector<std::string> kicked_;
  bool maintenance_ = false;
  std::string maintenance_message_;
  std::string motd_;
  std::map<std::string, Log> logs_;
};

}  // namespace morvi::testing
