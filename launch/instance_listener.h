// The second-instance listener: a loopback port, written to a file in the
// launcher folder, on which a later start of the launcher (or a local tool)
// sends one line: "wake" or a launcher link.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell_context.h"
#include "launch/loopback.h"

namespace morvi {

// A request line with its "\n" is at most this long.
inline constexpr size_t kInstanceLineMaxBytes = 4096;
// How long a connection may take to send its line.
inline constexpr std::chrono::milliseconds kInstanceReadTimeout{2000};
// How long the woken window stays always on top.
inline constexpr std::chrono::milliseconds kAlwaysOnTopHold{400};

// <launcher folder>/instance.port, holding the port as "%d\n".
std::string InstancePortFilePath();

// Serves one connection of the listener and closes it; its read deadline
// runs from the connection's accept. Connections from another user's
// process, or whose owner cannot be looked up, are dropped unread.
void HandleInstanceConnection(std::shared_ptr<ShellContext> shell, AcceptedConnection conn);

// Tests only: a shorter read time-out; a stand-in for ParseDeepLink (null
// restores it); stopping the running listener.
void SetInstanceReadTimeoutForTest(std::chrono::milliseconds timeout);
void SetDeepLinkHandlerForTest(std::function<void(const std::vector<std::string>&)> handler);
void StopInstanceListenerForTest();

}  // namespace morvi
