#include "net/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/core/file_util.h"
#include "app/core/launcher_log.h"
#include "app/core/text_util.h"

namespace morvi {

namespace {

// The size of one read, and also the longest row PeerUidFromTcpTable puts up with.
constexpr size_t kReadChunk = 4096;
constexpr const char* kTcpTable = "/proc/net/tcp";
// How long the kernel may take to answer the socket query.
constexpr int kSockDiagTimeoutMs = 1000;

// Reads errno at the moment of the call, so it has to come straight after the call that failed.
std::string Errno(const char* what) { return std::string(what) + ": " + ErrorText(errno); }

// `port` is in host order; 0 leaves the choice to bind.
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

// Turns a deadline into poll's timeout: -1 (wait without end) when there is none, and 0 once it
// has passed, which still picks up data that is already there.
int PollRemaining(std::optional<LineReader::Clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = *deadline - LineReader::Clock::now();
  if (left <= LineReader::Clock::duration::zero()) return 0;
  // Rounded up, so that 0.4 ms left gives 1 and not 0, which would report a timeout before the
  // deadline. The cap keeps a far deadline within an int.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // The other object lets go first, then reset closes what this one held, so a descriptor has one
  // owner at any time.
  if (this != &other) reset(other.release());
  return *this;
}

// The caller must close what it gets; this object forgets it and its destructor has nothing left
// to close.
int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// Takes ownership of `fd`. It must not be the descriptor already held, which would be closed and
// then stored again.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<LoopbackListener> ListenLoopback(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Fail(Errno("socket"));
  // A fixed port may still have connections in time-wait from an earlier run, and without this
  // option bind would fail on them. With port 0 the kernel picks a free port, so there is nothing
  // to reuse.
  if (port != 0) {
    int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
      return Fail(Errno("setsockopt"));
  }
  sockaddr_in addr = LoopbackAddress(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Kept at once, because building the message calls library code that may change errno.
    const int err = errno;
    return Fail("bind 127.0.0.1:" + std::to_string(port) + ": " + ErrorText(err));
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) return Fail(Errno("listen"));
  // bind was given the wanted port, which may be 0; the port really in use is read back from the
  // socket.
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return Fail(Errno("getsockname"));
  LoopbackListener listener;
  listener.fd = std::move(fd);
  listener.port = ntohs(addr.sin_port);
  return listener;
}

// Blocks until there is a connection. The kind kClosed tells the accept loop that the listener was
// shut down and it should end; other failures carry no such kind and may pass.
Result<UniqueFd> AcceptConnection(int listen_fd) {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    // ECONNABORTED means a client gave up while it was still queued. That says nothing about the
    // listener, so the next one is tried.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    // On Linux, accept on a listening socket that has been shut down fails with EINVAL, which is
    // how Stop ends the wait.
    if (errno == EBADF || errno == EINVAL)
      return Fail(ErrorCode::kClosed, "accept: listener closed");
    return Fail(Errno("accept"));
  }
}

// Writes at most one line per interval, whatever the lines say, and counts the rest. Of four lines
// where only the fourth comes after the interval, the first is written, two are counted, and the
// fourth goes out with "(2 more like it ...)".
void BurstLog::Note(const std::string& line) {
  std::string out;
  {
    std::lock_guard lock(mu_);
    auto now = Clock::now();
    // A line held back does not move last_, so a steady stream still gets one line through per
    // interval instead of none.
    if (last_ && now - *last_ < interval_) {
      ++suppressed_;
      return;
    }
    out = line;
    if (suppressed_ > 0)
      out += " (" + std::to_string(suppressed_) + " more like it since the last such line)";
    suppressed_ = 0;
    last_ = now;
  }
  // Written after the lock is released, so slow file output does not hold up other threads that
  // call Note.
  AppendLauncherLog(out);
}

size_t BurstLog::Suppressed() const {
  std::lock_guard lock(mu_);
  return suppressed_;
}

// Everything the accept worker reads is set before that worker starts. It holds a bare pointer to
// the server, so the server must not go away before the worker has been joined.
Result<std::unique_ptr<LoopbackServer>> LoopbackServer::Start(ServeOptions options, Serve serve) {
  if (!options.refusals) options.refusals = std::make_shared<BurstLog>();
  auto listener = ListenLoopback(options.port);
  if (!listener) return Fail(listener.error());
  std::unique_ptr<LoopbackServer> server(new LoopbackServer(std::move(options), std::move(serve)));
  server->port_ = listener->port;
  // From here the descriptor is a plain number owned by the server, guarded by mu_ and closed in
  // Stop.
  server->listen_fd_ = listener->fd.release();
  auto accept =
      Worker::Start(server->options_.what + " accept",
                    [s = server.get()](const std::stop_token& stop) { s->AcceptLoop(stop); });
  if (!accept) return Fail(accept.error());  // the destructor closes the listener
  server->accept_ = std::move(*accept);
  return server;
}

void LoopbackServer::AcceptLoop(const std::stop_token& stop) {
  int fd = -1;
  {
    // One copy is enough for the whole loop: Stop closes the descriptor only after this worker has
    // ended, so the number cannot come to mean another file meanwhile.
    std::lock_guard lock(mu_);
    fd = listen_fd_;
  }
  const std::string& what = options_.what;
  while (!stop.stop_requested()) {
    auto conn = AcceptConnection(fd);
    if (!conn) {
      if (conn.error().Has(ErrorCode::kClosed)) return;
      refusals().Note(what + ": accept failed: " + conn.error().Text());
      Worker::SleepFor(stop, kAcceptRetryPause);  // e.g. out of descriptors
      continue;
    }
    const auto accepted = std::chrono::steady_clock::now();
    // The slot is taken first and checked afterwards. fetch_add gives the count before the call,
    // so with a limit of 2 the third connection sees 2 and hands its slot back.
    if (active_.fetch_add(1) >= options_.max_connections) {
      active_.fetch_sub(1);
      refusals().Note(what + ": dropped a connection from " + PeerAddress(conn->get()) +
                      ": too many connections");
      continue;  // closed here
    }
    // The socket is shared by the worker that serves it and the wake call
    // of Stop; whoever comes second never touches a reused descriptor.
    struct Conn {
      std::mutex mu;
      UniqueFd fd;
    };
    auto shared = std::make_shared<Conn>();
    shared->fd = std::move(*conn);
    const int conn_fd = shared->fd.get();
    auto body = [this, shared, conn_fd, accepted](const std::stop_token& conn_stop) {
      // Gives the slot back when the body ends, also by an exception. It is declared before the
      // lock and so destroyed after it: the socket is closed by the time the slot is free.
      struct Release {
        std::atomic<size_t>& n;
        ~Release() { n.fetch_sub(1); }
      } release{active_};
      serve_(AcceptedConnection{conn_fd, accepted}, conn_stop);
      std::lock_guard lock(shared->mu);
      shared->fd.reset();
    };
    // Shutting down makes a blocked read or write in the worker return, while closing stays with
    // the worker. After the worker has reset the descriptor this does nothing.
    auto wake = [shared] {
      std::lock_guard lock(shared->mu);
      if (shared->fd.valid()) ::shutdown(shared->fd.get(), SHUT_RDWR);
    };
    // When the start fails, the body's own release has not run and the slot must be returned here.
    // `shared` still holds the socket open, so the peer can be named.
    if (auto st = workers_.Start(what + " connection", std::move(body), std::move(wake)); !st) {
      active_.fetch_sub(1);
      refusals().Note(what + ": dropped a connection from " + PeerAddress(conn_fd) + ": " +
                      st.error().Text());
    }
  }
}

// The worker joins the same group as the connections, so Stop ends it too. No wake call is given:
// the body learns of a stop only from its token.
Status LoopbackServer::Spawn(const std::string& what, Worker::Body body) {
  return workers_.Start(options_.what + " " + what, std::move(body));
}

// May be called again: once listen_fd_ is -1 the shutdown and the close are both skipped.
void LoopbackServer::Stop() {
  {
    std::lock_guard lock(mu_);
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the accept worker
  }
  // Waits without holding mu_, since the accept worker takes that lock when it starts and would
  // otherwise never finish.
  accept_.Join();
  {
    std::lock_guard lock(mu_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
  }
  // Comes after the join, because a running accept loop could still add a connection to the group.
  workers_.StopAll();
}

// Connects without blocking so that the wait can be bounded, then hands out a blocking socket. On
// every failure the descriptor is closed by its owner `fd`.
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
    // The socket becomes writable when the connection is made but also when it has failed; only
    // SO_ERROR tells the two apart.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return Fail(std::string("connect: ") + ErrorText(err));
  }
  // SendAll has no handling for a full send buffer on a non-blocking socket, so callers get one
  // that waits.
  int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// For log lines: a peer that is already gone or is not IPv4 gives "unknown" instead of an error.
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
    // send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
    // closed peer into an error instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errno("write"));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Adds one read of at most 4096 bytes to the buffer. Success means at least one new byte, not a
// whole line, so the callers look again in a loop.
Status LineReader::Fill(std::optional<Clock::time_point> deadline) {
  for (;;) {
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
    // An end of stream is a clean close (kClosed) only between lines. With part of a line in the
    // buffer it is an ordinary read error.
    if (got == 0)
      return buffer_.empty() ? Fail(ErrorCode::kClosed, "read: connection closed")
                             : Fail("read: connection closed before end of line");
    buffer_.append(chunk, static_cast<size_t>(got));
    return {};
  }
}

// Returns the next line without its newline and leaves what follows in the buffer. `max_bytes`
// counts the newline: with 5, "abcd" passes and "abcde" does not. A line that is too long stays in
// the buffer, so SkipLine can drop it afterwards.
Result<std::string> LineReader::Next(size_t max_bytes, std::optional<Clock::time_point> deadline) {
  too_long_ = false;
  size_t scanned = 0;
  for (;;) {
    size_t nl = buffer_.find('\n', scanned);
    if (nl != std::string::npos) {
      if (nl + 1 > max_bytes) {
        too_long_ = true;
        return Fail(ErrorCode::kIo, "read: line too long");
      }
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    // The part without a newline is not searched again after the next read.
    scanned = buffer_.size();
    // With `max_bytes` already there and no newline, the line can only get longer, so it is
    // refused without waiting for its end.
    if (buffer_.size() >= max_bytes) {
      too_long_ = true;
      return Fail(ErrorCode::kIo, "read: line too long");
    }
    if (auto filled = Fill(deadline); !filled) return std::unexpected(filled.error());
  }
}

// Drops input up to and including the next newline and returns how many bytes that was. It empties
// the buffer as it goes, so a very long line takes no more memory than one read.
Result<size_t> LineReader::SkipLine(size_t max_bytes, std::optional<Clock::time_point> deadline) {
  too_long_ = false;
  size_t passed = 0;
  for (;;) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      passed += nl + 1;
      buffer_.erase(0, nl + 1);
      // Here the line is gone although it is reported as too long, and the next read starts on a
      // fresh line. When the limit is hit before any newline, the rest of the line is still to
      // come.
      if (passed > max_bytes) break;
      return passed;
    }
    passed += buffer_.size();
    buffer_.clear();
    if (passed >= max_bytes) break;
    // The buffer is empty: a peer that closes here ends cleanly (kClosed).
    if (auto filled = Fill(deadline); !filled) return std::unexpected(filled.error());
  }
  too_long_ = true;
  return Fail(ErrorCode::kIo, "read: line too long");
}

namespace {

// TCP states of a socket that is a real, owned end of a connection; a
// listener, a closed socket and the kernel's time-wait or request sockets
// are not.
bool IsConnectedState(unsigned state) {
  // Works by exclusion, so half-closed states such as TCP_CLOSE_WAIT pass as well as an
  // established connection.
  return state != TCP_LISTEN && state != TCP_CLOSE && state != TCP_TIME_WAIT &&
         state != 12 /* TCP_NEW_SYN_RECV */;
}

// One row of the table: "sl local remote st ... uid ...".
std::optional<uid_t> MatchSocketRow(std::string_view row, std::string_view local,
                                    std::string_view remote) {
  // Splits off the first eight fields, as the uid is the eighth (index 7). Runs of blanks count as
  // one separator, and a row with fewer fields is no match.
  std::array<std::string_view, 8> fields;
  size_t n = 0;
  size_t i = 0;
  while (n < fields.size()) {
    while (i < row.size() && (row[i] == ' ' || row[i] == '\t')) ++i;
    if (i >= row.size()) break;
    size_t end = row.find_first_of(" \t", i);
    if (end == std::string_view::npos) end = row.size();
    fields[n++] = row.substr(i, end - i);
    i = end;
  }
  if (n < fields.size()) return std::nullopt;
  if (AsciiLower(fields[1]) != AsciiLower(local) || AsciiLower(fields[2]) != AsciiLower(remote))
    return std::nullopt;
  unsigned state = 0;
  for (char c : fields[3]) {
    int lower = c | 0x20;
    int digit = c >= '0' && c <= '9'           ? c - '0'
                : lower >= 'a' && lower <= 'f' ? lower - 'a' + 10
                                               : -1;
    // The limit is tested before each step, so the value stays at or below 0xFFFFF and cannot
    // overflow however many digits there are.
    if (digit < 0 || state > 0xFFFF) return std::nullopt;
    state = state * 16 + static_cast<unsigned>(digit);
  }
  if (fields[3].empty() || !IsConnectedState(state)) return std::nullopt;
  std::string uid_text(fields[7]);
  char* end = nullptr;
  errno = 0;
  unsigned long uid = std::strtoul(uid_text.c_str(), &end, 10);
  // strtoul would accept a minus sign and wrap the number round, so that is refused along with an
  // empty field and trailing characters.
  if (errno != 0 || end == uid_text.c_str() || *end != '\0' || uid_text[0] == '-')
    return std::nullopt;
  return static_cast<uid_t>(uid);
}

// Both addresses of one connection as this process sees them, in network byte order.
struct Ends {
  sockaddr_in mine{};
  sockaddr_in theirs{};
};

Result<Ends> ConnectionEnds(int fd) {
  Ends e;
  socklen_t len = sizeof e.mine;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&e.mine), &len) != 0)
    return Fail(Errno("getsockname"));
  // getsockname has overwritten the length, so it is set again for the second call.
  len = sizeof e.theirs;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&e.theirs), &len) != 0)
    return Fail(Errno("getpeername"));
  if (e.mine.sin_family != AF_INET || e.theirs.sin_family != AF_INET)
    return Fail("not an IPv4 connection");
  return e;
}

}  // namespace

// Looks through a whole table held in memory. The first line is skipped as the header, and a last
// row without a newline is still examined, as substr then takes all that is left.
std::optional<uid_t> FindSocketUid(std::string_view table, std::string_view local,
                                   std::string_view remote) {
  size_t nl = table.find('\n');  // the header
  while (nl != std::string_view::npos) {
    table.remove_prefix(nl + 1);
    nl = table.find('\n');
    if (auto uid = MatchSocketRow(table.substr(0, nl), local, remote)) return uid;
  }
  return std::nullopt;
}

namespace {

// The walk of NLMSG_OK and NLMSG_NEXT over a reply, on an unsigned length.
bool MessageFits(const nlmsghdr* h, size_t left) {
  // The order matters: the length field may be read only once a whole header is known to be there.
  return left >= sizeof(nlmsghdr) && h->nlmsg_len >= sizeof(nlmsghdr) && h->nlmsg_len <= left;
}
const nlmsghdr* NextMessage(const nlmsghdr* h, size_t& left) {
  // Messages start on 4-byte bounds, so one of 18 bytes takes up 20. If it is the last and only 18
  // are left, subtracting 20 would wrap the unsigned length; it is set to 0 instead, which ends
  // the walk.
  const size_t step = NLMSG_ALIGN(h->nlmsg_len);
  if (step >= left) {
    left = 0;
    return h;
  }
  left -= step;
  return reinterpret_cast<const nlmsghdr*>(reinterpret_cast<const char*>(h) + step);
}

}  // namespace

// Asks the kernel for the socket at the other end and returns its owner. `refused` separates two
// kinds of failure: true means the query itself was not possible and another source may be tried,
// false means the failure stands.
Result<uid_t> PeerUidFromSockDiag(int fd, bool* refused) {
  *refused = false;
  auto ends = ConnectionEnds(fd);
  if (!ends) return Fail(ends.error());
  UniqueFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!nl.valid()) {
    *refused = true;
    return Fail(Errno("socket diagnostics"));
  }
  // The other end's socket: its local end is `theirs`, its remote `mine`.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 req;
  } msg{};
  msg.header.nlmsg_len = sizeof msg;
  msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.header.nlmsg_flags = NLM_F_REQUEST;
  msg.header.nlmsg_seq = 1;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  // Asks for sockets in any state; the state that comes back is judged below.
  msg.req.idiag_states = ~0U;
  msg.req.id.idiag_sport = ends->theirs.sin_port;
  msg.req.id.idiag_dport = ends->mine.sin_port;
  msg.req.id.idiag_src[0] = ends->theirs.sin_addr.s_addr;
  msg.req.id.idiag_dst[0] = ends->mine.sin_addr.s_addr;
  // No cookie is known for the other socket, so it is found by addresses and ports alone.
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  // The port id stays 0, which addresses the kernel.
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
      0) {
    *refused = true;
    return Fail(Errno("socket diagnostics"));
  }
  // Aligned for nlmsghdr, because the bytes are read through pointers to that type.
  alignas(nlmsghdr) std::array<char, 8192> buf{};
  for (;;) {
    pollfd p{nl.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, kSockDiagTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Fail("socket diagnostics: no answer");
    ssize_t got = ::recv(nl.get(), buf.data(), buf.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(Errno("socket diagnostics"));
    auto left = static_cast<size_t>(got);
    for (const auto* h = reinterpret_cast<const nlmsghdr*>(buf.data()); MessageFits(h, left);
         h = NextMessage(h, left)) {
      // The request was sent with sequence number 1, so a message with another number does not
      // answer it.
      if (h->nlmsg_seq != 1) continue;
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // An error code of 0 is a mere acknowledgement and names no owner, so it counts as no
        // answer.
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)) || err->error == 0)
          return Fail("socket diagnostics: no answer");
        // The kernel did search and found no such socket. That is a real answer, so `refused`
        // stays false and the table is not asked.
        if (-err->error == ENOENT)
          return Fail("the connection's other end is not a socket of this machine");
        *refused = true;  // e.g. not supported here
        return Fail(std::string("socket diagnostics: ") + ErrorText(-err->error));
      }
      if (h->nlmsg_type == NLMSG_DONE) return Fail("socket diagnostics: no answer");
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // The kernel answers for one socket; it must be the other end of this
      // very connection, and a live one.
      if (m->idiag_family != AF_INET || m->id.idiag_sport != ends->theirs.sin_port ||
          m->id.idiag_dport != ends->mine.sin_port ||
          m->id.idiag_src[0] != ends->theirs.sin_addr.s_addr ||
          m->id.idiag_dst[0] != ends->mine.sin_addr.s_addr || !IsConnectedState(m->idiag_state))
        return Fail("the connection's other end is not a connected socket");
      return static_cast<uid_t>(m->idiag_uid);
    }
  }
}

// Reads the table in pieces and matches row by row, so its size does not matter. A row cut by the
// end of a piece waits in `pending` for the rest.
Result<uid_t> PeerUidFromTcpTable(int fd) {
  auto ends = ConnectionEnds(fd);
  if (!ends) return Fail(ends.error());
  UniqueFd table(::open(kTcpTable, O_RDONLY | O_CLOEXEC));
  if (!table.valid()) return Fail(Errno("could not read the socket table"));
  // The other end's row names its own end first.
  const std::string local = TableEnd(ends->theirs);
  const std::string remote = TableEnd(ends->mine);
  std::string pending;  // the current, unfinished row
  bool header = true;
  std::array<char, kReadChunk> chunk{};
  for (;;) {
    ssize_t got = ::read(table.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(Errno("could not read the socket table"));
    if (got == 0) break;
    std::string_view data(chunk.data(), static_cast<size_t>(got));
    while (!data.empty()) {
      size_t nl = data.find('\n');
      // Stored before the check for a missing newline, so the tail of a piece is kept when the
      // loop breaks off.
      pending.append(data.substr(0, nl));
      // Bounds the memory if no newline comes.
      if (pending.size() > kReadChunk) return Fail("the socket table has a row that is too long");
      if (nl == std::string_view::npos) break;
      data.remove_prefix(nl + 1);
      if (!header) {
        if (auto uid = MatchSocketRow(pending, local, remote)) return *uid;
      }
      header = false;
      pending.clear();
    }
  }
  return Fail("the connection's other end is not in the socket table");
}

// A success or a definite failure of the first query is final. Only a refused one, for instance
// where socket diagnostics are not supported, leads to the table.
Result<uid_t> LoopbackPeerUid(int fd) {
  bool refused = false;
  auto uid = PeerUidFromSockDiag(fd, &refused);
  if (uid || !refused) return uid;
  return PeerUidFromTcpTable(fd);
}

}  // namespace morvi
