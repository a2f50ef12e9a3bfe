// A start of the launcher first looks for a running one. The running
// instance holds an exclusive lock on a file in the launcher folder for its
// whole life, so of two starts at the same moment exactly one takes the
// lock and opens a window; the other waits for the winner's listener and
// hands its request over.
#include "launch/instance_client.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/core/file_util.h"
#include "app/core/paths.h"
#include "app/core/text_util.h"
#include "launch/instance_listener.h"
#include "net/loopback.h"

namespace morvi {

namespace {

constexpr const char* kInstanceLockFileName = "instance.lock";
// The port file holds at most "65535\n"; anything much longer is not one.
constexpr size_t kPortFileMaxBytes = 64;
constexpr auto kRetryPause = std::chrono::milliseconds(100);
constexpr auto kConnectTimeout = std::chrono::milliseconds(1000);
// How long to wait for the running instance to take the line.
constexpr auto kDeliveryTimeout = std::chrono::milliseconds(3000);

enum class LockState { kTaken, kHeld, kUnavailable };

// Takes the instance lock for the rest of this process's life. The file
// descriptor is close-on-exec, so the game client never holds the lock.
LockState TakeInstanceLock(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return LockState::kUnavailable;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? LockState::kHeld : LockState::kUnavailable;
  static std::mutex mu;
  static std::vector<UniqueFd> held;
  std::lock_guard lock(mu);
  held.push_back(std::move(fd));
  return LockState::kTaken;
}

// What this start asks of the running instance: its launcher link, or a
// wake-up. A link that does not fit one request line is not sent.
std::string RequestLine(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    std::string link(TrimSpace(arg));
    if (!AsciiLower(link).starts_with(kDeepLinkPrefix)) continue;
    if (link.find_first_of("\r\n") != std::string::npos) continue;
    if (link.size() + 1 > kInstanceLineMaxBytes) continue;
    return link;
  }
  return "wake";
}

int ReadPort() {
  auto file = ReadRegularFile(InstancePortFilePath(), kPortFileMaxBytes);
  if (!file) return 0;
  std::string text = file->substr(0, file->find('\n'));
  if (text.empty() || text.size() > 5) return 0;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port > 0 && port <= 65535 ? port : 0;
}

// Sends the line to the port in the port file, but only to a listener of
// this user: a stale file may name a port that someone else now holds.
bool Deliver(const std::string& line, const PeerUidLookup& peer_uid) {
  int port = ReadPort();
  if (port == 0) return false;
  auto conn = ConnectLoopback(port, kConnectTimeout);
  if (!conn) return false;
  auto owner = peer_uid(conn->get());
  if (!owner || *owner != ::geteuid()) return false;
  if (!SendAll(conn->get(), line + "\n")) return false;
  ::shutdown(conn->get(), SHUT_WR);
  // The listener closes the connection once it has the line.
  LineReader reader(conn->get());
  (void)reader.Next(1, LineReader::Clock::now() + kDeliveryTimeout);
  return true;
}

}  // namespace

HandOff HandOffToRunningInstance(const std::vector<std::string>& args,
                                 const HandOffOptions& options) {
  const std::string dir = LauncherDataDir();
  (void)MakeDirs(dir);
  const std::string lock_path = JoinPath(dir, kInstanceLockFileName);
  const std::string line = RequestLine(args);
  const auto give_up = std::chrono::steady_clock::now() + options.wait;
  for (;;) {
    switch (TakeInstanceLock(lock_path)) {
      case LockState::kTaken:
        // This start is the running instance now; a port file left by an
        // earlier run names nobody.
        ::unlink(InstancePortFilePath().c_str());
        return HandOff::kNone;
      case LockState::kUnavailable:
        // Without the lock nothing says whether a launcher runs.
        return Deliver(line, options.peer_uid) ? HandOff::kDelivered : HandOff::kNone;
      case LockState::kHeld:
        if (Deliver(line, options.peer_uid)) return HandOff::kDelivered;
        break;
    }
    if (std::chrono::steady_clock::now() >= give_up) return HandOff::kUnreachable;
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace morvi
