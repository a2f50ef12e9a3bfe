#include "game/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "app/core/file_util.h"
#include "app/core/paths.h"
#include "app/core/text_util.h"

namespace morvi::game {
namespace {

std::mutex process_mu;
// The holder's nesting depth and the descriptor of its file lock; both are
// touched only by the thread that holds process_mu.
thread_local int depth = 0;
int lock_fd = -1;

Status LockFile(const std::string& data_dir) {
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
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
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
  ClientInstallLock lock;
  if (depth > 0) {
    ++depth;
    lock.owns_ = true;
    return lock;
  }
  process_mu.lock();
  if (auto made = MakeDirs(data_dir, 0755); !made) {
    process_mu.unlock();
    return Fail(ErrorCode::kIo, "could not create the launcher folder", made.error());
  }
  if (auto locked = LockFile(data_dir); !locked) {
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
