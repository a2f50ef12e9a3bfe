// Loopback listeners: the game-client bridge and the second-instance
// listener.
#pragma once

#include <memory>

#include "app/core/error.h"
#include "app/core/shell_context.h"

namespace morvi {

Status StartClientBridge(std::shared_ptr<ShellContext> shell);
// Closes the bridge, ends its connections and joins its workers; the
// bridge is not started again in this process.
void StopClientBridge();
Status StartInstanceListener(std::shared_ptr<ShellContext> shell);
// Closes the instance listener and joins its workers; a later start opens
// a new one.
void StopInstanceListener();

}  // namespace morvi
