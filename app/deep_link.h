// Launcher deep links ("morvi:" links carrying a sign-in token).
#pragma once

#include <string>
#include <vector>

namespace morvi {

// Looks through `args` for a launcher link and keeps its token as the
// pending deep link for ConsumeDeepLink.
void ParseDeepLink(const std::vector<std::string>& args);

}  // namespace morvi
