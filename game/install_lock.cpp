#include "game/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/core/file_util.h"
#include "app/core/paths.h"
#include "app/core/text_util.h"

namespace morvi::game {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFileLockPoll = std::chrono::milliseconds(20);

// The process's side of the lock. A flag under a mutex and a condition
// rather than std::timed_mutex, whose timed wait ThreadSanitizer cannot see
// (it takes an unlock after a timed lock for a fault).
class ProcessLock {
 public:
  void lock() {
    std::unique_lock guard(mu_);
    free_.wait(guard, [this] { return !held_; });
    held_ = true;
  }
  bool try_lock_until(Clock::time_point deadline) {
    std::unique_lock guard(mu_);
    if (!free_.wait_until(guard, deadline, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(mu_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable free_;
  bool held_ = false;
};

ProcessLock process_mu;
// The holder's nesting depth and the descriptor of its file lock; both are
// touched only by the thread that holds process_mu.
thread_local int depth = 0;
int lock_fd = -1;

Error InProgress() { return Error(kInstallInProgressText).WithCode(ErrorCode::kTimedOut); }

// Takes the file lock, waiting until `deadline` when one is given.
Status LockFile(const std::string& data_dir, std::optional<Clock::time_point> deadline) {
  std::string path = JoinPath(data_dir, kInstallLockFileName);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0)
    return Fail(ErrorCode::kIo, "could not open the install lock",
                Error(path + ": " + ErrorText(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(ErrorCode::kIo, "could not open the install lock",
                Error(path + " is not a regular file"));
  }
  while (::flock(fd, deadline ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK && deadline) {
      if (Clock::now() >= *deadline) {
        ::close(fd);
        return Fail(InProgress());
      }
      std::this_thread::sleep_for(kFileLockPoll);
      continue;
    }
    int err = errno;
    ::close(fd);
    return Fail(ErrorCode::kIo, "could not take the install lock",
                Error(path + ": " + ErrorText(err)));
  }
  lock_fd = fd;
  return {};
}

}  // namespace

Result<ClientInstallLock> ClientInstallLock::Acquire(const std::string& data_dir) {
  return Take(data_dir, std::nullopt);
}

Result<ClientInstallLock> ClientInstallLock::AcquireWithin(const std::string& data_dir,
                                                           std::chrono::milliseconds wait) {
  return Take(data_dir, wait);
}

Result<ClientInstallLock> ClientInstallLock::Take(const std::string& data_dir,
                                                  std::optional<std::chrono::milliseconds> wait) {
  ClientInstallLock lock;
  if (depth > 0) {
    ++depth;
    lock.owns_ = true;
    return lock;
  }
  std::optional<Clock::time_point> deadline;
  if (wait) {
    deadline = Clock::now() + *wait;
    if (!process_mu.try_lock_until(*deadline)) return Fail(InProgress());
  } else {
    process_mu.lock();
  }
  if (auto made = MakeDirs(data_dir, 0755); !made) {
    process_mu.unlock();
    return Fail(ErrorCode::kIo, "could not create the launcher folder", made.error());
  }
  if (auto locked = LockFile(data_dir, deadline); !locked) {
    process_mu.unlock();
    return std::unexpected(locked.error());
  }
  depth = 1;
  lock.owns_ = true;
  return lock;
}

ClientInstallLock::~ClientInstallLock() {
  if (!owns_ || --depth > 0) return;
  ::close(lock_fd);  // releases the file lock
  lock_fd = -1;
  process_mu.unlock();
}

// The one running flag, which the window's close reads too.
std::atomic<int>& GameClientRunning() {
  static std::atomic<int> running{0};
  return running;
}
bool IsGameClientRunning() { return GameClientRunning().load() != 0; }
void SetGameClientRunning(bool running) { GameClientRunning().store(running ? 1 : 0); }

}  // namespace morvi::game
