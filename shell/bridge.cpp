/*
 * Turns page messages into method calls, and queues events and worker tasks on their way to the
 * main thread. A message's key must be cut off first, since both the call number and the JSON are
 * read from its first byte; the decoded call then runs with its exceptions turned into errors. The
 * two queues each guard their state with a mutex and remember whether a flush or turn is already
 * pending, so that a burst asks for one and not one for each item.
 */
#include "shell/bridge.h"

#include <algorithm>

#include "app/core/text_util.h"

namespace morvi {

using nlohmann::json;

Result<DecodedCall> DecodeCall(std::string_view message,
                               const std::vector<const BoundMethod*>& methods) {
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
  // refuses.
  json envelope = json::parse(message, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object())
    return Fail("malformed call message: not a JSON object");
  auto id = envelope.find("id");
  // Negative and fractional ids fail here, so the index below needs only an upper bound.
  if (id == envelope.end() || !id->is_number_unsigned())
    return Fail("malformed call message: no method id");
  auto index = id->get<uint64_t>();
  if (index >= methods.size()) return Fail("unknown method id " + std::to_string(index));
  const BoundMethod* method = methods[index];
  // Looked at before "args", because a message with "invalid" carries no arguments and would
  // otherwise report the wrong reason.
  if (auto invalid = envelope.find("invalid"); invalid != envelope.end())
    return Fail(method->name + ": arguments are not JSON: " +
                (invalid->is_string() ? invalid->get<std::string>() : JsonText(*invalid)));
  auto args = envelope.find("args");
  if (args == envelope.end()) return Fail(method->name + ": no arguments given");
  DecodedCall call{method, std::move(*args), {}};
  if (auto to = envelope.find("to"); to != envelope.end() && to->is_string()) {
    const auto& mark = to->get_ref<const std::string&>();
    // An unfit mark does not fail the call; `to` just stays empty.
    if (!mark.empty() && mark.size() <= 64 && std::all_of(mark.begin(), mark.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        }))
      call.to = mark;
  }
  return call;
}

std::optional<uint64_t> CancellableCallNumber(std::string_view message) {
  constexpr std::string_view kHead = "{\"call\":";
  if (!message.starts_with(kHead)) return std::nullopt;
  message.remove_prefix(kHead.size());
  uint64_t n = 0;
  size_t digits = 0;
  // Sixteen digits cannot overflow 64 bits. For {"call":12,"id":3} the loop stops at the comma
  // with n = 12; a seventeenth digit stands where the comma must be, so the number is refused.
  for (; digits < message.size() && digits < 16; ++digits) {
    const char c = message[digits];
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (digits == 0 || digits >= message.size() || message[digits] != ',') return std::nullopt;
  return n;
}

bool StripCallKey(std::string& message, std::string_view key) {
  if (key.empty() || message.size() < key.size() ||
      !ConstantTimeEqual(std::string_view(message).substr(0, key.size()), key))
    return false;
  message.erase(0, key.size());
  return true;
}

Result<BoundAnswer> RunCall(CallContext& context, const DecodedCall& call) {
  try {
    return call.method->invoke(context, call.args);
  } catch (const std::exception& e) {
    return Fail(call.method->name + " failed: " + e.what());
  } catch (...) {
    return Fail(call.method->name + " failed");
  }
}

// The text is built before the lock is taken, so a large payload does not hold up other threads. A
// null payload is left out: ["tick"] rather than ["tick",null].
bool EventQueue::Push(std::string_view name, const json& payload) {
  std::string item(1, '[');
  item += JsonText(json(name));
  if (!payload.is_null()) {
    item += ',';
    item += JsonText(payload);
  }
  item += ']';
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(item));
  if (!ready_ || scheduled_) return false;
  scheduled_ = true;
  return true;
}

bool EventQueue::SetReady(bool ready) {
  std::lock_guard lock(mu_);
  ready_ = ready;
  // When the page stops being ready, a flush already scheduled stays marked; it will find nothing
  // due and clear the mark itself.
  if (!ready_ || scheduled_ || queue_.empty()) return false;
  scheduled_ = true;
  return true;
}

std::optional<std::string> EventQueue::TakeScript(bool* more) {
  std::lock_guard lock(mu_);
  *more = false;
  // Cleared even when no batch is due, or later pushes would wait for a flush that has already
  // happened.
  scheduled_ = false;
  if (!ready_ || queue_.empty()) return std::nullopt;
  std::string script = "window.__morviEvents([";
  bool first = true;
  while (!queue_.empty()) {
    std::string& item = queue_.front();
    // The first event goes out whatever its size; otherwise one above the limit would block the
    // queue for good.
    if (!first && script.size() + item.size() + 3 > max_script_bytes_) break;
    if (!first) script += ',';
    script += item;
    first = false;
    queue_.pop_front();
  }
  script += "]);";
  // The mark is set here on the caller's behalf, so a push before the next flush does not ask for
  // a second one.
  if (!queue_.empty()) *more = scheduled_ = true;
  return script;
}

size_t EventQueue::pending() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

bool PostedTasks::Post(Task task) {
  std::lock_guard lock(mu_);
  // Once closed, neither of the task's functions is called; the caller learns it from the result
  // alone.
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  if (source_ == 0) source_ = arm_();
  return true;
}

void PostedTasks::RunTurn(std::chrono::microseconds slice) {
  // The lock is taken twice a turn, not once a task, so that workers posting
  // meanwhile seldom hold the main thread up. The turn's source is done
  // when the turn starts: a task posted while a task of this turn runs a
  // nested main loop arms its own turn, which that loop runs.
  std::deque<Task> turn;
  {
    std::lock_guard lock(mu_);
    source_ = 0;
    if (closed_) return;
    turn.swap(tasks_);
  }
  const auto until = std::chrono::steady_clock::now() + slice;
  while (!turn.empty()) {
    Task task = std::move(turn.front());
    turn.pop_front();
    task.run();
    // Checked after the task, so even a slice of zero makes progress. With a slice of 4 ms and
    // tasks of 3 ms, two run and the rest wait.
    if (std::chrono::steady_clock::now() >= until) break;
  }
  std::lock_guard lock(mu_);
  if (closed_) {
    // A task closed the queue: what this turn did not reach is cancelled.
    for (auto& t : turn)
      if (t.cancel) t.cancel();
    return;
  }
  if (turn.empty()) return;
  // What is left runs before what was posted since, at the next turn.
  tasks_.insert(tasks_.begin(), std::make_move_iterator(turn.begin()),
                std::make_move_iterator(turn.end()));
  // A task posted during this turn may have armed the next one already, and that turn takes the
  // leftovers too.
  if (source_ == 0) source_ = arm_();
}

void PostedTasks::Close() {
  std::deque<Task> left;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    left.swap(tasks_);
    if (source_ != 0) disarm_(source_);
    source_ = 0;
  }
  // Cancelled after the lock is released, so a cancel function may call back into this queue.
  for (auto& t : left)
    if (t.cancel) t.cancel();
}

bool PostedTasks::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace morvi
