// Placeholder until deep links land.
#include "app/deep_link.h"

namespace morvi {

void ParseDeepLink(const std::vector<std::string>&) {}

}  // namespace morvi
