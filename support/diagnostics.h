// Support reports: the diagnostic record (device facts, reachability of the
// game's hosts, redacted log tails, the user's note), its preview and its
// submission, which opens a ticket on the backend.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/error.h"
#include "app/core/instance.h"

namespace morvi {

class CallContext;
class MethodRegistry;

// The record the backend receives. Every empty member is left out of the
// JSON; reading it back ignores unknown keys and leaves missing ones empty.
struct DiagnosticPayload {
  std::string request_id;
  std::string session_uuid;
  std::string subject;
  std::string category;
  std::string launcher_version;
  std::string os;
  std::string jre;
  std::string cpu;
  std::string gpu;
  int64_t ram_bytes = 0;
  std::string install_uuid;
  std::vector<std::string> abilities;
  std::string ping_game;
  std::string ping_cache_cdn;
  std::string ping_web;
  std::string launcher_log_tail;
  std::string client_log_tail;
  std::string note;
};
void to_json(nlohmann::json& j, const DiagnosticPayload& p);
void from_json(const nlohmann::json& j, DiagnosticPayload& p);

inline constexpr std::chrono::seconds kProbeTimeout{2};
// Bytes of each log that a report carries, before redaction.
inline constexpr int64_t kReportLauncherLogBytes = 4096;
inline constexpr int64_t kReportClientLogBytes = 16384;

// The record with `note`: device facts, the three probes one after another
// (2 s each), the redacted tails of the launcher and client logs.
DiagnosticPayload CollectDiagnostics(const std::string& note);
// Sends the record as it is; answers the new ticket's reference.
Result<std::string> SubmitDiagnosticReport(const DiagnosticPayload& record);

// Bound.
Result<DiagnosticPayload> PreviewSupportReport(CallContext&);
Result<std::string> SubmitSupportReport(CallContext&, DiagnosticPayload record);
Result<std::string> CollectSupportBundle(CallContext&, std::string note);

// Where the three probes go: the built-in targets (in the test build, as
// the transport's host mapping sends them) unless a test installs others
// (Scoped<ProbeTargets>) with a game host set.
struct ProbeTargets {
  std::string game_host;
  int game_port = 0;
  std::string cache_host;
  int cache_port = 0;
  std::string web_host;
  int web_port = 0;
};

// Where PreviewSupportReport reads the bridge's session id; set at start-up.
void SetBridgeSessionSource(std::function<std::string()> source);

}  // namespace morvi
