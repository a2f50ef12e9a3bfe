/*
 * Fetches a small JSON manifest over HTTP and turns it into the answer of the update check.
 * CheckForUpdate calls FetchUpdateManifest, which sends one request and returns either a decoded
 * manifest or an error. Only after a success does it delete the leftover file and fill an
 * UpdateStatus for ToJson. PerformSelfUpdate uses neither network nor disk and fails with a fixed
 * text.
 */
#include "game/launcher_update.h"

#include <unistd.h>

#include "app/core/paths.h"
#include "app/core/version.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "backend/transport.h"

namespace morvi {

void from_json(const nlohmann::json& j, LauncherUpdateManifest& m) {
  api::ReadField(j, "launcher_next", m.launcher_next);
  api::ReadField(j, "maintenance", m.maintenance);
  api::ReadField(j, "maintenance_message", m.maintenance_message);
}

nlohmann::ordered_json ToJson(const UpdateStatus& s) {
  // ordered_json writes keys in the order they are first assigned, so moving a line here changes
  // the resulting text.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["current_version"] = s.current_version;
  j["server_version"] = s.server_version;
  j["needs_update"] = s.needs_update;
  j["maintenance"] = s.maintenance;
  if (!s.maintenance_message.empty()) j["maintenance_message"] = s.maintenance_message;
  if (!s.download_url.empty()) j["download_url"] = s.download_url;
  if (s.download_size != 0) j["download_size"] = s.download_size;
  return j;
}

std::string UpdateManifestUrl() { return Current<LauncherUpdateOptions>()->manifest_url; }

Result<LauncherUpdateManifest> FetchUpdateManifest(std::chrono::milliseconds timeout) {
  http::Request request;
  request.url = UpdateManifestUrl();
  request.timeout = timeout;
  request.follow_redirects = false;
  request.headers = {{std::string(http::kClientIdHeader), http::ClientIdentification()},
                     {"Accept", "application/json"}};
  auto reply = http::Send(request, static_cast<int64_t>(api::kMiB));
  if (!reply) return std::unexpected(reply.error());
  int status = reply->head.status;
  // The address is compared as well, so a reply from elsewhere is refused even with status 200.
  // This stands before the plain status check so that a 301 is reported as a redirect.
  if ((status >= 300 && status < 400) || reply->head.url != request.url)
    return Fail(Error("the update manifest was answered through a redirect, which is refused")
                    .WithCode(ErrorCode::kHttp)
                    .WithHttpStatus(status));
  if (status != 200) {
    std::string text = "the update manifest answered " + std::to_string(status);
    // A read failure on an error reply is kept as the cause, while the status stays the main
    // message.
    Error e = reply->read_failure ? Error(text, *reply->read_failure) : Error(text);
    return Fail(std::move(e).WithCode(ErrorCode::kHttp).WithHttpStatus(status));
  }
  // A 200 whose body broke off must not reach the parser.
  if (reply->read_failure) return std::unexpected(*reply->read_failure);
  LauncherUpdateManifest manifest;
  // With false as the last argument the parser returns a discarded value instead of throwing.
  nlohmann::json j = nlohmann::json::parse(reply->body, nullptr, false);
  if (j.is_discarded()) return Fail(ErrorCode::kDecode, "the update manifest is not valid JSON");
  if (auto st = api::Decode(j, &manifest); !st) return std::unexpected(st.error());
  return manifest;
}

std::string UpdateLeftoverPath() { return JoinPath(LauncherDataDir(), kUpdateLeftoverName); }

void RemoveUpdateLeftover() { ::unlink(UpdateLeftoverPath().c_str()); }

Result<nlohmann::ordered_json> CheckForUpdate(CallContext&) {
  auto manifest = FetchUpdateManifest();
  if (!manifest) return std::unexpected(manifest.error());
  RemoveUpdateLeftover();
  // needs_update is not assigned and stays false, even for a current version 3.04 against a server
  // version 9.0.
  UpdateStatus s;
  s.current_version = kLauncherVersion;
  s.server_version = manifest->launcher_next.version;
  s.maintenance = manifest->maintenance;
  s.maintenance_message = manifest->maintenance_message;
  s.download_url = manifest->launcher_next.url;
  s.download_size = manifest->launcher_next.size;
  return ToJson(s);
}

Status PerformSelfUpdate(CallContext&) { return Fail(kSelfUpdateText); }

}  // namespace morvi
