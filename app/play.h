// The Play button's methods: the preparation steps one after another, then
// the launch of the game client; stopping it; whether it runs.
#pragma once

#include <functional>
#include <string>

#include "app/core/error.h"

namespace morvi {

class App;

// Whether `java` is the program of a complete installed runtime (its folder
// two levels up holds bin/java and lib/jvm.cfg). The error names the path.
Status CheckInstalledRuntime(const std::string& java);

// Bound.
Status PlayGame(App& app);
Status StopGame(App&);
bool IsGameRunning(App&);

// Tests only: replaces the client step (data folder, archive) of Play; null
// restores it.
void SetPlayClientStepForTest(
    std::function<Status(const std::string& data_dir, const std::string& archive)> step);

}  // namespace morvi
