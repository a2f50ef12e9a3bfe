// The second-instance listener: a loopback port, written to a file in the
// launcher folder, on which a later start of the launcher (or a local tool)
// sends one line: "wake" or a launcher link.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/shell_context.h"
#include "net/loopback.h"

namespace morvi {

// A request line with its "\n" is at most this long.
inline constexpr size_t kInstanceLineMaxBytes = 4096;
// How long a connection may take to send its line.
inline constexpr std::chrono::milliseconds kInstanceReadTimeout{2000};
// How long the woken window stays always on top.
inline constexpr std::chrono::milliseconds kAlwaysOnTopHold{400};

// How a launcher link begins (compared without regard to case).
inline constexpr std::string_view kDeepLinkPrefix = "morvi:";

// Where the listener hands a launcher link it received, as program
// arguments would carry it. Set at start-up, before the listener starts; a
// link that arrives while none is set is dropped.
using LinkSink = std::function<void(const std::vector<std::string>& args)>;
void SetInstanceLinkSink(LinkSink sink);

// <launcher folder>/instance.port, holding the port as "%d\n".
std::string InstancePortFilePath();

struct InstanceListenerOptions {
  // How long a connection may take to send its line, from its accept.
  std::chrono::milliseconds read_timeout = kInstanceReadTimeout;
  PeerUidLookup peer_uid = &LoopbackPeerUid;
};

// Starts the listener (replacing a running one) and writes its port file.
Status StartInstanceListener(std::shared_ptr<ShellContext> shell, InstanceListenerOptions options);

// Serves one connection of the listener. Connections from another user's
// process, or whose owner cannot be looked up, are dropped unread. The
// window's always-on-top hold runs on a worker of `server` (null: on the
// calling thread).
void HandleInstanceConnection(std::shared_ptr<ShellContext> shell, const AcceptedConnection& conn,
                              LoopbackServer* server, const InstanceListenerOptions& options);

}  // namespace morvi
