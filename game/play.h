// The Play button's methods: the preparation steps one after another, then
// the launch of the game client; stopping it; whether it runs.
#pragma once

#include <string>

#include "app/error.h"

namespace morvi {

class App;

// Whether `java` is the launcher's own installed runtime: an executable
// regular file (links followed) inside a runtime folder that also holds
// the runtime's "release" file and its "lib" folder, as an unpacked runtime
// does. The error names what is missing.
Status CheckInstalledRuntime(const std::string& java);

// Bound.
Status PlayGame(App& app);
Status StopGame(App&);
bool IsGameRunning(App&);

}  // namespace morvi
