#include "launch/instance_listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/core/events.h"
#include "app/core/file_util.h"
#include "app/core/launcher_log.h"
#include "app/core/paths.h"
#include "app/core/text_util.h"
#include "launch/listeners.h"

namespace morvi {

namespace {

std::mutex g_sink_mu;
// Never destroyed: connection workers may still read it while the process
// exits.
LinkSink& Sink() {
  static auto* s = new LinkSink;
  return *s;
}

void HandDeepLink(const std::string& line) {
  LinkSink sink;
  {
    std::lock_guard lock(g_sink_mu);
    sink = Sink();
  }
  if (sink) {
    sink({line});
  } else {
    AppendLauncherLog("instance listener: a launcher link arrived before start-up; dropped");
  }
}

struct ListenerState {
  std::mutex mu;
  std::unique_ptr<LoopbackServer> server;
  // Refusals of the running listener; a restart begins a new one.
  std::shared_ptr<BurstLog> refusals = std::make_shared<BurstLog>();
};
ListenerState& State() {
  static auto* s = new ListenerState;
  return *s;
}

// Replaces the port file whole: a second start never reads half a number.
Status WritePortFile(int port) {
  const std::string path = InstancePortFilePath();
  if (auto dirs = MakeDirs(ParentPath(path)); !dirs) return dirs;
  if (auto st = ReplaceFile(path, std::to_string(port) + "\n", 0600); !st)
    return Fail("could not replace " + path, st.error());
  return {};
}

// The hold ends on a worker of the connection's server; a stop ends it early
// and still lets the window go.
void BringWindowForward(const std::shared_ptr<ShellContext>& shell, LoopbackServer* server) {
  shell->ShowWindow();
  shell->UnminimiseWindow();
  shell->SetAlwaysOnTop(true);
  auto release = [shell](std::stop_token stop) {
    Worker::SleepFor(stop, kAlwaysOnTopHold);
    shell->SetAlwaysOnTop(false);
  };
  if (!server || !server->Spawn("always-on-top hold", release)) {
    std::this_thread::sleep_for(kAlwaysOnTopHold);  // no worker: hold here instead
    shell->SetAlwaysOnTop(false);
  }
}

std::shared_ptr<BurstLog> Refusals() {
  auto& state = State();
  std::lock_guard lock(state.mu);
  return state.refusals;
}

}  // namespace

std::string InstancePortFilePath() { return JoinPath(LauncherDataDir(), kInstancePortFileName); }

void HandleInstanceConnection(std::shared_ptr<ShellContext> shell,
                              const AcceptedConnection& accepted, LoopbackServer* server,
                              const InstanceListenerOptions& options) {
  const int conn = accepted.fd;
  const auto refusals = Refusals();
  auto owner = options.peer_uid(conn);
  if (!owner) {
    refusals->Note("instance listener: dropped " + PeerAddress(conn) + ": " + owner.error().Text());
    return;
  }
  if (*owner != ::geteuid()) {
    refusals->Note("instance listener: dropped " + PeerAddress(conn) + " of another user (uid " +
                   std::to_string(*owner) + ")");
    return;
  }

  LineReader reader(conn);
  auto deadline = accepted.accepted + options.read_timeout;
  auto read = reader.Next(kInstanceLineMaxBytes, deadline);
  if (!read) {
    refusals->Note("instance listener: read failed: " + read.error().Text());
    return;
  }
  const std::string line(TrimSpace(*read));
  const std::string lower = AsciiLower(line);

  if (lower.starts_with(kDeepLinkPrefix)) {
    HandDeepLink(line);
    AppendLauncherLog("instance listener: launcher link received");
    if (shell) shell->Emit(events::kDeepLinkReady.name, nlohmann::json::object());
  } else if (lower == "wake") {
    AppendLauncherLog("instance listener: wake request");
  } else {
    AppendLauncherLog("instance listener: unknown request: " + line);
  }
  if (shell) BringWindowForward(shell, server);
}

Status StartInstanceListener(std::shared_ptr<ShellContext> shell) {
  return StartInstanceListener(std::move(shell), {});
}

Status StartInstanceListener(std::shared_ptr<ShellContext> shell, InstanceListenerOptions options) {
  StopInstanceListener();  // a restart replaces the earlier listener
  auto& state = State();
  std::lock_guard lock(state.mu);
  state.refusals = std::make_shared<BurstLog>();
  // The server's own address reaches the handler through this slot; a
  // connection that comes before it is set holds the window on its own
  // worker.
  auto self = std::make_shared<std::atomic<LoopbackServer*>>(nullptr);
  auto server =
      LoopbackServer::Start({"instance listener", kMaxLoopbackConnections, state.refusals},
                            [shell = std::move(shell), self, options = std::move(options)](
                                const AcceptedConnection& conn, std::stop_token) {
                              HandleInstanceConnection(shell, conn, self->load(), options);
                            });
  if (!server) return Fail("instance listener", server.error());
  *self = server->get();
  const int port = (*server)->port();
  if (auto written = WritePortFile(port); !written)
    AppendLauncherLog("instance listener: could not write the port file: " +
                      written.error().Text());
  AppendLauncherLog("instance listener on 127.0.0.1:" + std::to_string(port));
  state.server = std::move(*server);
  return {};
}

void SetInstanceLinkSink(LinkSink sink) {
  std::lock_guard lock(g_sink_mu);
  Sink() = std::move(sink);
}

void StopInstanceListener() {
  auto& state = State();
  std::unique_ptr<LoopbackServer> server;
  {
    std::lock_guard lock(state.mu);
    server = std::move(state.server);
  }
  server.reset();  // joins its workers, outside the lock
}

}  // namespace morvi
