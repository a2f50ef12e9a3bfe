// The game-client bridge: a loopback listener on which the running game
// client proves itself with a one-time token and then streams its log
// records as JSON lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/core/error.h"
#include "app/core/events.h"
#include "app/core/instance.h"
#include "app/core/shell_context.h"
#include "app/core/worker.h"
#include "net/loopback.h"

namespace morvi {

// One JSON line of the bridge, in either direction. Empty members (and a
// zero user id) are left out when written.
struct BridgeMessage {
  std::string type;
  std::string token;
  std::string session_uuid;
  std::string reason;
  int64_t user_id = 0;
  std::string level;
  std::string logger;
  std::string msg;
  std::string ts;
  std::string throwable;
};

nlohmann::ordered_json BridgeMessageToJson(const BridgeMessage& m);
// Empty when the text is not a JSON object with members of the right types.
std::optional<BridgeMessage> DecodeBridgeMessage(const std::string& line);

// How long a new connection may take to send its hello.
inline constexpr std::chrono::milliseconds kBridgeHelloTimeout{5000};
// How often the queued log records are uploaded.
inline constexpr std::chrono::seconds kBridgeFlushInterval{10};
// Line bounds, "\n" included: before the hello, and for log lines after it.
inline constexpr size_t kBridgeHelloMaxBytes = 4096;
inline constexpr size_t kBridgeLineMaxBytes = 1024 * 1024;
// A log line longer than its bound is dropped and the session goes on; one
// that runs on beyond this many bytes without an end ends the session.
inline constexpr size_t kBridgeDroppedLineMaxBytes = 64 * kBridgeLineMaxBytes;

// Texts of the replies.
inline constexpr const char* kBridgeHelloAck = "hello_ack";
inline constexpr const char* kBridgeRefused = "refused";
inline constexpr const char* kBridgeReasonBadToken = "invalid token";
inline constexpr const char* kBridgeReasonNoHello = "expected hello";
// Interface events.
inline constexpr const char* kBridgeLogEvent = events::kBridgeLog.name;
inline constexpr const char* kBridgeConnectedEvent = events::kBridgeConnected.name;
inline constexpr const char* kBridgeDisconnectedEvent = events::kBridgeDisconnected.name;

struct BridgeLaunch {
  std::string token;
  int port = 0;
  bool up = false;
};

// For a launch of the game client: issues a fresh one-time token (the
// previous one stops working) and returns it with the bridge's port. `up`
// is false, and nothing is issued, while the bridge does not listen.
BridgeLaunch BridgeLaunchArgs();
// The game client's command-line options for `launch`: the token, then the
// port; none when the bridge is down.
std::vector<std::string> BridgeCommandLineArgs(const BridgeLaunch& launch);

// `session_uuid` of the last accepted hello; "" before the first.
std::string CurrentBridgeSessionId();

struct ClientBridgeOptions {
  std::chrono::milliseconds hello_timeout = kBridgeHelloTimeout;
  std::chrono::milliseconds flush_interval = kBridgeFlushInterval;
  // A connection from another user's process, or whose owner cannot be
  // looked up, is closed unread and unanswered.
  PeerUidLookup peer_uid = &LoopbackPeerUid;
};

// The game-client bridge of the process: its listener with the launch
// token, and the queue of the client's log records with its uploads
// (bridge_upload.h). The free functions use the current one
// (Current<ClientBridge>): start-up installs the launcher's until shutdown,
// a test a fresh one.
class ClientBridge {
 public:
  // Its workers are stopped with its scope; none is built by default
  // after that.
  static constexpr bool kScopedOnly = true;
  explicit ClientBridge(ClientBridgeOptions options = {}) : options_(options) {}
  // Shuts down.
  ~ClientBridge();
  ClientBridge(const ClientBridge&) = delete;
  ClientBridge& operator=(const ClientBridge&) = delete;

  // Opens the listener and starts the upload ticker; once (a later call
  // does nothing).
  Status Start(std::shared_ptr<ShellContext> shell);
  BridgeLaunch LaunchArgs();
  std::string SessionId();
  // Closes the listener, ends its connections and joins them, the ticker
  // and the uploads; the bridge is not started again.
  void Shutdown();

  // The log queue; see bridge_upload.h.
  void Queue(BridgeMessage record);
  void SetSessionId(std::string session_id);
  size_t Queued();
  void Flush();
  void StartFlush(bool at_threshold);
  // Waits until no upload run is under way.
  void WaitForUploads();

 private:
  enum class RunOutcome { kNothing, kSent, kFailed };

  bool SpendToken(const std::string& offered);
  void Serve(const std::shared_ptr<ShellContext>& shell, const AcceptedConnection& accepted);
  void RunTicker(const std::stop_token& stop);
  RunOutcome RunUpload();
  bool BeginRun();
  void EndRun(RunOutcome outcome);
  size_t TrimLocked();

  const ClientBridgeOptions options_;

  std::mutex mu_;  // guards the listener's fields below
  std::unique_ptr<LoopbackServer> server_;
  Worker ticker_;
  std::string token_;  // "" once spent
  int port_ = 0;
  bool started_ = false;
  // Connections that did not prove themselves: counted, logged once a burst.
  std::shared_ptr<BurstLog> refusals_ = std::make_shared<BurstLog>();

  // Guards the session id and the queue; never held during network I/O
  // and never together with mu_.
  std::mutex queue_mu_;
  std::condition_variable idle_;
  std::string session_id_;
  std::deque<BridgeMessage> queue_;
  size_t bytes_ = 0;
  bool running_ = false;      // an upload run is under way
  bool last_failed_ = false;  // the last run that sent something failed
  bool dropping_ = false;     // records were dropped since the last logged drop
  WorkerGroup uploads_;
};

}  // namespace morvi
