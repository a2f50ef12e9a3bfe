// Getting the game ready after sign-in: five workers at once (stale
// downloads, the launcher status, the Java runtime, the client archive once
// the status has arrived, and the cache folder), each reporting on its own
// "loader:progress" row. Play runs the same steps one after another (see
// play.h); both report with the row titles below.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "app/core/shell_context.h"
#include "game/launcher_status.h"

namespace morvi {

// Row titles of the preparation's events.
inline constexpr const char* kCleanupStepTitle = "Cleanup";
inline constexpr const char* kLauncherStepTitle = "Launcher update";
inline constexpr const char* kJreStepTitle = "Java runtime";
inline constexpr const char* kClientStepTitle = "Game client";

// The client version to show once the client step has succeeded: the
// version of the client installed in `data_dir` (an offer may have been
// refused and the installed client kept), else a fixed text.
std::string ShownClientVersion(const std::string& data_dir);

// Runs the five workers, emitting through the shell that `shell` gives at
// each event, and returns once all have ended. Never fails: every failure
// ends its row with the error (and, for the runtime, client and cache, one
// launcher-log line). Calls may overlap; the steps serialise themselves.
// The bound RunPostLoginFlow calls it.
// A stop request (`stop`, the call's) ends the downloads under way; their
// rows end with the error.
void PrepareAfterSignIn(const std::function<std::shared_ptr<ShellContext>()>& shell,
                        std::stop_token stop = {});

class CallContext;
// Bound. Prepares the game after sign-in; see PrepareAfterSignIn.
void RunPostLoginFlow(CallContext& call);

}  // namespace morvi
