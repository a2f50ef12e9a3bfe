// The client install lock: one lock for the whole process, and with it an
// advisory file lock in the data folder, so that no two installs, repairs or
// clean-ups work on the same client set at once, in this process or in
// another launcher. A thread that holds it may take it again (an install
// runs the repairs, which take it too).
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "app/core/error.h"

namespace morvi::game {

// The file that carries the advisory lock in the data folder.
inline constexpr const char* kInstallLockFileName = "install.lock";
// The text of a lock that was not free within its bound.
inline constexpr const char* kInstallInProgressText = "an update is in progress";

class ClientInstallLock {
 public:
  // Waits for the lock of `data_dir`, creating the folder (mode 0755, with
  // its parents) when it is missing.
  static Result<ClientInstallLock> Acquire(const std::string& data_dir);
  // As Acquire, but gives up after `wait`: the error, of kind kTimedOut,
  // says that an update is in progress.
  static Result<ClientInstallLock> AcquireWithin(const std::string& data_dir,
                                                 std::chrono::milliseconds wait);

  ClientInstallLock(ClientInstallLock&& other) noexcept : owns_(other.owns_) {
    other.owns_ = false;
  }
  ClientInstallLock& operator=(ClientInstallLock&&) = delete;
  ClientInstallLock(const ClientInstallLock&) = delete;
  ~ClientInstallLock();

 private:
  ClientInstallLock() = default;
  static Result<ClientInstallLock> Take(const std::string& data_dir,
                                        std::optional<std::chrono::milliseconds> wait);
  bool owns_ = false;
};

// Whether the game client is running. The launch sets it when the client
// process has started and clears it when the process has ended; a swap is
// refused while it is set.
// Non-zero while the game client runs; set and cleared by the client launch
// and its process watcher on their own threads, read by the window's close.
std::atomic<int>& GameClientRunning();
bool IsGameClientRunning();
void SetGameClientRunning(bool running);

}  // namespace morvi::game
