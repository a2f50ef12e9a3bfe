// Loopback TCP plumbing shared by the launcher's listeners and the
// second-start hand-off: close-on-exec sockets, bounded line reads with
// deadlines, and the owner of a loopback connection's other end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/core/error.h"
#include "app/core/worker.h"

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

// The one loopback server of both listeners: a listener on 127.0.0.1 with
// an accept worker that hands each connection to `serve` on a worker of its
// own. Accept failures other than a closed listener go to the launcher log,
// named by `what`, and the loop goes on after kAcceptRetryPause.
//
// Stop (and the destructor) closes the listener, joins the accept worker,
// then wakes every connection worker (its socket is shut down, so a blocked
// read returns) and joins it. The connection's socket stays open until
// `serve` returns, and is closed by the server.
class LoopbackServer {
 public:
  using Serve = std::function<void(int conn_fd, std::stop_token stop)>;

  static Result<std::unique_ptr<LoopbackServer>> Start(std::string what, Serve serve);
  ~LoopbackServer() { Stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // Starts a short task of the server's own, joined by Stop like a
  // connection.
  Status Spawn(const std::string& what, Worker::Body body);
  // Connection workers (and tasks) not yet finished.
  size_t Running() { return connections_.Running(); }
  void Stop();

 private:
  LoopbackServer(std::string what, Serve serve)
      : what_(std::move(what)), serve_(std::move(serve)) {}
  void AcceptLoop(const std::stop_token& stop);

  const std::string what_;
  const Serve serve_;
  int port_ = 0;
  std::mutex mu_;       // guards listen_fd_
  int listen_fd_ = -1;  // closed by Stop after the accept worker ends
  Worker accept_;
  WorkerGroup connections_;
};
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
