// Loopback TCP plumbing shared by the launcher's listeners and the
// second-start hand-off: close-on-exec sockets, bounded line reads with
// deadlines, the accept loop with its connection cap and its quiet
// logging of refusals, and the owner of a loopback connection's other end.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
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

// Listens on 127.0.0.1 at `port`, or a system-chosen port for 0. A fixed
// port may be bound again while connections of an earlier listener linger
// (SO_REUSEADDR), never while another socket listens on it.
Result<LoopbackListener> ListenLoopback(int port = 0);
// Waits for the next connection. The socket is close-on-exec. An error
// with ErrorCode::kClosed means the listener is gone; after any other an
// accept loop pauses for kAcceptRetryPause and goes on.
inline constexpr std::chrono::milliseconds kAcceptRetryPause{100};
Result<UniqueFd> AcceptConnection(int listen_fd);

// How many connections one listener serves at once; more are closed as
// soon as they are accepted.
inline constexpr size_t kMaxLoopbackConnections = 16;
// The quiet time after a logged refusal during which like lines are only
// counted.
inline constexpr std::chrono::seconds kBurstLogInterval{10};

// Writes lines that any local process can provoke (refused and dropped
// connections) to the launcher log without letting them grow it without
// bound: the first line of a burst is written, later ones within the
// interval are counted, and the count goes out with the next line written.
// Safe to use from any thread.
class BurstLog {
 public:
  explicit BurstLog(std::chrono::milliseconds interval = kBurstLogInterval) : interval_(interval) {}
  void Note(const std::string& line);
  // Lines counted and not written so far.
  size_t Suppressed() const;

 private:
  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds interval_;
  mutable std::mutex mu_;
  std::optional<Clock::time_point> last_;
  size_t suppressed_ = 0;
};

// A connection as the server hands it on: `accepted` is when it was taken
// from the queue, where every deadline for the peer starts. The socket stays
// open until the handler returns; the server closes it.
struct AcceptedConnection {
  int fd = -1;
  std::chrono::steady_clock::time_point accepted;
};

struct ServeOptions {
  std::string what;  // names the listener in log lines
  size_t max_connections = kMaxLoopbackConnections;
  // Where refusals go; the handler may note its own refusals here too.
  std::shared_ptr<BurstLog> refusals = std::make_shared<BurstLog>();
  int port = 0;  // 0: system-chosen
};

// The one loopback server of both listeners: a listener on 127.0.0.1 with
// an accept worker that hands each connection to `serve` on a worker of its
// own. A connection beyond the cap, or one whose worker cannot be started,
// is closed at once and noted in the refusals; so are accept failures, after
// which the loop pauses for kAcceptRetryPause and goes on.
//
// Stop (and the destructor) closes the listener, joins the accept worker,
// then wakes every connection worker (its socket is shut down, so a blocked
// read returns) and joins it.
class LoopbackServer {
 public:
  using Serve = std::function<void(const AcceptedConnection& conn, std::stop_token stop)>;

  static Result<std::unique_ptr<LoopbackServer>> Start(ServeOptions options, Serve serve);
  ~LoopbackServer() { Stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  BurstLog& refusals() { return *options_.refusals; }
  // Starts a short task of the server's own, joined by Stop like a
  // connection (it does not count against the cap).
  Status Spawn(const std::string& what, Worker::Body body);
  // Connection workers (and tasks) not yet finished.
  size_t Running() { return workers_.Running(); }
  void Stop();

 private:
  LoopbackServer(ServeOptions options, Serve serve)
      : options_(std::move(options)), serve_(std::move(serve)) {}
  void AcceptLoop(const std::stop_token& stop);

  ServeOptions options_;
  const Serve serve_;
  int port_ = 0;
  std::atomic<size_t> active_{0};  // connections being served
  std::mutex mu_;                  // guards listen_fd_
  int listen_fd_ = -1;             // closed by Stop after the accept worker ends
  Worker accept_;
  WorkerGroup workers_;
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
  // Whether the last Next failed because the line was over its bound.
  bool LineTooLong() const { return too_long_; }
  // Reads past the rest of the current line, its "\n" included, keeping
  // nothing of it; answers how many bytes it passed (with those Next had
  // read already). A line that goes on for more than `max_bytes` is an
  // error, as in Next.
  Result<size_t> SkipLine(size_t max_bytes, std::optional<Clock::time_point> deadline);

 private:
  // Waits for more bytes and appends them to the buffer.
  Status Fill(std::optional<Clock::time_point> deadline);

  int fd_;
  std::string buffer_;
  bool too_long_ = false;
};

// The user id that owns the socket at the other end of a loopback TCP
// connection. Asks the kernel for that one socket (socket diagnostics over
// netlink); only when netlink itself is refused does it read the socket
// table /proc/net/tcp, line by line, up to the matching row. Any doubt is
// an error: callers refuse the connection.
Result<uid_t> LoopbackPeerUid(int fd);
// The two ways of the lookup, for tests.
Result<uid_t> PeerUidFromSockDiag(int fd, bool* refused);
Result<uid_t> PeerUidFromTcpTable(int fd);
// How the listeners and their senders learn a connection's owner.
using PeerUidLookup = std::function<Result<uid_t>(int fd)>;

// Looks up, in the text of a /proc/net/tcp table, the uid of the connected
// socket whose local end is `local` and whose remote end is `remote` (both
// in the table's "ADDR:PORT" hexadecimal form). Empty when no row matches,
// or the matching row is a listening or closed socket.
std::optional<uid_t> FindSocketUid(std::string_view table, std::string_view local,
                                   std::string_view remote);

}  // namespace morvi
