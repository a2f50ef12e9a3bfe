// Owned background work. Every thread the launcher starts is a Worker: it
// can be asked to stop, sleeps so that a stop request wakes it, and is
// joined when it is destroyed, so no worker outlives what it uses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "app/core/error.h"

namespace morvi {

class Worker {
 public:
  using Body = std::function<void(std::stop_token)>;

  Worker() = default;
  Worker(Worker&&) noexcept = default;
  Worker& operator=(Worker&& other) noexcept;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Asks the worker to stop and waits for it.
  ~Worker() { Join(); }

  // Starts `body` on a thread of its own; a thread that cannot be started
  // is an error naming `what`, and nothing runs.
  static Result<Worker> Start(const std::string& what, Body body);

  bool running() const { return thread_.joinable(); }
  void RequestStop() { thread_.request_stop(); }
  // Asks the worker to stop, then waits for it (no-op when not running).
  // Called from the worker itself, which cannot wait for itself, it ends
  // the program: a worker is never destroyed on its own thread.
  void Join();

  // Sleeps for `d` or until a stop is requested; true when the whole time
  // passed, false when woken by a stop request.
  static bool SleepFor(const std::stop_token& stop, std::chrono::milliseconds d);

 private:
  std::jthread thread_;
};

// A worker that calls `tick` every `period` (the first call right away)
// until it is stopped.
Result<Worker> StartPeriodic(const std::string& what, std::chrono::milliseconds period,
                             std::function<void(std::stop_token)> tick);

// A joined set of short-lived workers (a listener's connections, one-off
// uploads). Finished workers are joined as new ones start; StopAll asks
// each to stop, runs `on_stop` so that a blocking read can be woken, and
// waits for every one.
class WorkerGroup {
 public:
  WorkerGroup() = default;
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  ~WorkerGroup() { StopAll(); }

  // Starts `body`; `wake` (may be null) is called by StopAll after the stop
  // request, from the stopping thread, to wake a worker blocked outside the
  // stop token's reach. Refused once StopAll has run.
  Status Start(const std::string& what, Worker::Body body, std::function<void()> wake = nullptr);
  // Workers not yet finished.
  size_t Running();
  void StopAll();

 private:
  struct Entry {
    Worker worker;
    std::function<void()> wake;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void JoinFinishedLocked(std::list<Entry>& finished);

  std::mutex mu_;
  bool stopped_ = false;
  std::list<Entry> entries_;
};

}  // namespace morvi
