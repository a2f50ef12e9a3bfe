// The Play button's methods: the preparation steps one after another (the
// runtime only when it is not complete, the client with the launcher
// status when there is one, the cache folder), each reporting on its
// "loader:progress" row, then the launch of the game client; stopping it;
// whether it runs. The first failure is returned.
#pragma once

#include <functional>
#include <string>

#include "app/core/error.h"

namespace morvi {

class CallContext;

// How Play prepares the client: the launcher's way unless a test installs
// another (Scoped<PlayOptions>).
struct PlayOptions {
  // The client archive step, given the launcher folder and the archive;
  // null: the launcher's, which keeps, repairs or updates the client set.
  std::function<Status(const std::string& data_dir, const std::string& archive)> client_step;
};

// Bound.
Status PlayGame(CallContext& call);
Status StopGame(CallContext&);
bool IsGameRunning(CallContext&);

}  // namespace morvi
