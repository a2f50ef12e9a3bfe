// The message formats between the page and the shell, free of GTK: decoding
// a call from the page, batching events for it, and the queue of work that
// workers hand to the main thread.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/bound.h"
#include "app/core/error.h"
#include "app/core/json_text.h"

namespace morvi {

// One call from the page: the method and its JSON argument array.
struct DecodedCall {
  const BoundMethod* method = nullptr;
  nlohmann::json args;
  // The mark of the page load that made the call ("to": up to 64 letters
  // and digits), or "" when the message has none that is.
  std::string to;
};

// Decodes the page's call message {"to": "mark", "id": N, "args": [...]};
// the page sends {"id": N, "invalid": "why"} when its arguments could not
// be encoded.
// `methods` is the alphabetical method list the ids index. Errors name the
// method when the id is known.
Result<DecodedCall> DecodeCall(std::string_view message,
                               const std::vector<const BoundMethod*>& methods);

// The number a page gave a call it may cancel: the page sends such a call
// as {"call": N, "id": ...}, the number first, so that it is read without
// parsing the arguments. Nothing for any other message.
std::optional<uint64_t> CancellableCallNumber(std::string_view message);

// Whether `message` starts with `key` (never true for an empty key); the
// key is cut off. The page's own script puts the run's key before every
// message; a frame of another origin posting to the handlers has none.
bool StripCallKey(std::string& message, std::string_view key);

// Runs a decoded call: the method's answer (keys in the record's order, or
// a text written already), or its error.
Result<BoundAnswer> RunCall(CallContext& context, const DecodedCall& call);

// Events queued from any thread and handed to the page in batches, one
// script per flush. Order of emission is kept; nothing is dropped. Events
// are held while the page is not ready (before its DOM is ready, and from
// the start of each new load).
class EventQueue {
 public:
  // A batch script stays below this size (unless one event alone is
  // larger); the rest waits for the next flush.
  static constexpr size_t kDefaultMaxScriptBytes = 4 << 20;
  explicit EventQueue(size_t max_script_bytes = kDefaultMaxScriptBytes)
      : max_script_bytes_(max_script_bytes) {}

  // Queues an event. Returns true when the caller must schedule a flush.
  bool Push(std::string_view name, const nlohmann::json& payload);
  // The page became ready (or stopped being ready). Returns true when the
  // caller must schedule a flush.
  bool SetReady(bool ready);
  // The script delivering the next batch, or nothing when no batch is due.
  // `more` tells whether another flush must be scheduled.
  std::optional<std::string> TakeScript(bool* more);
  size_t pending() const;

 private:
  const size_t max_script_bytes_;
  mutable std::mutex mu_;
  std::deque<std::string> queue_;  // each "[name]" or "[name,payload]"
  bool ready_ = false;
  bool scheduled_ = false;
};

// The tasks workers post to the main thread, run there in posting order a
// turn at a time: a turn runs at least one task and stops once its slice
// has passed, so that a burst of work never holds the main loop for the
// whole burst; what is left arms the next turn. A task posted while no turn
// is pending arms one (`arm` adds a one-shot source and answers its id);
// Close disarms a pending turn. Both run under the queue's lock.
class PostedTasks {
 public:
  struct Task {
    std::function<void()> run;
    std::function<void()> cancel;  // instead of `run` when the queue closed first
  };
  PostedTasks(std::function<unsigned()> arm, std::function<void(unsigned)> disarm)
      : arm_(std::move(arm)), disarm_(std::move(disarm)) {}

  // Queues a task from any thread; false (nothing queued) once closed.
  bool Post(Task task);
  // One turn, on the main thread, run by the source `arm` added (which is
  // then done).
  void RunTurn(std::chrono::microseconds slice);
  // Nothing more is queued or run; a pending turn is disarmed and each
  // task left is cancelled, in order.
  void Close();
  bool closed() const;

 private:
  const std::function<unsigned()> arm_;
  const std::function<void(unsigned)> disarm_;
  mutable std::mutex mu_;
  std::deque<Task> tasks_;
  unsigned source_ = 0;  // the pending turn's source, 0 when none is pending
  bool closed_ = false;
};

}  // namespace morvi
