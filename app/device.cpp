#include "app/device.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/core/paths.h"
#include "app/core/settings.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"

namespace morvi {

namespace {

unsigned LogicalProcessors() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

std::string LocalZoneAbbreviation() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return "UTC";
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Z", &local);
  return n ? std::string(buf, n) : "UTC";
}

// Serialises registrations, so that overlapping calls on a fresh
// installation register the device once.
std::mutex g_observe_mu;

}  // namespace

void to_json(nlohmann::json& j, const DeviceInfo& d) {
  j = nlohmann::json{{"platform", d.platform},
                     {"client_folder", d.client_folder},
                     {"processors", d.processors},
                     {"memory_mb", d.memory_mb},
                     {"time_zone", d.time_zone}};
}

DeviceInfo SnapshotDeviceInfo() {
  DeviceInfo d;
  d.platform = "linux";
  struct stat st {};
  d.client_folder = ::stat(LauncherDataDir().c_str(), &st) == 0 ? "client folder present"
                                                                : "client folder missing";
  d.processors = std::to_string(LogicalProcessors()) + " logical processors";
  d.memory_mb = 0;
  d.time_zone = LocalZoneAbbreviation();
  return d;
}

Result<std::string> ObserveDevice(App&) {
  std::lock_guard lock(g_observe_mu);
  StoredSettings settings = Settings().Get();
  if (!settings.device_hash.empty()) return settings.device_hash;

  DeviceInfo info = SnapshotDeviceInfo();
  nlohmann::json body{{"install_id", settings.install_uuid}, {"os", info.platform},
                      {"timezone", info.time_zone},          {"cpu", info.processors},
                      {"cpu_count", LogicalProcessors()},    {"memory_mb", info.memory_mb},
                      {"launcher_version", kLauncherVersion}};
  auto registered = api::Call<nlohmann::json>(endpoints::kDeviceRegister, body);
  if (!registered) return Fail(registered.error());
  const nlohmann::json& reply = *registered;
  std::string hash;
  if (reply.is_object()) {
    auto it = reply.find("device_hash");
    if (it != reply.end() && it->is_string()) {
      hash = it->get<std::string>();
    } else if (it != reply.end() && !it->is_null()) {
      return Fail(ErrorCode::kDecode, api::kUnreadableReply);
    }
  }
  if (!hash.empty()) Settings().UpdateAndSave([&](StoredSettings& s) { s.device_hash = hash; });
  return hash;
}

}  // namespace morvi
