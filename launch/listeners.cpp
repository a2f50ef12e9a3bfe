// Placeholder until the listeners land.
#include "launch/listeners.h"

namespace morvi {

Status StartClientBridge(std::shared_ptr<ShellContext>) { return {}; }
Status StartInstanceListener(std::shared_ptr<ShellContext>) { return {}; }

}  // namespace morvi
