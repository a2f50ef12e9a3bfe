// What the launcher tells the backend and support about this device.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app/core/record_codec.h"

namespace morvi {

struct DeviceInfo {
  std::string platform;       // a fixed label
  std::string client_folder;  // DiagnosePathPresence()
  std::string processors;     // FormatDeviceField()
  int64_t memory_mb = 0;      // not measured; always 0
  std::string time_zone;      // the abbreviation of the local time zone now
};
// Keys in sorted order, as the report has always had them.
constexpr auto RecordFields(const DeviceInfo*) {
  using codec::Field;
  return codec::Fields(
      "device", Field("client_folder", &DeviceInfo::client_folder),
      Field("memory_mb", &DeviceInfo::memory_mb), Field("platform", &DeviceInfo::platform),
      Field("processors", &DeviceInfo::processors), Field("time_zone", &DeviceInfo::time_zone));
}

// Takes the device information now; never fails.
DeviceInfo SnapshotDeviceInfo();

// Whether the Java executable of the launcher's own runtime exists: one of
// kJavaRuntimePresent and kJavaRuntimeMissing.
std::string DiagnosePathPresence();
inline constexpr const char* kJavaRuntimePresent = "bundled Java runtime present";
inline constexpr const char* kJavaRuntimeMissing = "bundled Java runtime missing";
// The number of logical processors, as "N logical processors".
std::string FormatDeviceField();

// The number of logical processors (at least 1).
unsigned LogicalProcessors();

}  // namespace morvi
