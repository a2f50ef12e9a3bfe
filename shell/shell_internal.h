// One run's state and the signal handlers of the shell, each defined in the
// file of its concern. Only shell/ includes this.
#pragma once

#include "shell/gtk_shell_context.h"
#include "shell/main_thread.h"

namespace morvi::shell_internal {

using nlohmann::json;

// Start-up gate: bound calls and the DOM-ready hook wait until the start-up
// hook has finished.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Everything RunShell owns for the length of one run.
struct Run {
  App* app = nullptr;
  std::shared_ptr<ShellCore> core;
  std::shared_ptr<GtkShellContext> context;
  std::vector<const BoundMethod*> methods;
  AssetHandler assets;
  GThreadPool* pool = nullptr;
  Gate started;
  bool dom_ready_hook_ran = false;
  bool loaded = false;
  bool first_frame_reported = false;

  // Calls and asset requests still running on workers.
  std::mutex work_mu;
  std::condition_variable work_cv;
  int in_flight = 0;

  void WorkBegun() {
    std::lock_guard lock(work_mu);
    ++in_flight;
  }
  void WorkDone() {
    std::lock_guard lock(work_mu);
    if (--in_flight == 0) work_cv.notify_all();
  }
  // Waits a bounded time for running workers at exit.
  bool AwaitWorkers(std::chrono::milliseconds limit) {
    std::unique_lock lock(work_mu);
    return work_cv.wait_for(lock, limit, [this] { return in_flight == 0; });
  }
};

// One unit of work for the pool.
struct Job {
  virtual ~Job() = default;
  virtual void RunOnWorker(Run& run) = 0;
};

// The pool's entry: runs one Job.
void PoolThunk(gpointer data, gpointer user);
// Queues `job` on the pool of `run`.
void Submit(Run& run, std::unique_ptr<Job> job);

// Call dispatch (calls.cpp).
gboolean OnCallMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer user);
// Window messages from the page: ready, dragging and resizing
// (window_drag.cpp).
void OnWindowMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer user);
// The app: scheme (asset_scheme.cpp).
void OnAssetRequest(WebKitURISchemeRequest* request, gpointer user);
// Web-view signals and automation (view_signals.cpp).
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer user);
GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                       gpointer user);
void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer user);
gboolean OnDrawAfter(GtkWidget*, cairo_t*, gpointer user);
gboolean OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                gpointer user);
void OnClose(WebKitWebView*, gpointer user);
void OnDestroy(GtkWidget*, gpointer user);
WebKitWebView* OnAutomationCreateWebView(WebKitAutomationSession*, gpointer user);
void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer user);

}  // namespace morvi::shell_internal
