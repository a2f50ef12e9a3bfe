/*
 * Builds a support report and sends it to the backend as a diagnostic record. Collecting fills a
 * DiagnosticPayload from the device snapshot, the settings, three TCP probes and two redacted log
 * tails. A preview adds a fresh request id and the bridge's session id, so that the caller can
 * edit the record and hand it back for submission. The bundle call collects and submits in one
 * step. Both ways of sending end in SubmitDiagnosticReport, which needs a session token and turns
 * the reply into a ticket reference.
 */
#include "support/diagnostics.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <tuple>
#include <type_traits>

#include "app/core/bound.h"
#include "app/core/device_info.h"
#include "app/core/launcher_log.h"
#include "app/core/random_id.h"
#include "app/core/settings.h"
#include "app/core/version.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "backend/transport.h"
#include "support/checks.h"
#include "support/endpoints.h"
#include "support/log_reader.h"
#include "support/probe.h"
#include "support/redact.h"

namespace morvi {
namespace {

// Where the report learns the game client's bridge session (set at
// start-up by App; the bridge is another subsystem).
std::mutex g_session_mu;
// Guarded by g_session_mu for both replacement and use. It stays empty until
// SetBridgeSessionSource is called.
std::function<std::string()> g_session_source;

// The source runs while the mutex is held, so it must not call SetBridgeSessionSource itself: that
// would lock the same mutex twice. With no source set the id is empty, and the key is then absent
// from the JSON.
std::string BridgeSessionId() {
  std::lock_guard lock(g_session_mu);
  return g_session_source ? g_session_source() : std::string();
}

ProbeTargets Targets() {
  // An installed value counts only when its game host is set. A default-constructed ProbeTargets
  // therefore selects the built-in hosts again, even inside a scope that installed others.
  if (auto installed = Current<ProbeTargets>(); !installed->game_host.empty()) return *installed;
  ProbeTargets t{endpoints::kProbeGameServer.host, endpoints::kProbeGameServer.port,
                 endpoints::kProbeCacheHost.host,  endpoints::kProbeCacheHost.port,
                 endpoints::kProbeWebBackend.host, endpoints::kProbeWebBackend.port};
#ifdef MORVI_AUTOMATION
  // A test build whose outside hosts are mapped to a local fake probes the
  // fake, as its requests go there too.
  for (auto [host, port] :
       {std::pair{&t.game_host, &t.game_port}, std::pair{&t.cache_host, &t.cache_port},
        std::pair{&t.web_host, &t.web_port}}) {
    // Host and port are replaced together; a pair without a mapping keeps its built-in address.
    if (auto mapped = http::MappedAddress(*host, *port)) std::tie(*host, *port) = *mapped;
  }
#endif
  return t;
}

// The launcher log's window from offset 0, as the log readers read it: its
// last `limit` bytes from a line start. "" when there is no such log.
std::string LauncherLogTail(int64_t limit) {
  // A start offset of 0 never takes the reader's incremental path, so the answer is the end of the
  // file.
  auto window = ReadLogFileWindow(LauncherLogPath(), 0, limit);
  return window ? std::move(window->content) : std::string();
}

// Leaves out a key whose value is empty. Zero counts as empty for int64_t, so a ram_bytes of 0 is
// not sent as a real figure; the other types need an empty() member, as strings and vectors have.
template <class T>
void Put(nlohmann::json& j, const char* key, const T& value) {
  if constexpr (std::is_same_v<T, int64_t>) {
    if (value != 0) j[key] = value;
  } else {
    if (!value.empty()) j[key] = value;
  }
}

}  // namespace

// The keys here must match those in from_json, because a previewed record travels out as JSON and
// comes back the same way. A new member has to be added to both.
void to_json(nlohmann::json& j, const DiagnosticPayload& p) {
  j = nlohmann::json::object();
  Put(j, "request_id", p.request_id);
  Put(j, "session_uuid", p.session_uuid);
  Put(j, "subject", p.subject);
  Put(j, "category", p.category);
  Put(j, "launcher_version", p.launcher_version);
  Put(j, "os", p.os);
  Put(j, "jre", p.jre);
  Put(j, "cpu", p.cpu);
  Put(j, "gpu", p.gpu);
  Put(j, "ram_bytes", p.ram_bytes);
  Put(j, "install_uuid", p.install_uuid);
  Put(j, "abilities", p.abilities);
  Put(j, "ping_game", p.ping_game);
  Put(j, "ping_cache_cdn", p.ping_cache_cdn);
  Put(j, "ping_web", p.ping_web);
  Put(j, "launcher_log_tail", p.launcher_log_tail);
  Put(j, "client_log_tail", p.client_log_tail);
  Put(j, "note", p.note);
}

void from_json(const nlohmann::json& j, DiagnosticPayload& p) {
  api::ReadField(j, "request_id", p.request_id);
  api::ReadField(j, "session_uuid", p.session_uuid);
  api::ReadField(j, "subject", p.subject);
  api::ReadField(j, "category", p.category);
  api::ReadField(j, "launcher_version", p.launcher_version);
  api::ReadField(j, "os", p.os);
  api::ReadField(j, "jre", p.jre);
  api::ReadField(j, "cpu", p.cpu);
  api::ReadField(j, "gpu", p.gpu);
  api::ReadField(j, "ram_bytes", p.ram_bytes);
  api::ReadField(j, "install_uuid", p.install_uuid);
  api::ReadField(j, "abilities", p.abilities);
  api::ReadField(j, "ping_game", p.ping_game);
  api::ReadField(j, "ping_cache_cdn", p.ping_cache_cdn);
  api::ReadField(j, "ping_web", p.ping_web);
  api::ReadField(j, "launcher_log_tail", p.launcher_log_tail);
  api::ReadField(j, "client_log_tail", p.client_log_tail);
  api::ReadField(j, "note", p.note);
}

// Runs on the calling thread and waits for each probe in turn, so three silent hosts take about 6
// s. The note is stored as given: redacting it is left to the callers.
DiagnosticPayload CollectDiagnostics(const std::string& note) {
  DiagnosticPayload p;
  DeviceInfo device = SnapshotDeviceInfo();
  p.launcher_version = kLauncherVersion;
  p.os = device.platform;
  p.jre = device.client_folder;
  p.cpu = device.processors;
  p.ram_bytes = 0;
  p.install_uuid = Settings().Get().install_uuid;

  ProbeTargets t = Targets();
  p.ping_game = ProbeTcpEndpoint(t.game_host, t.game_port, kProbeTimeout);
  p.ping_cache_cdn = ProbeTcpEndpoint(t.cache_host, t.cache_port, kProbeTimeout);
  p.ping_web = ProbeTcpEndpoint(t.web_host, t.web_port, kProbeTimeout);

  // Redaction comes after the cut, so the byte limit applies to the raw log and the stored text
  // may differ in length from it.
  p.launcher_log_tail = RedactSupportText(LauncherLogTail(kReportLauncherLogBytes));
  // A client log that is absent or cannot be read gives empty content here, so the report goes out
  // without that tail instead of failing.
  p.client_log_tail = RedactSupportText(ReadClientLogTail(kReportClientLogBytes).content);
  p.note = note;
  return p;
}

Result<std::string> SubmitDiagnosticReport(const CallContext& call,
                                           const DiagnosticPayload& record) {
  // Without a token the call ends here, before any request is made.
  auto token = call.RequireToken();
  if (!token) return Fail(token.error());
  // The report goes out with its keys sorted.
  auto sent = api::CallWithToken<nlohmann::json>(*token, endpoints::kSupportDiagnostics,
                                                 nlohmann::json(record));
  if (!sent) return Fail(sent.error());
  const nlohmann::json& reply = *sent;
  std::string reference;
  if (reply.is_object()) {
    // The reference may arrive as a string or as an integer: both "81" and 81 give "81". Any other
    // type leaves it empty, which is answered as a decode error below.
    auto it = reply.find("ticket_id");
    if (it != reply.end() && it->is_string()) reference = it->get<std::string>();
    if (it != reply.end() && it->is_number_integer())
      reference = std::to_string(it->get<int64_t>());
  }
  // A report without a reference cannot be followed up: not a success.
  if (reference.empty())
    return Fail(ErrorCode::kDecode, "The backend did not return a ticket reference.");
  AppendLauncherLog("support report submitted as ticket " + reference);
  return reference;
}

Result<DiagnosticPayload> PreviewSupportReport(CallContext&) {
  DiagnosticPayload p = CollectDiagnostics("");
  // Submission accepts only a UUID as the request id, so the preview supplies one for the caller
  // to send back.
  auto id = NewInstallID();
  if (!id) return Fail(id.error());
  p.request_id = *id;
  p.session_uuid = BridgeSessionId();
  p.launcher_log_tail = RedactSupportText(p.launcher_log_tail);
  p.client_log_tail = RedactSupportText(p.client_log_tail);
  return p;
}

// The record comes from the caller, who may have edited it since the preview, so the log tails and
// the note are redacted here whatever was done before. The id is checked first, and a malformed
// one costs no request.
Result<std::string> SubmitSupportReport(CallContext& call, DiagnosticPayload record) {
  if (!IsUuid(record.request_id)) return Fail("The report's request id is not a UUID.");
  record.launcher_log_tail = RedactSupportText(record.launcher_log_tail);
  record.client_log_tail = RedactSupportText(record.client_log_tail);
  record.note = RedactSupportText(record.note);
  return SubmitDiagnosticReport(call, record);
}

Result<std::string> CollectSupportBundle(CallContext& call, std::string note) {
  // The note is redacted here too, as every other report's note is.
  return SubmitDiagnosticReport(call, CollectDiagnostics(RedactSupportText(note)));
}

// Replaces any earlier source. The lock makes the swap wait for a BridgeSessionId call that is
// still running the old one.
void SetBridgeSessionSource(std::function<std::string()> source) {
  std::lock_guard lock(g_session_mu);
  g_session_source = std::move(source);
}

}  // namespace morvi
