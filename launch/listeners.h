// Loopback listeners: the game-client bridge and the second-instance
// listener.
#pragma once

#include <memory>

#include "app/core/error.h"
#include "app/core/shell_context.h"

namespace morvi {

Status StartClientBridge(std::shared_ptr<ShellContext> shell);
Status StartInstanceListener(std::shared_ptr<ShellContext> shell);

}  // namespace morvi
