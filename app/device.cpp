#include "app/device.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/core/device_info.h"
#include "app/core/paths.h"
#include "app/core/settings.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"

namespace morvi {

namespace {

// Serialises registrations, so that overlapping calls on a fresh
// installation register the device once.
std::mutex g_observe_mu;

}  // namespace

Result<std::string> ObserveDevice(CallContext&) {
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
      return Fail(api::UnreadableReply(api::RequestName(endpoints::kDeviceRegister),
                                       "\"device_hash\" is not a text"));
    }
  }
  if (!hash.empty()) Settings().UpdateAndSave([&](StoredSettings& s) { s.device_hash = hash; });
  return hash;
}

}  // namespace morvi
