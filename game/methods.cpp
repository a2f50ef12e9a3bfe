/*
 * Enters functions in the registry under the strings callers use. Each string equals its
 * function's name today, but a changed string breaks callers where a renamed function does not.
 */
#include "game/methods.h"

#include "game/launcher_status.h"
#include "game/launcher_update.h"
#include "game/preparation.h"
#include "game/purge.h"

namespace morvi {

void RegisterGameMethods(MethodRegistry& r) {
  r.Add("GetLauncherStatus", &GetLauncherStatus);
  r.Add("GetNews", &GetNews);
  r.Add("CheckForUpdate", &CheckForUpdate);
  r.Add("PerformSelfUpdate", &PerformSelfUpdate);
  r.Add("PurgeClientCache", &PurgeClientCache);
  r.Add("PurgeClientJar", &PurgeClientJar);
  r.Add("RunPostLoginFlow", &RunPostLoginFlow);
}

}  // namespace morvi
