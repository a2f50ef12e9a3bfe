#include "app/core/worker.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app/core/thread_util.h"

namespace morvi {

Worker& Worker::operator=(Worker&& other) noexcept {
  if (this != &other) {
    Join();
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Result<Worker> Worker::Start(const std::string& what, Body body) {
  Worker w;
  auto thread = StartJThread(std::move(body));
  if (!thread) return Fail(ErrorCode::kIo, what + ": " + thread.error().Text());
  w.thread_ = std::move(*thread);
  return w;
}

void Worker::Join() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  if (thread_.get_id() == std::this_thread::get_id()) {
    // It could neither wait for itself nor be left running unjoined: whoever
    // owns a worker destroys it from another thread.
    std::fprintf(stderr, "morvi: a worker was destroyed on its own thread\n");
    std::abort();
  }
  thread_.join();
}

bool Worker::SleepFor(const std::stop_token& stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

Result<Worker> StartPeriodic(const std::string& what, std::chrono::milliseconds period,
                             std::function<void(std::stop_token)> tick) {
  return Worker::Start(what, [period, tick = std::move(tick)](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      tick(stop);
      if (!Worker::SleepFor(stop, period)) break;
    }
  });
}

void WorkerGroup::JoinFinishedLocked(std::list<Entry>& finished) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->done->load()) {
      auto next = std::next(it);
      finished.splice(finished.end(), entries_, it);
      it = next;
    } else {
      ++it;
    }
  }
}

Status WorkerGroup::Start(const std::string& what, Worker::Body body, std::function<void()> wake) {
  std::list<Entry> finished;  // joined outside the lock, when this goes
  std::lock_guard lock(mu_);
  JoinFinishedLocked(finished);
  if (stopped_) return Fail(ErrorCode::kClosed, what + ": shutting down");
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto worker = Worker::Start(what, [body = std::move(body), done](std::stop_token stop) {
    body(std::move(stop));
    done->store(true);
  });
  if (!worker) return Fail(worker.error());
  entries_.push_back({std::move(*worker), std::move(wake), std::move(done)});
  return {};
}

size_t WorkerGroup::Running() {
  std::list<Entry> finished;
  std::lock_guard lock(mu_);
  JoinFinishedLocked(finished);
  return entries_.size();
}

void WorkerGroup::StopAll() {
  std::list<Entry> all;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    all.swap(entries_);
  }
  for (auto& e : all) {
    e.worker.RequestStop();
    if (e.wake) e.wake();
  }
  all.clear();  // joins each
}

}  // namespace morvi
