/*
 * Holds log records in a queue bounded by count and bytes and posts them as JSON batches, putting
 * a failed batch back ahead of newer records when there is room. Queue starts a worker run at the
 * threshold, and RunTicker calls Flush on its own thread. Both routes claim running_ first and
 * give it back through EndRun, so one upload at most is under way. queue_mu_ guards the queue,
 * byte count, session id and flags, and is released during the network call.
 */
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
#include "launch/endpoints.h"

namespace morvi {

namespace {

// bytes_ grows and shrinks by this sum, so a record must not change while queued, or the unsigned
// count would drift and could wrap.
size_t RecordBytes(const BridgeMessage& m) {
  return m.level.size() + m.logger.size() + m.msg.size() + m.ts.size() + m.throwable.size();
}

// Independent of the locale: "warn" becomes "WARN", and bytes outside a-z, UTF-8 included, stay as
// they are.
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

}  // namespace

// Drops the oldest records beyond the bounds; returns how many went.
size_t ClientBridge::TrimLocked() {
  size_t dropped = 0;
  // The caller holds queue_mu_. One record over the byte bound by itself is dropped too, so the
  // empty check must come before front().
  while (!queue_.empty() &&
         (queue_.size() > kBridgeQueueMaxRecords || bytes_ > kBridgeQueueMaxBytes)) {
    bytes_ -= RecordBytes(queue_.front());
    queue_.pop_front();
    ++dropped;
  }
  return dropped;
}

// The caller must have claimed running_. The session id is read here, so records queued before it
// was set go out under it.
ClientBridge::RunOutcome ClientBridge::RunUpload() {
  const std::string token = Settings().Token();
  std::deque<BridgeMessage> taken;
  std::string session_id;
  {
    std::lock_guard lock(queue_mu_);
    if (queue_.empty() || token.empty() || session_id_.empty()) return RunOutcome::kNothing;
    taken.swap(queue_);
    bytes_ = 0;
    session_id = session_id_;
  }

  auto body = BuildBridgeUpload(taken, session_id, UtcNow());
  auto sent = api::CallWithToken<void>(token, endpoints::kBridgeClientLogs, body);
  if (!sent) {
    size_t dropped = taken.size();
    {
      std::lock_guard lock(queue_mu_);
      // All or nothing: 700 failed records go back behind 299 new ones, but with 300 new ones the
      // sum reaches 1000 and the 700 are dropped.
      if (taken.size() + queue_.size() < kBridgeQueueMaxRecords) {
        dropped = 0;
        size_t back_bytes = 0;
        for (const auto& m : taken) back_bytes += RecordBytes(m);
        taken.insert(taken.end(), std::make_move_iterator(queue_.begin()),
                     std::make_move_iterator(queue_.end()));
        queue_.swap(taken);
        // bytes_ was zeroed when the batch was taken and now counts just the newer records, so the
        // batch's share is added again.
        bytes_ += back_bytes;
        // The count fits by now, but the bytes may not.
        TrimLocked();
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

bool ClientBridge::BeginRun() {
  std::lock_guard lock(queue_mu_);
  if (running_) return false;
  running_ = true;
  return true;
}

void ClientBridge::EndRun(RunOutcome outcome) {
  {
    std::lock_guard lock(queue_mu_);
    running_ = false;
    // kNothing changes neither flag, so a run without records, token or session does not lift the
    // hold that a failure put on threshold runs.
    if (outcome == RunOutcome::kFailed) last_failed_ = true;
    if (outcome == RunOutcome::kSent) last_failed_ = dropping_ = false;
  }
  idle_.notify_all();
}

std::string ClientBridge::SessionId() {
  std::lock_guard lock(queue_mu_);
  return session_id_;
}

void ClientBridge::SetSessionId(std::string session_id) {
  std::lock_guard lock(queue_mu_);
  session_id_ = std::move(session_id);
}

size_t ClientBridge::Queued() {
  std::lock_guard lock(queue_mu_);
  return queue_.size();
}

void ClientBridge::Queue(BridgeMessage record) {
  // Only the first bytes of a message are ever sent; keep no more.
  if (record.msg.size() > kBridgeMsgMaxBytes)
    record.msg = std::string(CutUtf8(record.msg, kBridgeMsgMaxBytes));
  size_t queued;
  bool first_drop = false;
  {
    std::lock_guard lock(queue_mu_);
    bytes_ += RecordBytes(record);
    queue_.push_back(std::move(record));
    // dropping_ stays set until an upload succeeds, so a long overflow is logged once and not for
    // each record.
    if (TrimLocked() > 0 && !dropping_) first_drop = dropping_ = true;
    queued = queue_.size();
  }
  if (first_drop) AppendLauncherLog("bridge log queue full: dropping the oldest records");
  // Called after the lock is released, because StartFlush takes queue_mu_ itself and the mutex is
  // not recursive.
  if (queued >= kBridgeFlushThreshold) StartFlush(true);
}

void ClientBridge::Flush() {
  if (!BeginRun()) return;
  EndRun(RunUpload());
}

void ClientBridge::StartFlush(bool at_threshold) {
  if (Settings().Token().empty()) return;  // such a run would send nothing
  {
    std::lock_guard lock(queue_mu_);
    if (running_ || (at_threshold && last_failed_)) return;
    // Claimed on the caller's thread, before the worker exists, so two callers at the threshold
    // cannot both start a run.
    running_ = true;
  }
  if (auto st =
          uploads_.Start("bridge upload", [this](const std::stop_token&) { EndRun(RunUpload()); });
      !st) {
    // The records stay queued for the ticker's next run.
    EndRun(RunOutcome::kNothing);
    AppendLauncherLog("bridge log upload: " + st.error().Text());
  }
}

void ClientBridge::RunTicker(const std::stop_token& stop) {
  while (Worker::SleepFor(stop, options_.flush_interval)) Flush();
}

void ClientBridge::WaitForUploads() {
  std::unique_lock lock(queue_mu_);
  idle_.wait(lock, [&] { return !running_; });
}

std::string CurrentBridgeSessionId() { return Current<ClientBridge>()->SessionId(); }

void SetBridgeSessionId(std::string session_id) {
  Current<ClientBridge>()->SetSessionId(std::move(session_id));
}

size_t QueuedBridgeLogs() { return Current<ClientBridge>()->Queued(); }

void QueueBridgeLog(BridgeMessage record) { Current<ClientBridge>()->Queue(std::move(record)); }

void FlushBridgeLogs() { Current<ClientBridge>()->Flush(); }

void StartBridgeFlush(bool at_threshold) { Current<ClientBridge>()->StartFlush(at_threshold); }

nlohmann::ordered_json BuildBridgeUpload(const std::deque<BridgeMessage>& records,
                                         const std::string& session_id, const std::string& now) {
  auto entries = nlohmann::ordered_json::array();
  for (const auto& m : records) {
    nlohmann::ordered_json e;
    e["level"] = m.level.empty() ? std::string("INFO") : AsciiUpper(m.level);
    if (!m.logger.empty()) e["logger"] = m.logger;
    // Cut here as well, so the limit holds for records that did not pass through Queue.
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

}  // namespace morvi
