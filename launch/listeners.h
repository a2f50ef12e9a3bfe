// Loopback listeners: the game-client bridge and the second-instance
// listener.
#pragma once

#include <memory>

#include "app/error.h"
#include "app/shell_context.h"

namespace morvi {

Status StartClientBridge(std::shared_ptr<ShellContext> shell);
Status StartInstanceListener(std::shared_ptr<ShellContext> shell);
// Closes the instance listener (and waits for its worker); nothing when none
// runs.
void StopInstanceListener();

}  // namespace morvi
