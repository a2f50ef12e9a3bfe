/*
 * Enters the play, stop and running checks in the registry by name.
 */
#include "launch/methods.h"

#include "launch/play.h"

namespace morvi {

void RegisterLaunchMethods(MethodRegistry& r) {
  r.Add("PlayGame", &PlayGame);
  r.Add("StopGame", &StopGame);
  r.Add("IsGameRunning", &IsGameRunning);
}

}  // namespace morvi
