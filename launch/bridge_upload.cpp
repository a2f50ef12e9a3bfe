#include "launch/bridge_upload.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "app/core/launcher_log.h"
#include "app/core/settings.h"
#include "app/core/text_util.h"
#include "app/core/worker.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"

namespace morvi {

namespace {

enum class RunOutcome { kNothing, kSent, kFailed };

// Guards the session id and the queue; never held during network I/O and
// never together with the bridge's own lock.
struct QueueState {
  std::mutex mu;
  std::condition_variable idle;
  std::string session_id;
  std::deque<BridgeMessage> queue;
  size_t bytes = 0;
  bool running = false;      // an upload run is under way
  bool last_failed = false;  // the last run that sent something failed
  bool dropping = false;     // records were dropped since the last logged drop
};
// Never destroyed: workers may still use it while the process exits.
QueueState& Queue() {
  static auto* q = new QueueState;
  return *q;
}

// The upload workers; stopped and joined at shutdown.
WorkerGroup& Uploads() {
  static auto* g = [] {
    auto* group = new WorkerGroup;
    std::atexit([] { Uploads().StopAll(); });
    return group;
  }();
  return *g;
}

std::atomic<long long> g_interval_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kBridgeFlushInterval).count()};

size_t RecordBytes(const BridgeMessage& m) {
  return m.level.size() + m.logger.size() + m.msg.size() + m.ts.size() + m.throwable.size();
}

// Drops the oldest records beyond the bounds; returns how many went.
size_t TrimLocked(QueueState& q) {
  size_t dropped = 0;
  while (!q.queue.empty() &&
         (q.queue.size() > kBridgeQueueMaxRecords || q.bytes > kBridgeQueueMaxBytes)) {
    q.bytes -= RecordBytes(q.queue.front());
    q.queue.pop_front();
    ++dropped;
  }
  return dropped;
}

std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string UtcNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  (void)std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  (void)std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms.count()));
  return out;
}

RunOutcome RunUpload() {
  const std::string token = Settings().Token();
  auto& q = Queue();
  std::deque<BridgeMessage> taken;
  std::string session_id;
  {
    std::lock_guard lock(q.mu);
    if (q.queue.empty() || token.empty() || q.session_id.empty()) return RunOutcome::kNothing;
    taken.swap(q.queue);
    q.bytes = 0;
    session_id = q.session_id;
  }

  auto body = BuildBridgeUpload(taken, session_id, UtcNow());
  auto sent = api::CallWithToken<void>(token, endpoints::kBridgeClientLogs, body);
  if (!sent) {
    size_t dropped = taken.size();
    {
      std::lock_guard lock(q.mu);
      if (taken.size() + q.queue.size() < kBridgeQueueMaxRecords) {
        dropped = 0;
        size_t back_bytes = 0;
        for (const auto& m : taken) back_bytes += RecordBytes(m);
        taken.insert(taken.end(), std::make_move_iterator(q.queue.begin()),
                     std::make_move_iterator(q.queue.end()));
        q.queue.swap(taken);
        q.bytes += back_bytes;
        TrimLocked(q);
      }
    }
    AppendLauncherLog("bridge log upload failed: " + sent.error().Text());
    if (dropped > 0)
      AppendLauncherLog("bridge log upload: dropped " + std::to_string(dropped) + " records");
    return RunOutcome::kFailed;
  }
  AppendLauncherLog("bridge log upload: sent " + std::to_string(taken.size()) + " records");
  return RunOutcome::kSent;
}

bool BeginRun() {
  auto& q = Queue();
  std::lock_guard lock(q.mu);
  if (q.running) return false;
  q.running = true;
  return true;
}

void EndRun(RunOutcome outcome) {
  auto& q = Queue();
  {
    std::lock_guard lock(q.mu);
    q.running = false;
    if (outcome == RunOutcome::kFailed) q.last_failed = true;
    if (outcome == RunOutcome::kSent) q.last_failed = q.dropping = false;
  }
  q.idle.notify_all();
}

}  // namespace

std::string CurrentBridgeSessionId() {
  auto& q = Queue();
  std::lock_guard lock(q.mu);
  return q.session_id;
}

void SetBridgeSessionId(std::string session_id) {
  auto& q = Queue();
  std::lock_guard lock(q.mu);
  q.session_id = std::move(session_id);
}

size_t QueuedBridgeLogs() {
  auto& q = Queue();
  std::lock_guard lock(q.mu);
  return q.queue.size();
}

void QueueBridgeLog(BridgeMessage record) {
  // Only the first bytes of a message are ever sent; keep no more.
  if (record.msg.size() > kBridgeMsgMaxBytes)
    record.msg = std::string(CutUtf8(record.msg, kBridgeMsgMaxBytes));
  auto& q = Queue();
  size_t queued;
  bool first_drop = false;
  {
    std::lock_guard lock(q.mu);
    q.bytes += RecordBytes(record);
    q.queue.push_back(std::move(record));
    if (TrimLocked(q) > 0 && !q.dropping) first_drop = q.dropping = true;
    queued = q.queue.size();
  }
  if (first_drop) AppendLauncherLog("bridge log queue full: dropping the oldest records");
  if (queued >= kBridgeFlushThreshold) StartBridgeFlush(true);
}

nlohmann::ordered_json BuildBridgeUpload(const std::deque<BridgeMessage>& records,
                                         const std::string& session_id, const std::string& now) {
  auto entries = nlohmann::ordered_json::array();
  for (const auto& m : records) {
    nlohmann::ordered_json e;
    e["level"] = m.level.empty() ? std::string("INFO") : AsciiUpper(m.level);
    if (!m.logger.empty()) e["logger"] = m.logger;
    e["msg"] = std::string(CutUtf8(m.msg, kBridgeMsgMaxBytes));
    e["ts"] = m.ts.empty() ? now : m.ts;
    if (!m.throwable.empty()) e["throwable"] = m.throwable;
    entries.push_back(std::move(e));
  }
  nlohmann::ordered_json body;
  body["session_uuid"] = session_id;
  body["entries"] = std::move(entries);
  return body;
}

void FlushBridgeLogs() {
  if (!BeginRun()) return;
  EndRun(RunUpload());
}

void StartBridgeFlush(bool at_threshold) {
  if (Settings().Token().empty()) return;  // such a run would send nothing
  auto& q = Queue();
  {
    std::lock_guard lock(q.mu);
    if (q.running || (at_threshold && q.last_failed)) return;
    q.running = true;
  }
  if (auto st = Uploads().Start("bridge upload", [](std::stop_token) { EndRun(RunUpload()); });
      !st) {
    // The records stay queued for the ticker's next run.
    EndRun(RunOutcome::kNothing);
    AppendLauncherLog("bridge log upload: " + st.error().Text());
  }
}

void RunBridgeFlushTicker(std::stop_token stop) {
  while (Worker::SleepFor(stop, std::chrono::milliseconds(g_interval_ms.load()))) FlushBridgeLogs();
}

void StopBridgeUploads() { Uploads().StopAll(); }

void SetBridgeFlushIntervalForTest(std::chrono::milliseconds interval) {
  g_interval_ms = interval.count();
}

void WaitForBridgeFlushForTest() {
  auto& q = Queue();
  std::unique_lock lock(q.mu);
  q.idle.wait(lock, [&] { return !q.running; });
}

void ResetBridgeQueueForTest() {
  WaitForBridgeFlushForTest();
  auto& q = Queue();
  std::lock_guard lock(q.mu);
  q.queue.clear();
  q.bytes = 0;
  q.session_id.clear();
  q.last_failed = false;
  q.dropping = false;
}

}  // namespace morvi
