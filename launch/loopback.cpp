/*
 * Opens IPv4 loopback sockets, moves lines and bytes over them, and finds the user at the far end.
 * A LoopbackServer takes its socket from ListenLoopback and runs AcceptLoop on one worker, which
 * passes each connection to serve_ on a further worker in connections_. Stop depends on
 * AcceptConnection reporting a shut-down listener as kClosed: that ends AcceptLoop, and only then
 * are the connection workers stopped. LoopbackPeerUid turns a socket's two addresses into table
 * keys and has FindSocketUid search the kernel's text for them. Functions that open a socket hold
 * it in a UniqueFd, so an early error return closes it.
 */
#include "launch/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "app/core/file_util.h"
#include "app/core/launcher_log.h"
#include "app/core/text_util.h"

namespace morvi {

namespace {

constexpr size_t kReadChunk = 4096;
constexpr const char* kTcpTable = "/proc/net/tcp";

// Call it directly after the failing system call, before anything else can change errno.
std::string Errno(const char* what) { return std::string(what) + ": " + ErrorText(errno); }

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// The table's form of an IPv4 end: the address as the kernel stores it,
// then the port, both in upper-case hexadecimal.
std::string TableEnd(const sockaddr_in& addr) {
  char buf[16];
  (void)std::snprintf(buf, sizeof buf, "%08X:%04X", static_cast<unsigned>(addr.sin_addr.s_addr),
                      static_cast<unsigned>(ntohs(addr.sin_port)));
  return buf;
}

// Gives poll its timeout: -1 waits without limit, 0 only looks. A remainder of 0.4 ms is rounded
// up to 1, since rounding down would report a timeout before the deadline. The cap keeps a distant
// deadline within int.
int PollRemaining(std::optional<LineReader::Clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = *deadline - LineReader::Clock::now();
  if (left <= LineReader::Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

// The caller takes over closing the descriptor; this object is left empty.
int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// Closes the descriptor held so far, so `fd` must not be that same one.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<LoopbackListener> ListenLoopback() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Fail(Errno("socket"));
  sockaddr_in addr = LoopbackAddress(0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return Fail(Errno("bind 127.0.0.1:0"));
  if (::listen(fd.get(), SOMAXCONN) != 0) return Fail(Errno("listen"));
  // Port 0 in the bind let the system choose, so the real port has to be read back from the
  // socket.
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return Fail(Errno("getsockname"));
  LoopbackListener listener;
  listener.fd = std::move(fd);
  listener.port = ntohs(addr.sin_port);
  return listener;
}

Result<UniqueFd> AcceptConnection(int listen_fd) {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    // A signal, or a peer that gave up while still queued, says nothing about the listener, so the
    // wait simply resumes.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    // Linux answers EINVAL once a listening socket has been shut down, which is how
    // LoopbackServer::Stop ends the accept loop.
    if (errno == EBADF || errno == EINVAL)
      return Fail(ErrorCode::kClosed, "accept: listener closed");
    return Fail(Errno("accept"));
  }
}

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::Start(std::string what, Serve serve) {
  auto listener = ListenLoopback();
  if (!listener) return Fail(listener.error());
  std::unique_ptr<LoopbackServer> server(new LoopbackServer(std::move(what), std::move(serve)));
  server->port_ = listener->port;
  // Set before the accept worker starts, because AcceptLoop reads it once at its beginning. The
  // worker's raw pointer stays valid since the destructor joins the worker through Stop.
  server->listen_fd_ = listener->fd.release();
  auto accept =
      Worker::Start(server->what_ + " accept",
                    [s = server.get()](const std::stop_token& stop) { s->AcceptLoop(stop); });
  if (!accept) return Fail(accept.error());  // the destructor closes the listener
  server->accept_ = std::move(*accept);
  return server;
}

void LoopbackServer::AcceptLoop(const std::stop_token& stop) {
  int fd = -1;
  {
    std::lock_guard lock(mu_);
    // A copy is enough: Stop closes the descriptor only after joining this worker, so the number
    // cannot be reused while the loop accepts on it.
    fd = listen_fd_;
  }
  while (!stop.stop_requested()) {
    auto conn = AcceptConnection(fd);
    if (!conn) {
      if (conn.error().Has(ErrorCode::kClosed)) return;
      AppendLauncherLog(what_ + ": accept failed: " + conn.error().Text());
      Worker::SleepFor(stop, kAcceptRetryPause);  // e.g. out of descriptors
      continue;
    }
    // The socket is shared by the worker that serves it and the wake call
    // of Stop; whoever comes second never touches a reused descriptor.
    struct Conn {
      std::mutex mu;
      UniqueFd fd;
    };
    auto shared = std::make_shared<Conn>();
    shared->fd = std::move(*conn);
    auto body = [this, shared](const std::stop_token& conn_stop) {
      // Runs without the lock. If it were held here, the wake call would wait for the very read it
      // is meant to interrupt.
      serve_(shared->fd.get(), conn_stop);
      std::lock_guard lock(shared->mu);
      shared->fd.reset();
    };
    auto wake = [shared] {
      std::lock_guard lock(shared->mu);
      // Shut down rather than closed: this makes a blocked read return but keeps the number
      // reserved until the serving worker closes it.
      if (shared->fd.valid()) ::shutdown(shared->fd.get(), SHUT_RDWR);
    };
    if (auto st = connections_.Start(what_ + " connection", std::move(body), std::move(wake)); !st)
      AppendLauncherLog(what_ + ": connection dropped: " + st.error().Text());
  }
}

Status LoopbackServer::Spawn(const std::string& what, Worker::Body body) {
  return connections_.Start(what_ + " " + what, std::move(body));
}

// The order matters. Shutting the listener down ends a blocked accept, joining makes sure no
// further connection can be added, and only then are the descriptor closed and the connection
// workers stopped. The destructor calls this again after an explicit Stop; listen_fd_ is -1 by
// then, so nothing is closed twice.
void LoopbackServer::Stop() {
  {
    std::lock_guard lock(mu_);
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the accept worker
  }
  accept_.Join();
  {
    std::lock_guard lock(mu_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
  }
  connections_.StopAll();
}

Result<UniqueFd> ConnectLoopback(int port, std::chrono::milliseconds timeout) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return Fail(Errno("socket"));
  sockaddr_in addr = LoopbackAddress(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return Fail(Errno("connect"));
    pollfd p{fd.get(), POLLOUT, 0};
    int n;
    do {
      n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (n < 0 && errno == EINTR);
    if (n == 0) return Fail(ErrorCode::kTimedOut, "connect: timed out");
    if (n < 0) return Fail(Errno("poll"));
    // Being writable only means that the attempt is over. SO_ERROR tells whether it succeeded or,
    // for instance, was refused.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return Fail(std::string("connect: ") + ErrorText(err));
  }
  // Back to blocking mode, because SendAll treats EAGAIN as a failure.
  int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::string PeerAddress(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      addr.sin_family != AF_INET)
    return "unknown";
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

Status SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errno("write"));
    }
    // send may accept only part of the data, so the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Bytes after the line feed stay in buffer_ for the next call, and so does a partial line when the
// wait times out. The buffer is searched before polling, so a line already received is returned
// even if the deadline has passed.
Result<std::string> LineReader::Next(size_t max_bytes, std::optional<Clock::time_point> deadline) {
  size_t scanned = 0;
  for (;;) {
    size_t nl = buffer_.find('\n', scanned);
    if (nl != std::string::npos) {
      // With max_bytes 4, "abc\n" has its line feed at index 3 and passes as 3 + 1 = 4, while
      // "abcd\n" makes 5 and fails. A refused line is not removed, so the reader does not skip on
      // to the one after it.
      if (nl + 1 > max_bytes) return Fail(ErrorCode::kDecode, "read: line too long");
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    scanned = buffer_.size();
    // No line feed among max_bytes bytes means the line must exceed the bound. Checking before
    // each read keeps the buffer below max_bytes plus one chunk.
    if (buffer_.size() >= max_bytes) return Fail(ErrorCode::kDecode, "read: line too long");

    pollfd p{fd_, POLLIN, 0};
    int n = ::poll(&p, 1, PollRemaining(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errno("read"));
    }
    if (n == 0) return Fail(ErrorCode::kTimedOut, "read: i/o timeout");

    char chunk[kReadChunk];
    ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(Errno("read"));
    }
    if (got == 0)
      return Fail(ErrorCode::kClosed, buffer_.empty()
                                          ? "read: connection closed"
                                          : "read: connection closed before end of line");
    buffer_.append(chunk, static_cast<size_t>(got));
  }
}

std::optional<uid_t> FindSocketUid(std::string_view table, std::string_view local,
                                   std::string_view remote) {
  const std::string want_local = AsciiLower(local);
  const std::string want_remote = AsciiLower(remote);
  std::istringstream in{std::string(table)};
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::vector<std::string> fields;
    std::string field;
    while (fields.size() < 8 && row >> field) fields.push_back(field);
    if (fields.size() < 8) continue;
    if (AsciiLower(fields[1]) != want_local || AsciiLower(fields[2]) != want_remote) continue;
    char* end = nullptr;
    errno = 0;
    unsigned long uid = std::strtoul(fields[7].c_str(), &end, 10);
    // Accepts the field only if all of it is a number in range; otherwise the search goes on with
    // the next row.
    if (errno != 0 || end == fields[7].c_str() || *end != '\0') continue;
    return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

// Both ends of a loopback connection have a row in the same table, with the addresses swapped.
// Looking up this socket's own order would return the caller's uid instead of the peer's.
Result<uid_t> LoopbackPeerUid(int fd) {
  sockaddr_in mine{};
  sockaddr_in theirs{};
  socklen_t len = sizeof mine;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len) != 0)
    return Fail(Errno("getsockname"));
  len = sizeof theirs;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &len) != 0)
    return Fail(Errno("getpeername"));
  if (mine.sin_family != AF_INET || theirs.sin_family != AF_INET)
    return Fail("not an IPv4 connection");
  auto table = ReadWholeFile(kTcpTable);
  if (!table) return Fail(table.error());
  // The other end's row names its own end first.
  auto uid = FindSocketUid(*table, TableEnd(theirs), TableEnd(mine));
  if (!uid) return Fail("the connection's other end is not in the socket table");
  return *uid;
}

}  // namespace morvi
