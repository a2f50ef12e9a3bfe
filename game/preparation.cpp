/*
 * Runs five preparation steps side by side after sign-in and reports their progress as loader
 * events. PrepareAfterSignIn builds one Flow, starts a worker for each step, waits for five
 * completion messages and joins the threads. The steps are independent but for one link:
 * StatusWorker passes the fetched status document, or an empty value, to ClientWorker through a
 * channel. A failed step does not stop the others and no error is returned; failures show up in
 * the events, and some also in the launcher log.
 */
#include "game/preparation.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "app/core/call_context.h"
#include "app/core/file_util.h"
#include "app/core/launcher_log.h"
#include "app/core/paths.h"
#include "app/core/version.h"
#include "app/core/worker.h"
#include "game/cache_root.h"
#include "game/client_install.h"
#include "game/loader_progress.h"
#include "game/runtime.h"
#include "game/zip_extract.h"

namespace morvi {
namespace {

constexpr const char* kUnknownVersion = "version unknown";

// A channel with room for `capacity` values. Put waits only while it is
// full; Take waits for a value or the close, and answers nothing once the
// channel is closed and empty.
template <class T>
class Channel {
 public:
  explicit Channel(size_t capacity) : capacity_(capacity) {}

  void Put(T value) {
    std::unique_lock lock(mu_);
    // The condition is tested again after each wake-up, so a spurious one does no harm.
    room_.wait(lock, [&] { return values_.size() < capacity_; });
    values_.push_back(std::move(value));
    ready_.notify_one();
  }
  void Close() {
    std::lock_guard lock(mu_);
    // Set under the mutex, so a Take between its test and its sleep cannot miss the close.
    closed_ = true;
    ready_.notify_all();
  }
  std::optional<T> Take() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return !values_.empty() || closed_; });
    // Tests for values, not for closed_: what was put before the close is still handed out.
    if (values_.empty()) return std::nullopt;
    T value = std::move(values_.front());
    values_.pop_front();
    room_.notify_one();
    return value;
  }

 private:
  std::mutex mu_;
  // Takers wait on ready_ and putters on room_, so a notify_one wakes the right side.
  std::condition_variable ready_, room_;
  std::deque<T> values_;
  size_t capacity_;
  bool closed_ = false;
};

using StatusChannel = Channel<std::optional<LauncherStatusDocument>>;
using DoneChannel = Channel<std::string>;

// What one call's workers share; it outlives them (the call joins them all).
struct Flow {
  // A reference to the caller's function. It stays valid because PrepareAfterSignIn does not
  // return before the workers are joined.
  const std::function<std::shared_ptr<ShellContext>()>& shell;
  std::stop_token stop;  // the call's: ends the downloads under way
  std::string data_dir;
  std::string java;
  std::string archive;
  // Room for the single status, so StatusWorker never waits for a reader. That matters when it
  // runs on the calling thread before the client step has started.
  StatusChannel status{1};
  // One place for each step. If all five ran on the calling thread, the first Take would come only
  // after the fifth Put; with four places that Put would wait for ever.
  DoneChannel done{5};

  void Emit(const char* loader, const std::string& title, const std::string& detail, int64_t pct,
            bool finished, const std::string& err = "") {
    EmitLoaderProgress(shell(), loader, title, detail, pct, finished, err);
  }
  // The two closing events of a failed step.
  void Failed(const char* loader, const std::string& title, const std::string& lead,
              const std::string& err) {
    // For the lead "Java runtime failed: " and the error "offline", the first event shows "Java
    // runtime failed: offline" and the second "offline", marked done and with err set.
    Emit(loader, title, lead + err, 100, false);
    Emit(loader, title, err, 100, true, err);
  }
};

void CleanupWorker(Flow& f) {
  int n = game::CleanupStaleDownloads(f.data_dir, LoaderReporter(f.shell, kLoaderCleanup));
  // With n = 3 the events read "Found 3 leftover downloads" and then "Cleanup done: 3 removed".
  // With none found the closing event still comes, with 0.
  if (n > 0) {
    f.Emit(kLoaderCleanup, kCleanupStepTitle, "Found " + std::to_string(n) + " leftover downloads",
           100, false);
  } else {
    f.Emit(kLoaderCleanup, kCleanupStepTitle, "No leftover downloads", 100, false);
  }
  f.Emit(kLoaderCleanup, kCleanupStepTitle, "Cleanup done: " + std::to_string(n) + " removed", 100,
         true);
  f.done.Put(kLoaderCleanup);
}

void StatusWorker(Flow& f) {
  f.Emit(kLoaderLauncher, kLauncherStepTitle, "Checking the launcher status", 0, false);
  auto doc = FetchLauncherStatus();
  // The version shown is this launcher's own, not one taken from the document.
  const std::string version = kLauncherVersion;
  if (!doc) {
    const std::string err = doc.error().Text();
    f.Emit(kLoaderLauncher, kLauncherStepTitle, "Launcher status unavailable", 100, false);
    f.Emit(kLoaderLauncher, kLauncherStepTitle, err, 100, true, err);
    // An empty value is still a value: it wakes ClientWorker, which then reports itself offline.
    f.status.Put(std::nullopt);
  } else {
    f.Emit(kLoaderLauncher, kLauncherStepTitle, "Launcher status received, v" + version, 100,
           false);
    f.Emit(kLoaderLauncher, kLauncherStepTitle, "Launcher v" + version, 100, true);
    f.status.Put(std::move(*doc));
  }
  f.status.Close();
  // The names in this channel are only counted, never read, so this one need not match the loader
  // name.
  f.done.Put("status");
}

void RuntimeWorker(Flow& f) {
  // The stop token goes along, so ending the call also ends a download under way here.
  auto st =
      game::EnsureJavaRuntime(f.data_dir, f.java, LoaderReporter(f.shell, kLoaderJre), f.stop);
  if (st) {
    f.Emit(kLoaderJre, kJreStepTitle, "Java runtime ready", 100, true);
  } else {
    AppendLauncherLog("preparation: Java runtime failed: " + st.error().Text());
    f.Failed(kLoaderJre, kJreStepTitle, "Java runtime failed: ", st.error().Text());
  }
  f.done.Put(kLoaderJre);
}

void ClientWorker(Flow& f) {
  f.Emit(kLoaderClient, kClientStepTitle, "Waiting for the launcher status", 0, false);
  std::optional<LauncherStatusDocument> doc;
  // Take adds its own optional around the document's. The outer one is empty when the channel
  // closed without a value, the inner one when the fetch failed; either way doc stays empty.
  if (auto taken = f.status.Take()) doc = std::move(*taken);
  if (!doc) {
    f.Emit(kLoaderClient, kClientStepTitle, "No launcher status: the client is not checked", 100,
           false);
    f.Emit(kLoaderClient, kClientStepTitle, "offline", 100, true, "offline");
  } else if (auto st = game::EnsureClientJar(f.data_dir, f.archive, doc->client,
                                             LoaderReporter(f.shell, kLoaderClient), f.stop);
             !st) {
    AppendLauncherLog("preparation: game client failed: " + st.error().Text());
    f.Failed(kLoaderClient, kClientStepTitle, "Game client failed: ", st.error().Text());
  } else {
    f.Emit(kLoaderClient, kClientStepTitle, "Game client ready: " + ShownClientVersion(f.data_dir),
           100, true);
  }
  f.done.Put(kLoaderClient);
}

void CacheWorker(Flow& f) {
  f.Emit(kLoaderCache, game::kCacheStepTitle, "Checking the game cache", 0, false);
  // No stop token is passed here, so after a stop the call still waits for this step to return.
  auto st = game::EnsureCacheRoot(LoaderReporter(f.shell, kLoaderCache));
  if (st) {
    f.Emit(kLoaderCache, game::kCacheStepTitle, game::CacheReadiness(ClientCacheDir()), 100, true);
  } else {
    AppendLauncherLog("preparation: game cache failed: " + st.error().Text());
    f.Failed(kLoaderCache, game::kCacheStepTitle, "Game cache failed: ", st.error().Text());
  }
  f.done.Put(kLoaderCache);
}

}  // namespace

std::string ShownClientVersion(const std::string& data_dir) {
  std::string installed = game::InstalledClientVersion(data_dir);
  return installed.empty() ? kUnknownVersion : installed;
}

void PrepareAfterSignIn(const std::function<std::shared_ptr<ShellContext>()>& shell,
                        std::stop_token stop) {
  Flow flow{.shell = shell, .stop = std::move(stop), .data_dir = LauncherDataDir()};
  std::ignore = MakeDirs(flow.data_dir, 0755);  // the steps fail on their own
  flow.java = ClientInstallDir();
  flow.archive = ClientJarPath();

  // The status step must come before the client step. If neither gets a thread, they run here in
  // this order, and a client step placed first would wait for ever for a status.
  const std::pair<const char*, void (*)(Flow&)> workers[] = {
      {kLoaderCleanup, CleanupWorker}, {kLoaderLauncher, StatusWorker}, {kLoaderJre, RuntimeWorker},
      {kLoaderClient, ClientWorker},   {kLoaderCache, CacheWorker},
  };
  // Declared after flow and so destroyed before it, as the threads hold references to flow.
  std::vector<Worker> threads;  // joined when they go
  for (const auto& [name, work] : workers) {
    // work is captured by value because the loop variable changes, flow by reference because all
    // steps share it.
    auto started = Worker::Start(std::string("preparation ") + name,
                                 [&flow, work](const std::stop_token&) { work(flow); });
    if (started) {
      threads.push_back(std::move(*started));
      continue;
    }
    // Without a thread of its own the step runs here; the ones before it
    // have started or finished, so the client step still gets its status.
    AppendLauncherLog(std::string("preparation: the ") + name +
                      " step runs without its own worker: " + started.error().Text());
    work(flow);
  }
  // Each step puts one name on success and on failure alike, so five Takes mean that all are
  // through. A new step needs this count and the channel's room raised too.
  for (int i = 0; i < 5; ++i) (void)flow.done.Take();
  // A worker may still be returning from its last Put, so the threads are joined before flow goes
  // away.
  for (auto& t : threads) t.Join();
}

void RunPostLoginFlow(CallContext& call) {
  // Capturing call by reference is sound because PrepareAfterSignIn returns only after its workers
  // have ended.
  PrepareAfterSignIn([&call] { return call.shared_shell(); }, call.stop());
}

}  // namespace morvi
