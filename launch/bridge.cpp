#include "launch/bridge.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "app/core/launcher_log.h"
#include "app/core/random_id.h"
#include "app/core/text_util.h"
#include "backend/session.h"
#include "launch/bridge_upload.h"
#include "launch/listeners.h"
#include "net/loopback.h"

namespace morvi {

namespace {

constexpr size_t kTokenBytes = 32;
constexpr const char* kTokenOption = "-Dmorvi.bridge.token=";
constexpr const char* kPortOption = "-Dmorvi.bridge.port=";
constexpr const char* kStateMember = "connected";

int64_t SignedInUserId() {
  auto user = CurrentUser();
  return user ? user->id : 0;
}

void WriteBridgeReply(int fd, const BridgeMessage& m) {
  std::string line =
      BridgeMessageToJson(m).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  line += '\n';
  (void)SendAll(fd, line);
}

bool GetString(const nlohmann::json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

nlohmann::ordered_json BridgeMessageToJson(const BridgeMessage& m) {
  nlohmann::ordered_json j;
  j["type"] = m.type;
  auto put = [&j](const char* key, const std::string& value) {
    if (!value.empty()) j[key] = value;
  };
  put("token", m.token);
  put("session_uuid", m.session_uuid);
  put("reason", m.reason);
  if (m.user_id != 0) j["user_id"] = m.user_id;
  put("level", m.level);
  put("logger", m.logger);
  put("msg", m.msg);
  put("ts", m.ts);
  put("throwable", m.throwable);
  return j;
}

std::optional<BridgeMessage> DecodeBridgeMessage(const std::string& line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  BridgeMessage m;
  bool ok = GetString(j, "type", m.type) && GetString(j, "token", m.token) &&
            GetString(j, "session_uuid", m.session_uuid) && GetString(j, "reason", m.reason) &&
            GetString(j, "level", m.level) && GetString(j, "logger", m.logger) &&
            GetString(j, "msg", m.msg) && GetString(j, "ts", m.ts) &&
            GetString(j, "throwable", m.throwable);
  if (!ok) return std::nullopt;
  if (auto it = j.find("user_id"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) return std::nullopt;
    m.user_id = it->get<int64_t>();
  }
  return m;
}

// Checks the hello's token and spends it, in one step under the lock, so
// that of two clients with the same token only one gets in.
bool ClientBridge::SpendToken(const std::string& offered) {
  std::lock_guard lock(mu_);
  if (offered.empty() || token_.empty()) return false;
  if (!ConstantTimeEqual(offered, token_)) return false;
  token_.clear();
  return true;
}

void ClientBridge::Serve(const std::shared_ptr<ShellContext>& shell,
                         const AcceptedConnection& accepted) {
  BurstLog& refusals = *refusals_;
  const int conn = accepted.fd;
  const std::string peer = PeerAddress(conn);
  // The token travels on the client's command line, which every local user
  // can read: only a process of this user may say hello.
  auto owner = options_.peer_uid(conn);
  if (!owner) {
    refusals.Note("bridge: dropped " + peer + ": " + owner.error().Text());
    return;
  }
  if (*owner != ::geteuid()) {
    refusals.Note("bridge: dropped " + peer + " of another user (uid " + std::to_string(*owner) +
                  ")");
    return;
  }

  LineReader reader(conn);
  auto deadline = accepted.accepted + options_.hello_timeout;
  auto first = reader.Next(kBridgeHelloMaxBytes, deadline);
  if (!first) {
    refusals.Note("bridge: no hello from " + peer + ": " + first.error().Text());
    return;
  }
  auto hello = DecodeBridgeMessage(*first);
  if (!hello || hello->type != "hello") {
    refusals.Note("bridge: first line from " + peer + " is not a hello");
    WriteBridgeReply(conn, {.type = kBridgeRefused, .reason = kBridgeReasonNoHello});
    return;
  }
  if (!SpendToken(hello->token)) {
    refusals.Note("bridge: refused a bad token from " + peer);
    WriteBridgeReply(conn, {.type = kBridgeRefused, .reason = kBridgeReasonBadToken});
    return;
  }
  SetSessionId(hello->session_uuid);
  WriteBridgeReply(conn, {.type = kBridgeHelloAck, .user_id = SignedInUserId()});
  AppendLauncherLog("bridge: game client connected from " + peer);
  if (shell) shell->Emit(kBridgeConnectedEvent, {{kStateMember, true}});

  std::string ended = "disconnected";
  for (;;) {
    auto line = reader.Next(kBridgeLineMaxBytes, std::nullopt);
    if (!line && reader.LineTooLong()) {
      // One record lost is better than the rest of the game's: the token is
      // spent, so a session that ends here cannot come back.
      auto skipped = reader.SkipLine(kBridgeDroppedLineMaxBytes, std::nullopt);
      if (skipped) {
        AppendLauncherLog("bridge: dropped a line of the game client over " +
                          std::to_string(kBridgeLineMaxBytes) + " bytes (" +
                          std::to_string(*skipped) + " bytes)");
        continue;
      }
      line = std::unexpected(skipped.error());
    }
    if (!line) {
      if (!line.error().Has(ErrorCode::kClosed)) ended += ": " + line.error().Text();
      break;
    }
    if (TrimSpace(*line).empty()) continue;
    auto record = DecodeBridgeMessage(*line);
    if (!record || record->type != "log") continue;
    if (shell) shell->Emit(kBridgeLogEvent, nlohmann::json(BridgeMessageToJson(*record)));
    Queue(std::move(*record));
  }
  StartFlush(false);
  AppendLauncherLog("bridge: game client " + ended + " (" + peer + ")");
  if (shell) shell->Emit(kBridgeDisconnectedEvent, {{kStateMember, false}});
}

Status ClientBridge::Start(std::shared_ptr<ShellContext> shell) {
  std::lock_guard lock(mu_);
  if (started_) return {};
  auto token = RandomHexToken(kTokenBytes);
  if (!token) return Fail("could not draw the bridge token", token.error());
  auto server = LoopbackServer::Start(
      {"bridge", kMaxLoopbackConnections, refusals_},
      [this, shell = std::move(shell)](const AcceptedConnection& c, const std::stop_token&) {
        Serve(shell, c);
      });
  if (!server) return Fail("could not open the bridge listener", server.error());
  auto ticker = Worker::Start("bridge flush ticker",
                              [this](const std::stop_token& stop) { RunTicker(stop); });
  if (!ticker)
    AppendLauncherLog("bridge: log uploads run only at the threshold and at disconnects: " +
                      ticker.error().Text());
  token_ = std::move(*token);
  port_ = (*server)->port();
  server_ = std::move(*server);
  if (ticker) ticker_ = std::move(*ticker);
  started_ = true;
  AppendLauncherLog("bridge listening on 127.0.0.1:" + std::to_string(port_));
  return {};
}

ClientBridge::~ClientBridge() { Shutdown(); }

void ClientBridge::Shutdown() {
  std::unique_ptr<LoopbackServer> server;
  Worker ticker;
  {
    std::lock_guard lock(mu_);
    started_ = true;  // never started again
    server = std::move(server_);
    ticker = std::move(ticker_);
    port_ = 0;
    token_.clear();
  }
  // Joined outside the lock: a connection worker may be spending a token.
  server.reset();
  ticker.Join();
  uploads_.StopAll();
}

BridgeLaunch ClientBridge::LaunchArgs() {
  std::lock_guard lock(mu_);
  if (!started_ || port_ == 0) return {};
  auto token = RandomHexToken(kTokenBytes);
  if (!token) {
    AppendLauncherLog("bridge: could not draw a launch token: " + token.error().Text());
    return {};
  }
  token_ = *token;
  return {.token = std::move(*token), .port = port_, .up = true};
}

Status StartClientBridge(std::shared_ptr<ShellContext> shell) {
  return Current<ClientBridge>()->Start(std::move(shell));
}

BridgeLaunch BridgeLaunchArgs() { return Current<ClientBridge>()->LaunchArgs(); }

std::vector<std::string> BridgeCommandLineArgs(const BridgeLaunch& launch) {
  if (!launch.up) return {};
  return {kTokenOption + launch.token, kPortOption + std::to_string(launch.port)};
}

}  // namespace morvi
