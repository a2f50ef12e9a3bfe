#include "launch/instance_listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/core/file_util.h"
#include "app/core/launcher_log.h"
#include "app/core/paths.h"
#include "app/core/text_util.h"
#include "launch/listeners.h"

namespace morvi {

namespace {

std::atomic<long long> g_read_timeout_ms{kInstanceReadTimeout.count()};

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
  int fd = -1;  // owned by the accept worker
  std::thread worker;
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
  std::thread([shell] {
    std::this_thread::sleep_for(kAlwaysOnTopHold);
    shell->SetAlwaysOnTop(false);
  }).detach();
}

}  // namespace

std::string InstancePortFilePath() { return JoinPath(LauncherDataDir(), kInstancePortFileName); }

void HandleInstanceConnection(std::shared_ptr<ShellContext> shell, UniqueFd conn) {
  const std::string peer = PeerAddress(conn.get());
  auto owner = LoopbackPeerUid(conn.get());
  if (!owner) {
    AppendLauncherLog("instance listener: dropped " + peer + ": " + owner.error().Text());
    return;
  }
  if (*owner != ::geteuid()) {
    AppendLauncherLog("instance listener: dropped " + peer + " of another user (uid " +
                      std::to_string(*owner) + ")");
    return;
  }

  LineReader reader(conn.get());
  auto deadline = LineReader::Clock::now() + std::chrono::milliseconds(g_read_timeout_ms.load());
  auto read = reader.Next(kInstanceLineMaxBytes, deadline);
  if (!read) {
    AppendLauncherLog("instance listener: read failed: " + read.error().Text());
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

  StopInstanceListenerForTest();  // a restart replaces the earlier listener
  auto& state = State();
  std::lock_guard lock(state.mu);
  state.fd = listener->fd.release();
  state.worker = std::thread(ServeConnections, state.fd, "instance listener",
                             [shell = std::move(shell)](UniqueFd conn) {
                               HandleInstanceConnection(shell, std::move(conn));
                             });
  return {};
}

void SetInstanceReadTimeoutForTest(std::chrono::milliseconds timeout) {
  g_read_timeout_ms = timeout.count();
}

void SetInstanceLinkSink(LinkSink sink) {
  std::lock_guard lock(g_sink_mu);
  Sink() = std::move(sink);
}

void StopInstanceListenerForTest() {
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
