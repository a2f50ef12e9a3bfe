// Loopback TCP plumbing shared by the launcher's listeners and the
// second-start hand-off: close-on-exec sockets, bounded line reads with
// deadlines, and the owner of a loopback connection's other end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/error.h"

namespace morvi {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct LoopbackListener {
  UniqueFd fd;
  int port = 0;
};

// Listens on 127.0.0.1 with a system-chosen port.
Result<LoopbackListener> ListenLoopback();
// Waits for the next connection. The socket is close-on-exec. An error
// with the code kClosed means the listener is gone; after any other
// an accept loop pauses for kAcceptRetryPause and goes on.
inline constexpr std::chrono::milliseconds kAcceptRetryPause{100};
Result<UniqueFd> AcceptConnection(int listen_fd);
// The accept loop of a listener: hands each connection to `serve` on a
// thread of its own until the listener is closed. Other accept failures go
// to the launcher log, named by `what`, and the loop goes on after
// kAcceptRetryPause.
void ServeConnections(int listen_fd, const std::string& what,
                      const std::function<void(UniqueFd)>& serve);
// Connects to 127.0.0.1:port within `timeout`.
Result<UniqueFd> ConnectLoopback(int port, std::chrono::milliseconds timeout);

// "address:port" of the connection's other end.
std::string PeerAddress(int fd);

// Writes all of `data`; the connection's end never raises SIGPIPE.
Status SendAll(int fd, std::string_view data);

// Reads "\n"-terminated lines from a socket through a small buffer. A line
// longer than its bound is an error, so memory stays bounded whatever the
// peer sends.
class LineReader {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its "\n". `max_bytes` bounds the line with its
  // "\n"; `deadline`, when set, bounds the wait. End of stream before the
  // "\n" is an error.
  Result<std::string> Next(size_t max_bytes, std::optional<Clock::time_point> deadline);

 private:
  int fd_;
  std::string buffer_;
};

// The user id that owns the socket at the other end of a loopback TCP
// connection, looked up in the kernel's socket table (/proc/net/tcp).
Result<uid_t> LoopbackPeerUid(int fd);

// Looks up, in the text of a /proc/net/tcp table, the uid of the socket
// whose local end is `local` and whose remote end is `remote` (both in the
// table's "ADDR:PORT" hexadecimal form). Empty when no row matches.
std::optional<uid_t> FindSocketUid(std::string_view table, std::string_view local,
                                   std::string_view remote);

}  // namespace morvi
