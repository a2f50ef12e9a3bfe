// The seasonal application icon.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/shell_context.h"

namespace morvi {

// Starts the watcher that keeps the window icon on the current season;
// returns the function that stops it.
std::function<void()> StartSeasonWatcher(std::shared_ptr<ShellContext> shell);

}  // namespace morvi

namespace morvi {

// The PNG bytes of the current season's application icon, from the
// embedded interface.
std::string CurrentSeasonIconPng();

}  // namespace morvi
