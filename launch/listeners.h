// Loopback listeners: the game-client bridge and the second-instance
// listener.
#pragma once

#include <memory>

#include "app/core/error.h"
#include "app/core/shell_context.h"

namespace morvi {

// Starts the current bridge (Current<ClientBridge>, launch/bridge.h).
Status StartClientBridge(std::shared_ptr<ShellContext> shell);
Status StartInstanceListener(std::shared_ptr<ShellContext> shell);
// Closes the instance listener and joins its workers; a later start opens
// a new one.
void StopInstanceListener();

}  // namespace morvi
