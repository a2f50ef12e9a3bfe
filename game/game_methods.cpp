/*
 * Adds the launcher's status, news and update functions to a method registry under their own
 * names.
 */
#include "app/core/bound.h"
#include "game/launcher_status.h"
#include "game/launcher_update.h"

namespace morvi {

void RegisterGameMethods(MethodRegistry& r) {
  r.Add("GetLauncherStatus", &GetLauncherStatus);
  r.Add("GetNews", &GetNews);
  r.Add("CheckForUpdate", &CheckForUpdate);
  r.Add("PerformSelfUpdate", &PerformSelfUpdate);
}

}  // namespace morvi
