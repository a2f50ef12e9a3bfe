// The game-client bridge: a loopback listener on which the running game
// client proves itself with a one-time token and then streams its log
// records as JSON lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/core/events.h"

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
// Line bounds, "\n" included: before the hello, and for log lines after it.
inline constexpr size_t kBridgeHelloMaxBytes = 4096;
inline constexpr size_t kBridgeLineMaxBytes = 1024 * 1024;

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

// Tests only.
void SetBridgeHelloTimeoutForTest(std::chrono::milliseconds timeout);

}  // namespace morvi
