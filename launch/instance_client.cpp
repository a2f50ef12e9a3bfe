// Placeholder until the instance listener lands.
#include "launch/instance_client.h"

namespace morvi {

bool HandOffToRunningInstance(const std::vector<std::string>&) { return false; }

}  // namespace morvi
