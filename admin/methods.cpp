#include "admin/methods.h"

#include "admin/areas.h"
#include "admin/server.h"
#include "app/core/bound.h"

namespace morvi {

// Every method sends to the backend and needs a session: without one it
// fails before anything is sent. The actions on the server pass the gate
// first. The areas (placements, drop tables, stores, ...) are files of
// their own that register their methods, found at build time
// (admin/areas.h).
void RegisterAdminMethods(MethodRegistry& r) {
  r.Add("GetServerState", &GetServerState, {}, Needs::kSession);
  r.Add("GetLivePlayers", &GetLivePlayers, {}, Needs::kSession);
  r.Add("GetAdminStats", &GetAdminStats, {}, Needs::kSession);
  r.Add("KickPlayer", &KickPlayer, {"username"}, Needs::kSession);
  r.Add("BanPlayer", &BanPlayer, {"username", "reason", "hours"}, Needs::kSession);
  r.Add("SetMaintenance", &SetMaintenance, {"enabled", "message"}, Needs::kSession);
  r.Add("BroadcastMOTD", &BroadcastMOTD, {"message"}, Needs::kSession);
  r.Add("GetPlayerAvatar", &GetPlayerAvatar, {"username", "mode"}, Needs::kSession);
  r.Add("GetServerLogDelta", &GetServerLogDelta, {"source", "cursor", "offset", "limit"},
        Needs::kSession);
  RegisterAdminAreas(r);
}

}  // namespace morvi
