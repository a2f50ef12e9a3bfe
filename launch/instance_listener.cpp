#include "launch/instance_listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/deep_link.h"
#include "app/file_util.h"
#include "app/launcher_log.h"
#include "app/paths.h"
#include "app/text_util.h"
#include "app/thread_util.h"
#include "launch/listeners.h"

namespace morvi {

namespace {

std::atomic<long long> g_read_timeout_ms{kInstanceReadTimeout.count()};

using DeepLinkHandler = std::function<void(const std::vector<std::string>&)>;

std::mutex g_handler_mu;
// Never destroyed: connection workers may still read it while the process
// exits.
DeepLinkHandler& Handler() {
  static auto* h = new DeepLinkHandler;
  return *h;
}

void HandDeepLink(const std::string& line) {
  DeepLinkHandler handler;
  {
    std::lock_guard lock(g_handler_mu);
    handler = Handler();
  }
  if (handler) {
    handler({line});
  } else {
    ParseDeepLink({line});
  }
}

struct ListenerState {
  std::mutex mu;
  int fd = -1;  // owned by the accept worker
  std::thread worker;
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
  const std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return Fail("could not create " + tmp + ": " + std::strerror(errno));
  const std::string text = std::to_string(port) + "\n";
  if (auto st = WriteAll(fd.get(), text); !st) {
    ::unlink(tmp.c_str());
    return Fail("could not write " + tmp, st.error());
  }
  fd.reset();
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail("could not replace " + path + ": " + std::strerror(err));
  }
  return {};
}

void BringWindowForward(const std::shared_ptr<ShellContext>& shell) {
  shell->ShowWindow();
  shell->UnminimiseWindow();
  shell->SetAlwaysOnTop(true);
  auto started = StartDetachedThread([shell] {
    std::this_thread::sleep_for(kAlwaysOnTopHold);
    shell->SetAlwaysOnTop(false);
  });
  // Never left on top for good.
  if (!started) shell->SetAlwaysOnTop(false);
}

std::shared_ptr<BurstLog> Refusals() {
  auto& state = State();
  std::lock_guard lock(state.mu);
  return state.refusals;
}

}  // namespace

std::string InstancePortFilePath() { return JoinPath(LauncherDataDir(), kInstancePortFileName); }

void HandleInstanceConnection(std::shared_ptr<ShellContext> shell, AcceptedConnection accepted) {
  const UniqueFd conn = std::move(accepted.fd);
  const auto refusals = Refusals();
  auto owner = LoopbackPeerUid(conn.get());
  if (!owner) {
    refusals->Note("instance listener: dropped " + PeerAddress(conn.get()) + ": " +
                   owner.error().Text());
    return;
  }
  if (*owner != ::geteuid()) {
    refusals->Note("instance listener: dropped " + PeerAddress(conn.get()) +
                   " of another user (uid " + std::to_string(*owner) + ")");
    return;
  }

  LineReader reader(conn.get());
  auto deadline = accepted.accepted + std::chrono::milliseconds(g_read_timeout_ms.load());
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
    if (shell) shell->Emit("deep-link:ready", nlohmann::json::object());
  } else if (lower.empty() || lower == "wake") {
    AppendLauncherLog("instance listener: wake request");
  } else {
    AppendLauncherLog("instance listener: unknown request: " + line);
  }
  if (shell) BringWindowForward(shell);
}

Status StartInstanceListener(std::shared_ptr<ShellContext> shell) {
  auto listener = ListenLoopback();
  if (!listener) return Fail("instance listener", listener.error());
  const int port = listener->port;
  if (auto written = WritePortFile(port); !written)
    AppendLauncherLog("instance listener: could not write the port file: " +
                      written.error().Text());
  AppendLauncherLog("instance listener on 127.0.0.1:" + std::to_string(port));

  StopInstanceListener();  // a restart replaces the earlier listener
  auto& state = State();
  std::lock_guard lock(state.mu);
  state.refusals = std::make_shared<BurstLog>();
  const int fd = listener->fd.get();
  auto worker = StartThread(
      [fd, options = ServeOptions{"instance listener", kMaxLoopbackConnections, state.refusals},
       shell = std::move(shell)] {
        ServeConnections(fd, options, [shell](AcceptedConnection conn) {
          HandleInstanceConnection(shell, std::move(conn));
        });
      });
  if (!worker) return Fail("instance listener", worker.error());
  state.fd = listener->fd.release();
  state.worker = std::move(*worker);
  return {};
}

void SetInstanceReadTimeoutForTest(std::chrono::milliseconds timeout) {
  g_read_timeout_ms = timeout.count();
}

void SetDeepLinkHandlerForTest(std::function<void(const std::vector<std::string>&)> handler) {
  std::lock_guard lock(g_handler_mu);
  Handler() = std::move(handler);
}

void StopInstanceListenerForTest() { StopInstanceListener(); }

void StopInstanceListener() {
  auto& state = State();
  std::thread worker;
  int fd = -1;
  {
    std::lock_guard lock(state.mu);
    worker = std::move(state.worker);
    fd = state.fd;
    state.fd = -1;
  }
  if (fd < 0) return;
  ::shutdown(fd, SHUT_RDWR);  // wakes the accept worker
  if (worker.joinable()) worker.join();
  ::close(fd);
}

}  // namespace morvi
