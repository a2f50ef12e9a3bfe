// The queue of the game client's log records and their upload to the
// backend in batches.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>

#include "launch/bridge.h"

namespace morvi {

// A queue this long starts an upload at once.
inline constexpr size_t kBridgeFlushThreshold = 100;
// After a failed upload the records go back only while fewer than this
// many would be queued; the queue never holds more.
inline constexpr size_t kBridgeQueueMaxRecords = 1000;
// The queue's bound in message bytes.
inline constexpr size_t kBridgeQueueMaxBytes = 16 * 1024 * 1024;
inline constexpr size_t kBridgeMsgMaxBytes = 16000;

// Each of these is of the current bridge (Current<ClientBridge>, bridge.h).
//
// Queues one log record (the oldest go when the queue is full) and, at the
// threshold, starts an upload run on its own worker.
void QueueBridgeLog(BridgeMessage record);
void SetBridgeSessionId(std::string session_id);
size_t QueuedBridgeLogs();

// The request body of one upload of `records` for `session_id`; `now` is
// the time stamp of records that carry none.
nlohmann::ordered_json BuildBridgeUpload(const std::deque<BridgeMessage>& records,
                                         const std::string& session_id, const std::string& now);

// One upload run. When a run is already under way this one is absorbed
// into it and returns at once.
void FlushBridgeLogs();
// Starts one upload run on its own worker unless a run is under way or
// nobody is signed in.
// `at_threshold` runs are also skipped after a failed upload, until a run
// from the ticker or a disconnect has gone through.
void StartBridgeFlush(bool at_threshold);
// The bridge's ticker runs FlushBridgeLogs every flush interval
// (kBridgeFlushInterval unless its options say otherwise).

}  // namespace morvi
