// The main-thread core of the one window: posting work to the main loop
// and the batched flush of interface events. Only shell/ includes this.
#pragma once

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/core/bound.h"
#include "app/core/launcher_log.h"
#include "shell/bridge.h"
#include "shell/page_script.h"
#include "shell/shell.h"

namespace morvi::shell_internal {

using nlohmann::json;

// Main-thread state of the one window, shared with the ShellContext that
// outlives the main loop (App keeps it).
class ShellCore {
 public:
  explicit ShellCore(const ShellOptions& options) : options_(options) {}

  // Runs `task` on the main thread; `cancel` instead when the shell closed
  // before it could run. Returns false when already closed (nothing runs).
  bool Post(std::function<void()> task, std::function<void()> cancel = nullptr) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    tasks_.push_back({std::move(task), std::move(cancel)});
    if (!drain_source_)
      drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &ShellCore::DrainThunk, this, nullptr);
    return true;
  }

  // Runs `fn` on the main thread and waits for its value; nothing when the
  // shell is closed.
  template <class T>
  std::optional<T> RunOnMain(std::function<T()> fn) {
    if (OnMainThread()) {
      if (IsClosed()) return std::nullopt;
      return fn();
    }
    auto promise = std::make_shared<std::promise<std::optional<T>>>();
    auto future = promise->get_future();
    if (!Post([promise, fn = std::move(fn)] { promise->set_value(fn()); },
              [promise] { promise->set_value(std::nullopt); }))
      return std::nullopt;
    return future.get();
  }

  bool OnMainThread() const { return std::this_thread::get_id() == main_thread_; }
  bool IsClosed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

  // Main thread, after the loop ended: nothing more runs; waiting callers
  // are released.
  void Close() {
    std::vector<Task> left;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      left.swap(tasks_);
      if (drain_source_) g_source_remove(drain_source_);
      drain_source_ = 0;
    }
    for (auto& t : left)
      if (t.cancel) t.cancel();
  }

  void Emit(std::string_view name, const json& payload) {
    if (events_.Push(name, payload)) Post([this] { FlushEvents(); });
  }
  void SetPageReady(bool ready) {
    if (events_.SetReady(ready)) Post([this] { FlushEvents(); });
  }

  const ShellOptions& options() const { return options_; }

  // Main-thread fields.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;

 private:
  struct Task {
    std::function<void()> run;
    std::function<void()> cancel;
  };

  static gboolean DrainThunk(gpointer self) {
    static_cast<ShellCore*>(self)->Drain();
    return G_SOURCE_REMOVE;
  }
  void Drain() {
    std::vector<Task> batch;
    {
      std::lock_guard lock(mu_);
      drain_source_ = 0;
      batch.swap(tasks_);
    }
    for (auto& t : batch) t.run();
  }

  void FlushEvents() {
    bool more = false;
    auto script = events_.TakeScript(&more);
    if (script && view)
      webkit_web_view_evaluate_javascript(view, script->data(), static_cast<gssize>(script->size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    if (more) Post([this] { FlushEvents(); });
  }

  const ShellOptions options_;
  const std::thread::id main_thread_ = std::this_thread::get_id();
  std::mutex mu_;
  std::vector<Task> tasks_;
  guint drain_source_ = 0;
  bool closed_ = false;
  EventQueue events_;
};

}  // namespace morvi::shell_internal
