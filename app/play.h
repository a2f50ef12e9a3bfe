// The preparation after sign-in (game/preparation.h) and the Play button's
// methods: the preparation steps one after another (the
// runtime only when it is not complete, the client with the launcher
// status when there is one, the cache folder), each reporting on its
// "loader:progress" row, then the launch of the game client; stopping it;
// whether it runs. The first failure is returned.
#pragma once

#include <functional>
#include <string>

#include "app/core/error.h"

namespace morvi {

class App;

// Bound. Prepares the game after sign-in; see PrepareAfterSignIn.
void RunPostLoginFlow(App& app);
// Bound.
Status PlayGame(App& app);
Status StopGame(App&);
bool IsGameRunning(App&);

}  // namespace morvi
