#include "app/core/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "app/core/text_util.h"
#include "app/core/worker.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace morvi {

namespace {

constexpr size_t kMaxStreamBytes = 1 << 20;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool MakePipe(Fd& read_end, Fd& write_end) {
  std::array<int, 2> p{};
  if (::pipe2(p.data(), O_CLOEXEC) != 0) return false;
  read_end.Reset(p[0]);
  write_end.Reset(p[1]);
  return true;
}

void SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads what is available; returns false at end of stream or on error.
bool ReadAvailable(int fd, std::string& into) {
  std::array<char, 8192> buf{};
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      size_t room = into.size() < kMaxStreamBytes ? kMaxStreamBytes - into.size() : 0;
      into.append(buf.data(), std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// Where the program's streams go: -1 for standard input is /dev/null, -1
// for the others is the launcher's own.
struct Streams {
  int in = -1;
  int out = -1;
  int err = -1;
  bool own_group = false;  // its own process group
};

// Starts the program. Nothing but its three streams is inherited, no signal
// is blocked and the usual signals have their default handling, whatever
// the calling thread has. Returns 0 or the system's error number.
int Spawn(const std::string& path, const std::vector<std::string>& args, const Streams& streams,
          pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams.in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, streams.in, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (streams.out >= 0) posix_spawn_file_actions_adddup2(&actions, streams.out, 1);
  if (streams.err >= 0) posix_spawn_file_actions_adddup2(&actions, streams.err, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (streams.own_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int rc = posix_spawn(pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

void Record(ChildResult& r, int status) {
  if (WIFEXITED(status)) {
    r.exited = true;
    r.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.term_signal = WTERMSIG(status);
  }
}

}  // namespace

std::string ChildResult::Describe() const {
  if (!started) return start_error;
  if (!wait_error.empty()) return wait_error;
  if (timed_out) return "timed out";
  if (exited) return "exit status " + std::to_string(exit_status);
  return "terminated by signal " + std::to_string(term_signal);
}

std::string FindProgramInPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return "";
  const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): read-only
  if (!path) return "";
  std::string_view rest(path);
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return "";
}

namespace {

constexpr std::chrono::milliseconds kReapPollInterval{100};

// The process's reapers are stopped and joined at exit (App's shutdown does
// it earlier); the instance itself is never destroyed, as StartDetached may
// run while the process exits.
std::shared_ptr<ChildReapers> Reapers() {
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { (void)std::atexit(StopChildReapers); });
  return Current<ChildReapers>();
}

}  // namespace

void ChildReapers::ReapEnded() {
  std::lock_guard lock(mu_);
  std::erase_if(unreaped_, [](pid_t pid) {
    int status = 0;
    pid_t w;
    do {
      w = ::waitpid(pid, &status, WNOHANG);
    } while (w < 0 && errno == EINTR);
    return w != 0;  // ended and reaped, or not ours any more
  });
}

void ChildReapers::Watch(pid_t pid) {
  // Reaped by a worker that looks in now and then, so that shutdown can stop
  // it; a child still running then is left to the system.
  auto reap = [pid](std::stop_token stop) {
    do {
      int status = 0;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) return;
    } while (Worker::SleepFor(stop, kReapPollInterval));
  };
  if (auto st = workers_.Start("child reaper", reap); !st) {
    std::lock_guard lock(mu_);
    unreaped_.push_back(pid);
  }
}

size_t ChildReapers::Unreaped() {
  ReapEnded();
  std::lock_guard lock(mu_);
  return unreaped_.size();
}

void StopChildReapers() { Current<ChildReapers>()->StopAll(); }

Status StartDetached(const std::string& path, const std::vector<std::string>& args) {
  auto reapers = Reapers();
  reapers->ReapEnded();
  pid_t pid = -1;
  if (int rc = Spawn(path, args, {}, &pid); rc != 0) return Fail(ErrorText(rc));
  reapers->Watch(pid);
  return {};
}

ChildResult RunChild(const std::string& path, const std::vector<std::string>& args,
                     const std::optional<std::string>& input, std::chrono::milliseconds limit) {
  ChildResult r;
  const auto deadline = std::chrono::steady_clock::now() + limit;

  Fd out_r, out_w, err_r, err_w, in_parent, in_child;
  if (!MakePipe(out_r, out_w) || !MakePipe(err_r, err_w)) {
    r.start_error = std::string("could not create pipes: ") + ErrorText(errno);
    return r;
  }
  if (input) {
    // A socket pair rather than a pipe: writing to it never raises SIGPIPE
    // when the program exits without reading.
    std::array<int, 2> sv{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv.data()) != 0) {
      r.start_error = std::string("could not create a socket pair: ") + ErrorText(errno);
      return r;
    }
    in_parent.Reset(sv[0]);
    in_child.Reset(sv[1]);
    ::shutdown(in_child.get(), SHUT_WR);
  }

  pid_t pid = -1;
  int rc = Spawn(path, args,
                 {.in = input ? in_child.get() : -1,
                  .out = out_w.get(),
                  .err = err_w.get(),
                  .own_group = true},
                 &pid);
  out_w.Reset();
  err_w.Reset();
  in_child.Reset();
  if (rc != 0) {
    r.start_error = "could not start " + path + ": " + ErrorText(rc);
    return r;
  }
  r.started = true;

  SetNonBlocking(out_r.get());
  SetNonBlocking(err_r.get());
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  size_t written = 0;
  if (input && input->empty()) in_parent.Reset();

  bool out_open = true, err_open = true, ended = false;
  while (!ended) {
    int status = 0;
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      Record(r, status);
      ended = true;
      break;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    // Without a pidfd the exit is noticed by polling waitpid.
    int wait_ms = static_cast<int>(pidfd.get() >= 0 ? left : std::min<long long>(left, 20));

    std::array<pollfd, 4> fds{};
    nfds_t n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) out_i = static_cast<int>(n), fds[n++] = {out_r.get(), POLLIN, 0};
    if (err_open) err_i = static_cast<int>(n), fds[n++] = {err_r.get(), POLLIN, 0};
    if (in_parent.get() >= 0) in_i = static_cast<int>(n), fds[n++] = {in_parent.get(), POLLOUT, 0};
    if (pidfd.get() >= 0) fds[n++] = {pidfd.get(), POLLIN, 0};
    int p = ::poll(fds.data(), n, wait_ms);
    if (p < 0 && errno != EINTR) {
      r.wait_error = std::string("could not wait for it: ") + ErrorText(errno);
      break;
    }
    if (p <= 0) continue;
    if (out_i >= 0 && fds[out_i].revents) out_open = ReadAvailable(out_r.get(), r.out);
    if (err_i >= 0 && fds[err_i].revents) err_open = ReadAvailable(err_r.get(), r.err);
    if (in_i >= 0 && fds[in_i].revents) {
      ssize_t sent = ::send(in_parent.get(), input->data() + written, input->size() - written,
                            MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) written += static_cast<size_t>(sent);
      if ((sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
          written >= input->size())
        in_parent.Reset();
    }
  }

  if (!ended) {
    r.timed_out = r.wait_error.empty();
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Record(r, status);
    return r;
  }
  // The program has ended: everything it wrote is in the pipes. Helpers it
  // left behind may hold them open, so read only what is there.
  if (out_open) ReadAvailable(out_r.get(), r.out);
  if (err_open) ReadAvailable(err_r.get(), r.err);
  return r;
}

}  // namespace morvi
