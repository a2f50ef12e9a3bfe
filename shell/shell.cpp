// The GTK/WebKit shell. The window, the web view and every GTK call live on
// the main thread; bound calls and slow asset requests run on workers (an
// unbounded pool, and one persistent worker for calls that come alone) and
// hand their answers back through the main-thread queue, or to the main
// thread waiting briefly for a call that comes alone.
#include "shell/shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/core/bound.h"
#include "app/core/file_util.h"
#include "app/core/json_text.h"
#include "app/core/launcher_log.h"
#include "app/core/random_id.h"
#include "app/core/settings.h"
#include "app/core/text_util.h"
#include "app/core/thread_util.h"
#include "backend/session.h"
#include "shell/bridge.h"
#include "shell/page_script.h"

namespace morvi {

namespace {

using nlohmann::json;

// Native pop-ups (select lists, choosers, dialogs) in the dark variant of
// the theme, like the page around them. Switching the theme restyles GTK
// for tens of milliseconds on the main thread, so the shell does it once the
// page has drawn its first pane, before it opens a native dialog of its own,
// or a few seconds after the start, whichever comes first. Main thread.
void PreferDarkTheme() {
  static bool done = false;
  if (done) return;
  done = true;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

// The frames of a window icon, largest first: the image scaled to 256 px
// and halved down to 16 px (with 48 px beside them). X11 window managers
// read the icon from _NET_WM_ICON, which GDK leaves unset for a frame of
// 512 px or more, so no frame is larger than 256 px. Decoding and scaling
// touch no GTK state and run on the calling thread.
class IconFrames {
 public:
  IconFrames() = default;
  IconFrames(const IconFrames&) = delete;
  IconFrames& operator=(const IconFrames&) = delete;
  IconFrames(IconFrames&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
  ~IconFrames() { g_list_free_full(list_, g_object_unref); }

  static Result<IconFrames> Decode(const std::string& png, const ShellOptions& options) {
    if (options.on_icon_decoded) options.on_icon_decoded();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* err = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                      png.size(), &err) &&
              gdk_pixbuf_loader_close(loader, &err);
    GdkPixbuf* image = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!image) {
      std::string why = err ? err->message : "not an image";
      g_clear_error(&err);
      if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
      g_object_unref(loader);
      return Fail("unreadable image: " + why);
    }
    IconFrames frames;
    GdkPixbuf* previous = gdk_pixbuf_scale_simple(image, 256, 256, GDK_INTERP_HYPER);
    g_object_unref(loader);
    frames.list_ = g_list_append(frames.list_, previous);
    // Halving with bilinear sampling averages each 2x2 block.
    for (int size = 128; size >= 16; size /= 2) {
      GdkPixbuf* next = gdk_pixbuf_scale_simple(previous, size, size, GDK_INTERP_BILINEAR);
      frames.list_ = g_list_append(frames.list_, next);
      if (size == 64)
        frames.list_ =
            g_list_append(frames.list_, gdk_pixbuf_scale_simple(next, 48, 48, GDK_INTERP_HYPER));
      previous = next;
    }
    return frames;
  }

  GList* list() const { return list_; }

 private:
  GList* list_ = nullptr;
};

// Main-thread state of the one window, shared with the ShellContext that
// outlives the main loop (App keeps it).
class ShellCore {
 public:
  explicit ShellCore(const ShellOptions& options) : options_(options) {}

  // Runs `task` on the main thread; `cancel` instead when the shell closed
  // before it could run. Returns false when already closed (nothing runs).
  bool Post(std::function<void()> task, std::function<void()> cancel = nullptr) {
    return tasks_.Post({std::move(task), std::move(cancel)});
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
  bool IsClosed() const { return tasks_.closed(); }

  // Main thread, after the loop ended: nothing more runs; waiting callers
  // are released.
  void Close() { tasks_.Close(); }

  void Emit(std::string_view name, const json& payload) {
    if (events_.Push(name, payload)) Post([this] { FlushEvents(); });
  }
  void SetPageReady(bool ready) {
    if (events_.SetReady(ready)) Post([this] { FlushEvents(); });
  }

  const ShellOptions& options() const { return options_; }

  // The encoded image the window icon was last made from.
  bool SameIcon(const std::string& png) {
    std::lock_guard lock(mu_);
    return !icon_png_.empty() && icon_png_ == png;
  }
  void RememberIcon(std::string png) {
    std::lock_guard lock(mu_);
    icon_png_ = std::move(png);
  }

  // Main-thread fields.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  uint64_t answers_handed = 0;

 private:
  // The posted tasks run for at most kTurnSlice a turn of the main loop,
  // which gives input, drawing and timers their turn between slices.
  static constexpr auto kTurnSlice = std::chrono::microseconds(1000);
  static gboolean TurnThunk(gpointer self) {
    static_cast<ShellCore*>(self)->tasks_.RunTurn(kTurnSlice);
    return G_SOURCE_REMOVE;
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
  PostedTasks tasks_{
      [this] { return g_idle_add_full(G_PRIORITY_DEFAULT, &ShellCore::TurnThunk, this, nullptr); },
      [](unsigned source) { g_source_remove(source); }};
  std::string icon_png_;
  EventQueue events_;
};

class GtkShellContext : public ShellContext {
 public:
  explicit GtkShellContext(std::shared_ptr<ShellCore> core) : core_(std::move(core)) {}

  void Emit(const std::string& name, const json& payload) override { core_->Emit(name, payload); }

  void ShowWindow() override {
    WindowOp([](GtkWindow* w) {
      gtk_widget_show(GTK_WIDGET(w));
      gtk_window_present(w);
    });
  }
  void HideWindow() override {
    WindowOp([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
  }
  void MinimiseWindow() override { WindowOp(gtk_window_iconify); }
  void UnminimiseWindow() override {
    WindowOp([](GtkWindow* w) {
      gtk_window_deiconify(w);
      gtk_window_present(w);
    });
  }
  void ToggleMaximiseWindow() override {
    WindowOp([](GtkWindow* w) {
      if (gtk_window_is_maximized(w))
        gtk_window_unmaximize(w);
      else
        gtk_window_maximize(w);
    });
  }
  void SetAlwaysOnTop(bool on) override {
    WindowOp([on](GtkWindow* w) { gtk_window_set_keep_above(w, on); });
  }
  void Quit() override {
    core_->RunOnMain<bool>([] {
      if (gtk_main_level() > 0) gtk_main_quit();
      return true;
    });
  }
  // Decodes on the calling thread; the main thread only hands GTK the
  // frames. The image the window already shows is not decoded again.
  Status SetWindowIcon(const std::string& path) override {
    // The season icons are a few hundred KiB; a larger file is not one.
    auto bytes = ReadRegularFile(path, 8 << 20);
    if (!bytes) return Fail("could not load the window icon " + path, bytes.error());
    if (core_->SameIcon(*bytes)) return {};
    auto frames = IconFrames::Decode(*bytes, core_->options());
    if (!frames) return Fail("could not load the window icon " + path, frames.error());
    auto r = core_->RunOnMain<bool>([this, &frames] {
      if (core_->window) gtk_window_set_icon_list(core_->window, frames->list());
      return true;
    });
    if (!r) return Fail("the window is closed");
    core_->RememberIcon(std::move(*bytes));
    return {};
  }
  std::string WindowTitle() override { return core_->options().title; }

  Status InfoDialog(const std::string& title, const std::string& message,
                    const std::string& button) override {
    auto r = core_->RunOnMain<bool>([this, &title, &message, &button] {
      PreferDarkTheme();
      GtkWidget* dialog = gtk_message_dialog_new(core_->window, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                 GTK_BUTTONS_NONE, "%s", title.c_str());
      gtk_dialog_add_button(GTK_DIALOG(dialog), button.c_str(), GTK_RESPONSE_OK);
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
      gtk_dialog_run(GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
      return true;
    });
    if (!r) return Fail("the window is closed");
    return {};
  }

  Result<std::string> SaveFileDialog(const SaveDialogOptions& o) override {
    auto r = core_->RunOnMain<std::string>([this, &o] {
      PreferDarkTheme();
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
          o.title.c_str(), core_->window, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
      GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      if (!o.default_directory.empty())
        gtk_file_chooser_set_current_folder(fc, o.default_directory.c_str());
      if (!o.default_filename.empty())
        gtk_file_chooser_set_current_name(fc, o.default_filename.c_str());
      for (const auto& f : o.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.display_name.c_str());
        // A pattern may list several, separated by ";".
        gchar** parts = g_strsplit(f.pattern.c_str(), ";", -1);
        for (gchar** p = parts; *p; ++p) {
          g_strstrip(*p);
          if (**p) gtk_file_filter_add_pattern(filter, *p);
        }
        g_strfreev(parts);
        gtk_file_chooser_add_filter(fc, filter);
      }
      return RunChooser(chooser);
    });
    if (!r) return Fail("the window is closed");
    return *r;
  }

  Result<std::string> OpenDirectoryDialog(const std::string& title) override {
    auto r = core_->RunOnMain<std::string>([this, &title] {
      PreferDarkTheme();
      return RunChooser(gtk_file_chooser_native_new(
          title.c_str(), core_->window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open", "_Cancel"));
    });
    if (!r) return Fail("the window is closed");
    return *r;
  }

 private:
  // Runs a file chooser and frees it; the chosen path, or "" when the user
  // cancelled.
  static std::string RunChooser(GtkFileChooserNative* chooser) {
    std::string chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
        chosen = name;
        g_free(name);
      }
    }
    g_object_unref(chooser);
    return chosen;
  }

  template <class F>
  void WindowOp(F op) {
    core_->RunOnMain<bool>([this, op] {
      if (core_->window) op(core_->window);
      return true;
    });
  }

  std::shared_ptr<ShellCore> core_;
};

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

struct Run;
struct Job;

// One persistent worker for the calls the main thread waits for (see
// OnCallMessage). After each job it keeps looking for the next one for a
// short while before it sleeps, so a page that calls one method after
// another finds it awake; it takes a job only when it is free, so a slow
// job there holds up nothing but itself.
class QuickLane {
 public:
  QuickLane() = default;
  QuickLane(const QuickLane&) = delete;
  QuickLane& operator=(const QuickLane&) = delete;
  ~QuickLane() { Stop(); }
  // Starts the thread; false (and the lane stays unused) when it cannot.
  bool Start(Run& run);
  // Takes `job` when the lane is free; leaves it alone and answers false
  // otherwise.
  bool TryTake(std::unique_ptr<Job>& job);
  // Ends the thread and joins it; the caller makes sure no job runs.
  void Stop();

 private:
  void Loop(Run& run);

  static constexpr auto kAwake = std::chrono::microseconds(300);
  std::atomic<Job*> slot_{nullptr};
  std::atomic<bool> busy_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool started_ = false;
  std::thread thread_;
};

// The unbounded pool of call workers: a job goes to an idle worker, or to a
// new one when none is idle, so a slow call holds up nothing but itself.
// Stop joins every worker.
class CallPool {
 public:
  explicit CallPool(Run& run) : run_(run) {}
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;
  ~CallPool();
  // Queues `job`; even when no new thread can be started it stays queued and
  // a running worker takes it next.
  void Push(std::unique_ptr<Job> job);
  // Lets the workers finish what is queued, then joins them.
  void Stop();

 private:
  void Loop();

  Run& run_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Job>> jobs_;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Everything RunShell owns for the length of one run.
struct Run {
  App* app = nullptr;
  std::shared_ptr<ShellCore> core;
  std::shared_ptr<GtkShellContext> context;
  std::vector<const BoundMethod*> methods;
  AssetHandler assets;
  CallPool pool{*this};
  QuickLane lane;
  // Requested when the window closes; every call's context carries it.
  std::stop_source stop;
  Gate started;
  bool dom_ready_hook_ran = false;
  bool loaded = false;
  bool first_frame_reported = false;
  std::chrono::steady_clock::time_point last_call;  // main thread

  // Set when the page that asked for the running asset requests is gone (a
  // new load began, or the window closed); replaced for the next page.
  // Main thread only; workers read the flag they were given.
  std::shared_ptr<std::atomic<bool>> page_gone = std::make_shared<std::atomic<bool>>(false);
  void PageGone() {
    page_gone->store(true);
    page_gone = std::make_shared<std::atomic<bool>>(false);
  }

  // The calls the page may cancel, by the page load that made them and the
  // number the page gave them. The main thread adds and cancels; a call's
  // worker removes its own entry when it ends.
  uint64_t page_load = 0;  // main thread
  // The key the page's own script puts before every message; a message
  // without it comes from another frame or page and is refused.
  std::string call_key;
  uint64_t refusal_logged_load = 0;  // main thread
  std::mutex cancel_mu;
  std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<std::stop_source>> cancellable;

  void Cancel(uint64_t n) {
    std::lock_guard lock(cancel_mu);
    auto it = cancellable.find({page_load, n});
    if (it != cancellable.end()) it->second->request_stop();
  }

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
  // No call or asset request is running.
  bool Idle() {
    std::lock_guard lock(work_mu);
    return in_flight == 0;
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

CallPool::~CallPool() { Stop(); }

void CallPool::Push(std::unique_ptr<Job> job) {
  std::unique_lock lock(mu_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size()) {
    cv_.notify_one();
    return;
  }
  auto thread = StartThread([this] { Loop(); });
  if (!thread) {
    AppendLauncherLog("could not start a worker thread: " + thread.error().Text());
    return;
  }
  threads_.push_back(std::move(*thread));
}

void CallPool::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, and nothing left to run
    std::unique_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job->RunOnWorker(run_);
    job.reset();
    lock.lock();
  }
}

void CallPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
    cv_.notify_all();
  }
  for (auto& t : threads) t.join();
}

// Runs `job` on a worker: the quick lane when `quick` and the lane is free,
// else the pool.
void Submit(Run& run, std::unique_ptr<Job> job, bool quick = false) {
  run.WorkBegun();
  if (quick && run.lane.TryTake(job)) return;
  run.pool.Push(std::move(job));
}

bool QuickLane::Start(Run& run) {
  auto thread = StartThread([this, &run] { Loop(run); });
  if (!thread) {
    AppendLauncherLog("could not start the quick call worker: " + thread.error().Text());
    return false;
  }
  thread_ = std::move(*thread);
  started_ = true;
  return true;
}

bool QuickLane::TryTake(std::unique_ptr<Job>& job) {
  bool free = false;
  if (!started_ || !busy_.compare_exchange_strong(free, true, std::memory_order_acq_rel))
    return false;
  slot_.store(job.release(), std::memory_order_release);
  std::lock_guard lock(mu_);
  cv_.notify_one();
  return true;
}

void QuickLane::Loop(Run& run) {
  for (;;) {
    Job* job = nullptr;
    const auto until = std::chrono::steady_clock::now() + kAwake;
    // Yielding, so that on a busy machine the wait gives way to others.
    while (!(job = slot_.exchange(nullptr, std::memory_order_acquire)) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    if (!job) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_ || slot_.load(std::memory_order_acquire); });
      if (stop_) return;
      continue;
    }
    std::unique_ptr<Job>(job)->RunOnWorker(run);
    busy_.store(false, std::memory_order_release);
  }
}

void QuickLane::Stop() {
  if (!started_) return;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    cv_.notify_one();
  }
  thread_.join();
  started_ = false;
}

// ---------- Bound calls ----------

// How long the main thread waits for the answer of a call that arrives
// while no other work runs, before leaving it to the main loop. Most calls
// end within it (a decode, a record lookup, an encode), and the answer then
// goes back without a second wake-up of the main loop; a slow call costs
// the main thread this much once and then runs on like any other.
constexpr auto kQuickCallWait = std::chrono::microseconds(100);
// Calls closer together than this are a burst (a page firing many at once;
// one round trip to the page takes far longer).
constexpr auto kBurstGap = std::chrono::microseconds(20);
// How long the calls still running when the window closes have to end once
// their stop token is requested.
constexpr auto kCallsEndWithin = std::chrono::milliseconds(3000);
// The exit status of a run whose calls did not end within it (EX_SOFTWARE):
// an internal fault, not a normal end.
constexpr int kCallsDidNotEnd = 70;

// An answer at least this long goes to the page beside the call's reply
// (see Handback::HandOver): WebKit's reply makes a script string of the
// text in this process and copies it again to the page, which a script's
// literal does not. Below it the reply alone is quicker.
constexpr size_t kHandedAnswerBytes = size_t{128} << 10;
// A handed answer goes in pieces of at most this many bytes, this many on
// their way at a time: the page reads one while the next is on its way, and
// WebKit's copies of a script, kept until the page has run it, stay a few
// pieces' size however long the answer.
constexpr size_t kHandedPieceBytes = size_t{4} << 20;
constexpr int kHandedPiecesAtOnce = 2;
// What a call whose answer the page did not keep is answered.
constexpr const char* kAnswerNotKeptText = "the answer did not reach the page";

// A call's reply handle and its answer. The handle is touched only on the
// main thread: by the main thread waiting in OnCallMessage, or by the task
// the worker posts when nobody waits.
struct Handback : std::enable_shared_from_this<Handback> {
  enum State : int { kWaiting, kDone, kPosted };
  std::atomic<int> state{kPosted};
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
  std::shared_ptr<ShellCore> core;
  bool ok = false;
  std::string text;
  std::string to;  // the mark of the page load that made the call
  // A handed answer, on the main thread: its number, what was sent of it,
  // the pieces the page has still to run, and whether it kept every one run
  // so far.
  uint64_t number = 0;
  std::string script;  // the piece on its way
  size_t sent = 0;     // bytes of the text sent
  int pieces_sent = 0;
  int pieces_out = 0;
  bool all_kept = true;

  // Main thread.
  void Answer() {
    if (ok && text.size() >= kHandedAnswerBytes && !to.empty() && core->view) {
      HandOver();
      return;
    }
    if (ok) {
      JSCValue* value = jsc_value_new_string(js, text.c_str());
      std::string().swap(text);  // the page's string holds it now
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
    }
    Release();
  }
  void Release() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
    reply = nullptr;
    js = nullptr;
  }

  // Main thread. The text goes to the page piece after piece, a few on
  // their way at a time (the page runs them in the order sent), each as the
  // string literal of one fixed call written by the JSON writer, so that no
  // character of it is read as script. (Not as arguments of
  // webkit_web_view_call_async_javascript_function: WebKit keeps a copy of
  // every string argument in this process for good.) The page keeps a
  // piece only when it is the load that made the call (a reload since
  // refuses it) and the piece follows the ones it kept before. Once the
  // page has run every piece, the reply carries the answer's number, by
  // which the page takes and parses the whole text, once; or, when a piece
  // was refused, an error.
  void HandOver() {
    number = ++core->answers_handed;
    for (int i = 0; i < kHandedPiecesAtOnce && sent < text.size(); ++i) SendPiece();
  }
  void SendPiece() {
    size_t end = std::min(text.size(), sent + kHandedPieceBytes);
    // A piece never ends inside a character.
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    const std::string_view piece(text.data() + sent, end - sent);
    const bool last = end == text.size();
    // WebKit copies the script before the call returns, so one buffer
    // serves every piece.
    script.clear();
    script.reserve(piece.size() + piece.size() / 8 + 128);
    script += "window.__morviTake(";
    bool written = AppendJsonString(script, to);
    script += ',';
    script += std::to_string(number);
    script += ',';
    script += std::to_string(pieces_sent++);
    script += ',';
    // The writer's text is UTF-8, so this always succeeds.
    written = written && AppendJsonString(script, piece);
    // 1 marks the last piece.
    script += last ? ",1)" : ",0)";
    sent = end;
    if (last || !written) std::string().swap(text);
    if (!written) {
      std::string().swap(script);
      all_kept = false;
      if (pieces_out == 0) Handed();
      return;
    }
    ++pieces_out;
    webkit_web_view_evaluate_javascript(
        core->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        &Handback::OnPiece, new std::shared_ptr<Handback>(shared_from_this()));
    if (last) std::string().swap(script);
  }
  static void OnPiece(GObject* view, GAsyncResult* result, gpointer user) {
    std::unique_ptr<std::shared_ptr<Handback>> self(static_cast<std::shared_ptr<Handback>*>(user));
    GError* error = nullptr;
    JSCValue* kept =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    Handback& hb = **self;
    hb.all_kept = hb.all_kept && kept && jsc_value_is_boolean(kept) && jsc_value_to_boolean(kept);
    if (kept) g_object_unref(kept);
    g_clear_error(&error);
    --hb.pieces_out;
    // A refused piece ends the hand-over: the rest would be refused too.
    if (hb.all_kept && !hb.text.empty() && !hb.core->IsClosed()) {
      hb.SendPiece();
    } else if (hb.pieces_out == 0) {
      std::string().swap(hb.text);
      hb.Handed();
    }
  }
  void Handed() {
    if (core->IsClosed()) {
      Release();
      return;
    }
    if (all_kept) {
      JSCValue* value = jsc_value_new_number(js, static_cast<double>(number));
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, kAnswerNotKeptText);
    }
    Release();
    if (core->options().on_answer_handed) core->options().on_answer_handed(all_kept);
  }
};

struct CallJob : Job {
  std::string message;
  std::shared_ptr<Handback> handback;
  // A call the page may cancel: its own stop, requested by the page or
  // when the window closes.
  std::shared_ptr<std::stop_source> own;
  std::pair<uint64_t, uint64_t> key;

  void RunOnWorker(Run& run) override {
    run.started.Wait();
    auto call = DecodeCall(message, run.methods);
    Result<BoundAnswer> result = Fail("no call");
    if (call) {
      std::stop_token stop = run.stop.get_token();
      auto pass_on = [own = own] {
        if (own) own->request_stop();
      };
      std::stop_callback closing(stop, pass_on);
      if (own) stop = own->get_token();
      CallContext context(run.context, stop, &SessionNow);
      result = RunCall(context, *call);
    } else {
      result = std::unexpected(call.error());
    }
    if (own) {
      std::lock_guard lock(run.cancel_mu);
      auto it = run.cancellable.find(key);
      if (it != run.cancellable.end() && it->second == own) run.cancellable.erase(it);
    }
    // What the call was given is not needed any more.
    std::string().swap(message);
    if (call) {
      call->args = nullptr;
      handback->to = std::move(call->to);
    }
    handback->ok = result.has_value();
    handback->text = result ? AnswerText(std::move(*result)) : result.error().Text();
    result = Fail("answered");  // a large result's values go before the page's copy is made
    int waiting = Handback::kWaiting;
    if (!handback->state.compare_exchange_strong(waiting, Handback::kDone,
                                                 std::memory_order_acq_rel)) {
      // Nobody waits: the main loop answers. Once the shell has closed, the
      // reply is left alone: WebKit objects are only touched on the main
      // thread.
      auto hb = handback;
      run.core->Post([hb] { hb->Answer(); }, [hb] { hb->Release(); });
    }
    run.WorkDone();
  }
};

// What a frame other than the interface's own page gets for a call.
constexpr const char* kForeignCallText = "refused: not the launcher's page";

// Whether the message starts with the page's key; the key is cut off. A
// message without it is logged once per page load.
bool TakeCallKey(Run& run, std::string& message) {
  if (StripCallKey(message, run.call_key)) return true;
  if (run.refusal_logged_load != run.page_load + 1) {
    run.refusal_logged_load = run.page_load + 1;
    AppendLauncherLog("refused a message to the launcher from outside the interface's page");
  }
  return false;
}

gboolean OnCallMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer user) {
  auto& run = *static_cast<Run*>(user);
  auto job = std::make_unique<CallJob>();
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    job->message = text ? text : "";
    g_free(text);
  }
  if (!TakeCallKey(run, job->message)) {
    webkit_script_message_reply_return_error_message(reply, kForeignCallText);
    return TRUE;
  }
  if (auto n = CancellableCallNumber(job->message)) {
    job->own = std::make_shared<std::stop_source>();
    job->key = {run.page_load, *n};
    std::lock_guard lock(run.cancel_mu);
    run.cancellable[job->key] = job->own;
  }
  auto hb = std::make_shared<Handback>();
  hb->reply = webkit_script_message_reply_ref(reply);
  hb->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  hb->core = run.core;
  job->handback = hb;
  // Only a call that comes alone is waited for: nothing else running, and
  // no other call just before it (a burst of calls is served by the main
  // loop, not one wait after another).
  const auto arrived = std::chrono::steady_clock::now();
  const bool alone = arrived - run.last_call > kBurstGap && run.Idle();
  run.last_call = arrived;
  if (alone) hb->state.store(Handback::kWaiting, std::memory_order_relaxed);
  Submit(run, std::move(job), alone);
  if (!alone) return TRUE;
  const auto until = arrived + kQuickCallWait;
  while (hb->state.load(std::memory_order_acquire) == Handback::kWaiting &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  int waiting = Handback::kWaiting;
  if (hb->state.compare_exchange_strong(waiting, Handback::kPosted, std::memory_order_acq_rel))
    return TRUE;  // still running: its worker posts the answer
  hb->Answer();   // done while we waited
  return TRUE;
}

// The floor of a round trip: the reply straight from the handler.
gboolean OnFloorMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer) {
  gchar* text = jsc_value_to_string(value);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text ? text : "");
  g_free(text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// ---------- Window messages from the page ----------

std::optional<GdkWindowEdge> EdgeNamed(const std::string& name) {
  static const std::pair<const char*, GdkWindowEdge> kEdges[] = {
      {"north-west", GDK_WINDOW_EDGE_NORTH_WEST},
      {"north", GDK_WINDOW_EDGE_NORTH},
      {"north-east", GDK_WINDOW_EDGE_NORTH_EAST},
      {"west", GDK_WINDOW_EDGE_WEST},
      {"east", GDK_WINDOW_EDGE_EAST},
      {"south-west", GDK_WINDOW_EDGE_SOUTH_WEST},
      {"south", GDK_WINDOW_EDGE_SOUTH},
      {"south-east", GDK_WINDOW_EDGE_SOUTH_EAST},
  };
  for (const auto& [n, e] : kEdges)
    if (name == n) return e;
  return std::nullopt;
}

// Starts a move or resize of the window from where the pointer is now, if
// the primary button is still down.
void BeginPointerDrag(GtkWindow* window, std::optional<GdkWindowEdge> edge) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  guint32 time = gtk_get_current_event_time();
  if (edge)
    gtk_window_begin_resize_drag(window, *edge, 1, x, y, time);
  else
    gtk_window_begin_move_drag(window, 1, x, y, time);
}

void OnPageReady(Run& run) {
  run.core->SetPageReady(true);
  if (run.dom_ready_hook_ran) return;
  run.dom_ready_hook_ran = true;
  struct DomReadyJob : Job {
    void RunOnWorker(Run& r) override {
      r.started.Wait();
      r.app->DomReady();
      r.WorkDone();
    }
  };
  Submit(run, std::make_unique<DomReadyJob>());
}

void OnWindowMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer user) {
  auto& run = *static_cast<Run*>(user);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string raw = text ? text : "";
  g_free(text);
  if (!TakeCallKey(run, raw)) return;
  json message = json::parse(raw, nullptr, false);
  if (!message.is_object() || !message["op"].is_string()) return;
  const std::string op = message["op"];
  GtkWindow* w = run.core->window;
  if (op == "domready") {
    OnPageReady(run);
  } else if (op == "cancel") {
    if (message["call"].is_number_unsigned()) run.Cancel(message["call"].get<uint64_t>());
  } else if (op == "first-pane") {
    if (run.core->options().on_first_pane) run.core->options().on_first_pane();
    PreferDarkTheme();
  } else if (!w) {
    return;
  } else if (op == "move") {
    BeginPointerDrag(w, std::nullopt);
  } else if (op == "resize") {
    auto edge = message.contains("edge") && message["edge"].is_string()
                    ? EdgeNamed(message["edge"].get<std::string>())
                    : std::nullopt;
    if (edge && !gtk_window_is_maximized(w)) BeginPointerDrag(w, edge);
  } else if (op == "toggle-maximise") {
    run.context->ToggleMaximiseWindow();
  } else if (op == "minimise") {
    run.context->MinimiseWindow();
  } else if (op == "hide") {
    run.context->HideWindow();
  } else if (op == "show") {
    run.context->ShowWindow();
  } else if (op == "quit") {
    run.context->Quit();
  }
}

// ---------- Assets ----------

void FinishAsset(WebKitURISchemeRequest* request, const AssetResponse& response) {
  std::shared_ptr<GBytes> bytes = response.bytes;
  if (!bytes) {
    auto* copy = new std::string(response.body);
    bytes.reset(g_bytes_new_with_free_func(
                    copy->data(), copy->size(),
                    [](gpointer p) { delete static_cast<std::string*>(p); }, copy),
                g_bytes_unref);
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes.get());
  WebKitURISchemeResponse* out =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes.get())));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(
      out, static_cast<guint>(response.status),
      soup_status_get_phrase(static_cast<guint>(response.status)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers.entries())
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (const std::string* type = response.headers.Get("Content-Type"))
    webkit_uri_scheme_response_set_content_type(out, type->c_str());
  webkit_uri_scheme_response_set_http_headers(out, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, out);
  g_object_unref(out);
}

struct AssetJob : Job {
  AssetRequest req;
  WebKitURISchemeRequest* request = nullptr;

  ~AssetJob() override {
    if (request) g_object_unref(request);
  }
  void RunOnWorker(Run& run) override {
    auto response = std::make_shared<AssetResponse>();
    run.assets(req, *response);
    auto* r = request;
    request = nullptr;
    run.core->Post(
        [r, response] {
          FinishAsset(r, *response);
          g_object_unref(r);
        },
        [r] { g_object_unref(r); });
    run.WorkDone();
  }
};

void OnAssetRequest(WebKitURISchemeRequest* request, gpointer user) {
  auto& run = *static_cast<Run*>(user);
  AssetRequest req;
  const gchar* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  bool own_host = false;
  bool path_ok = false;
  if (uri) {
    const char* host = g_uri_get_host(uri);
    own_host = host && g_ascii_strcasecmp(host, kAppHost) == 0;
    if (auto path = DecodeRequestPath(g_uri_get_path(uri))) {
      req.path = std::move(*path);
      path_ok = true;
    }
    if (const char* q = g_uri_get_query(uri)) req.query = q;
    g_uri_unref(uri);
  }
  if (req.path.empty()) req.path = "/";
  // A path that does not decode ("%00", a bad escape) names nothing.
  if (!own_host || !path_ok || req.path.front() != '/') {
    AssetResponse response;
    AssetSecurityMiddleware(NotFoundHandler())(req, response);
    FinishAsset(request, response);
    return;
  }
  if (BundleHas(req.path)) {
    // Embedded files are served from memory right here.
    AssetResponse response;
    run.assets(req, response);
    FinishAsset(request, response);
    return;
  }
  auto job = std::make_unique<AssetJob>();
  req.abandoned = [gone = run.page_gone] { return gone->load(); };
  job->req = std::move(req);
  job->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  Submit(run, std::move(job));
}

// ---------- Web view signals ----------

bool IsAppAddress(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string origin = std::string(kAppOrigin) + "/";
  return u == kAppOrigin || u.starts_with(origin);
}

// An address of the world map's origin: the one page the interface frames
// (its content security policy allows no other frame).
bool IsMapAddress(const char* uri) {
  if (!uri) return false;
  const std::string origin = WebOrigin(uri);
  return !origin.empty() && origin == WebOrigin(Settings().Get().MapAddress());
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(req);
      if (IsAppAddress(uri) || (uri && std::string_view(uri) == "about:blank") ||
          IsMapAddress(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        // Only the address without its query or fragment: those may carry
        // a token.
        std::string shown = uri ? uri : "(none)";
        shown = shown.substr(0, shown.find_first_of("?#"));
        AppendLauncherLog("refused navigation to " + shown);
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                       gpointer) {
  // Only editable fields keep their menu (cut, copy, paste).
  return !webkit_hit_test_result_context_is_editable(hit);
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer user) {
  auto& run = *static_cast<Run*>(user);
  // The map's origin may fill a frame, never the window.
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED && uri && !IsAppAddress(uri) &&
      std::string_view(uri) != "about:blank") {
    AppendLauncherLog("stopped a page outside the interface from opening in the window");
    webkit_web_view_stop_loading(view);
  }
  if (event == WEBKIT_LOAD_STARTED) {
    run.PageGone();   // the old page's image fetches end
    ++run.page_load;  // and its calls can no longer be cancelled by number
    run.core->SetPageReady(false);
    run.loaded = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    run.loaded = true;
    if (run.core->options().on_first_frame && !run.first_frame_reported)
      gtk_widget_queue_draw(GTK_WIDGET(run.core->view));
  }
}

gboolean OnDrawAfter(GtkWidget*, cairo_t*, gpointer user) {
  auto& run = *static_cast<Run*>(user);
  if (run.loaded && !run.first_frame_reported) {
    run.first_frame_reported = true;
    run.core->options().on_first_frame();
  }
  return FALSE;
}

gboolean OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                gpointer) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  AppendLauncherLog(std::string("the web view's page process ") + why);
  return FALSE;
}

void OnClose(WebKitWebView*, gpointer user) {
  auto& run = *static_cast<Run*>(user);
  if (run.core->window) gtk_widget_destroy(GTK_WIDGET(run.core->window));
}

void OnDestroy(GtkWidget*, gpointer user) {
  auto& run = *static_cast<Run*>(user);
  run.core->window = nullptr;
  run.core->view = nullptr;
  if (gtk_main_level() > 0) gtk_main_quit();
}

WebKitWebView* OnAutomationCreateWebView(WebKitAutomationSession*, gpointer user) {
  return static_cast<Run*>(user)->core->view;
}

void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer user) {
  auto& run = *static_cast<Run*>(user);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, run.core->options().program_name.c_str());
  webkit_application_info_set_version(info, 3, 4, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(OnAutomationCreateWebView), &run);
}

// The page's alert, confirm and prompt dialogs, in the launcher's own
// dialog with its title (WebKit's default is titled with the page's
// address).
gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer user) {
  auto& run = *static_cast<Run*>(user);
  // Under WebDriver the session answers the page's dialogs itself.
  if (run.core->options().automation) return FALSE;
  PreferDarkTheme();
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const bool asks = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* box = gtk_message_dialog_new(
      run.core->window,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, asks ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
      "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), run.core->options().title.c_str());
  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))),
                      entry);
    gtk_widget_show(entry);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  const bool accepted = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_OK;
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // A cancelled prompt answers null.
      if (accepted)
        webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
      break;
    default:
      break;
  }
  gtk_widget_destroy(box);
  return TRUE;
}

std::string MethodNamesScript(const std::vector<const BoundMethod*>& methods) {
  json names = json::array();
  for (const auto* m : methods) names.push_back(m->name);
  return "Object.defineProperty(window, '__morviMethods', {value: Object.freeze(" +
         JsonText(names) + ")});";
}

// A script for the top frame of the interface's own origin only.
void AddUserScript(WebKitUserContentManager* ucm, const std::string& source) {
  const std::string pattern = std::string(kAppOrigin) + "/*";
  const gchar* const allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

}  // namespace

Status RunShell(App& app, const ShellOptions& options) {
  auto call_key = RandomHexToken(32);
  if (!call_key) return Fail("could not make the page's call key", call_key.error());
  g_set_prgname(options.program_name.c_str());
  // The start icon is decoded beside the display's and the view's set-up.
  std::future<Result<IconFrames>> icon;
  if (!options.icon_png.empty())
    icon = std::async(std::launch::async,
                      [&options] { return IconFrames::Decode(options.icon_png, options); });
  if (!gtk_init_check(nullptr, nullptr)) return Fail("cannot open the display");

  auto run_owner = std::make_unique<Run>();
  Run& run = *run_owner;
  run.app = &app;
  run.core = std::make_shared<ShellCore>(options);
  run.context = std::make_shared<GtkShellContext>(run.core);
  run.methods = (options.methods ? *options.methods : AllMethods()).Sorted();
  run.assets = AssetSecurityMiddleware(
      EmbeddedAssetServer(options.asset_handler ? options.asset_handler : NotFoundHandler()));
  run.call_key = *call_key;
  run.lane.Start(run);

  // The web context: ephemeral data, the app's scheme, no other windows.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(ctx, kAppScheme, OnAssetRequest, &run, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(OnAutomationStarted), &run);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm,
                   (std::string("script-message-with-reply-received::") + kCallHandler).c_str(),
                   G_CALLBACK(OnCallMessage), &run);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kCallHandler,
                                                                         nullptr);
  g_signal_connect(ucm, (std::string("script-message-received::") + kWindowHandler).c_str(),
                   G_CALLBACK(OnWindowMessage), &run);
  webkit_user_content_manager_register_script_message_handler(ucm, kWindowHandler);
  if (options.floor_handler) {
    g_signal_connect(ucm, "script-message-with-reply-received::morviFloor",
                     G_CALLBACK(OnFloorMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "morviFloor",
                                                                           nullptr);
  }
  AddUserScript(ucm, PageScript(run.call_key));
  AddUserScript(ucm, MethodNamesScript(run.methods));

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  GdkRGBA background{options.bg_red / 255.0, options.bg_green / 255.0, options.bg_blue / 255.0,
                     options.bg_alpha};
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, "settings", settings,
      "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), &run);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), &run);
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), &run);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), &run);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), &run);
  g_signal_connect(view, "close", G_CALLBACK(OnClose), &run);
  g_signal_connect(view, "script-dialog", G_CALLBACK(OnScriptDialog), &run);
  if (options.on_first_frame) g_signal_connect_after(view, "draw", G_CALLBACK(OnDrawAfter), &run);

  // The window: frameless, the app's background colour behind the page.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_widget_set_name(window, "morvi-window");
  GtkCssProvider* css = gtk_css_provider_new();
  gchar* rule =
      g_strdup_printf("#morvi-window { background-color: rgba(%d,%d,%d,%g); }", options.bg_red,
                      options.bg_green, options.bg_blue, options.bg_alpha);
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  g_free(rule);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(OnDestroy), &run);
  run.core->window = GTK_WINDOW(window);
  run.core->view = view;

  // The start-up hook runs beside the first paint; calls wait until the
  // settings file is read, not for the keyring.
  std::thread startup([&run] {
    run.app->Startup(run.context, [&run] { run.started.Open(); });
    run.started.Open();
  });

  std::string start = std::string(kAppOrigin) + (options.start_path.starts_with("/") ? "" : "/") +
                      options.start_path;
  webkit_web_view_load_uri(view, start.c_str());
  // The page's process starts before the main thread waits for the icon.
  if (icon.valid()) {
    if (auto frames = icon.get(); frames) {
      gtk_window_set_icon_list(GTK_WINDOW(window), frames->list());
      run.core->RememberIcon(options.icon_png);
    } else {
      AppendLauncherLog("window icon unreadable: " + frames.error().Text());
    }
  }
  gtk_widget_show_all(window);
  guint dark_later = g_timeout_add_seconds(
      3,
      [](gpointer) {
        PreferDarkTheme();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  // Still pending when the window closed within its first seconds.
  if (GSource* pending = g_main_context_find_source_by_id(nullptr, dark_later))
    g_source_destroy(pending);

  // The end of a run, in one order. No call is taken any more: the main
  // loop has ended and the shell context refuses work for it.
  if (run.core->window) gtk_widget_destroy(GTK_WIDGET(run.core->window));
  run.core->Close();
  // The running calls are asked to stop, image fetches end, and the calls
  // get kCallsEndWithin to return; their answers go nowhere.
  run.PageGone();
  run.stop.request_stop();
  run.started.Wait();  // start-up's services are all in place
  if (!run.AwaitWorkers(kCallsEndWithin)) {
    // A call that did not end still uses what the services hold: nothing is
    // taken from beneath it. The settings are saved and the process ends.
    AppendLauncherLog("calls still running " + std::to_string(kCallsEndWithin.count()) +
                      " ms after the window closed; the launcher ends without them");
    app.LastSave();
    std::_Exit(kCallsDidNotEnd);
  }
  run.lane.Stop();
  run.pool.Stop();
  // Then the services, newest first, and the last save.
  app.Shutdown();
  startup.join();
  run_owner.reset();
  g_object_unref(ctx);
  return {};
}

}  // namespace morvi
