// What the launcher tells the backend about this device, and its one-time
// registration.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app/core/error.h"

namespace morvi {

class App;

struct DeviceInfo {
  std::string platform;       // a fixed label
  std::string client_folder;  // whether the client folder exists, as text
  std::string processors;     // the number of logical processors, as text
  int64_t memory_mb = 0;      // not measured; always 0
  std::string time_zone;      // the abbreviation of the local time zone now
};
void to_json(nlohmann::json& j, const DeviceInfo& d);

// Takes the device information now; never fails.
DeviceInfo SnapshotDeviceInfo();

// Bound. Registers this device with the backend once and answers with the
// device hash the backend gave it (kept in the settings).
Result<std::string> ObserveDevice(App&);

}  // namespace morvi
