// Placeholder until the seasonal icon lands.
#include "app/season_icon.h"

namespace morvi {

std::function<void()> StartSeasonWatcher(std::shared_ptr<ShellContext>) { return [] {}; }

}  // namespace morvi

namespace morvi {

std::string CurrentSeasonIconPng() { return {}; }

}  // namespace morvi
