// The launcher update check: the update manifest (newest launcher release
// and maintenance) and the leftover of an earlier update.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "app/core/error.h"
#include "app/core/instance.h"
#include "backend/endpoints.h"
#include "game/launcher_status.h"

namespace morvi {

class CallContext;

// Plain JSON, unsigned; unknown keys are ignored.
struct LauncherUpdateManifest {
  LauncherRelease launcher_next;
  bool maintenance = false;
  std::string maintenance_message;
};
void from_json(const nlohmann::json& j, LauncherUpdateManifest& m);

struct UpdateStatus {
  std::string current_version;
  std::string server_version;
  bool needs_update = false;  // this build never offers an update
  bool maintenance = false;
  std::string maintenance_message;  // left out when empty
  std::string download_url;         // left out when empty
  int64_t download_size = 0;        // left out when zero
};
nlohmann::ordered_json ToJson(const UpdateStatus& s);

inline constexpr std::chrono::milliseconds kUpdateManifestTimeout = std::chrono::seconds(30);
inline constexpr const char* kUpdateLeftoverName = "launcher-update.part";
inline constexpr const char* kSelfUpdateText =
    "This launcher cannot replace itself on Linux. Install the new version from the Morvi "
    "website.";

// One GET of the manifest: `timeout` covers the whole exchange, a redirect
// is refused, the body may have at most 1 MiB.
Result<LauncherUpdateManifest> FetchUpdateManifest(
    std::chrono::milliseconds timeout = kUpdateManifestTimeout);

// Where the manifest is: the build setting, unless the automation build's
// start-up or a test installs another address (Scoped<LauncherUpdateOptions>).
struct LauncherUpdateOptions {
  std::string manifest_url = endpoints::kUpdateManifestUrl;
};
std::string UpdateManifestUrl();

std::string UpdateLeftoverPath();
// Deletes the leftover file; every failure is ignored.
void RemoveUpdateLeftover();

// Bound.
Result<nlohmann::ordered_json> CheckForUpdate(CallContext&);
Status PerformSelfUpdate(CallContext&);

}  // namespace morvi
