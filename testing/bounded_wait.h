// Waits with an end, for tests that wait for a thread or a process: a fault
// then fails the test in seconds instead of holding it until CTest's
// time-out.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace morvi::testing {

// Longer than any wait of a passing test, even under a sanitizer on a
// loaded machine.
inline constexpr std::chrono::seconds kWaitBound{10};

// A one-time signal that one thread opens and others wait for.
class Signal {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Whether the signal opened within `bound`.
  [[nodiscard]] bool Wait(std::chrono::milliseconds bound = kWaitBound) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Polls `done` every few milliseconds; whether it held within `bound`.
template <class Done>
[[nodiscard]] bool WaitUntil(Done done, std::chrono::milliseconds bound = kWaitBound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Reaps the child `pid` as waitpid does, waiting at most `bound`: a child
// still running then is killed and reaped, and the answer is -1.
inline pid_t WaitForChild(pid_t pid, int* status, std::chrono::milliseconds bound = kWaitBound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (true) {
    const pid_t got = ::waitpid(pid, status, WNOHANG);
    if (got == -1 && errno == EINTR) continue;
    if (got != 0) return got;
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, status, 0) == -1 && errno == EINTR) {
      }
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace morvi::testing
