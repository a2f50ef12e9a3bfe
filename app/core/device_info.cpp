#include "app/core/device_info.h"

#include <sys/stat.h>

#include <ctime>
#include <thread>

#include "app/core/paths.h"

namespace morvi {

namespace {

std::string LocalZoneAbbreviation() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return "UTC";
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Z", &local);
  return n ? std::string(buf, n) : "UTC";
}

}  // namespace

unsigned LogicalProcessors() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

DeviceInfo SnapshotDeviceInfo() {
  DeviceInfo d;
  d.platform = "linux";
  d.client_folder = DiagnosePathPresence();
  d.processors = FormatDeviceField();
  d.memory_mb = 0;
  d.time_zone = LocalZoneAbbreviation();
  return d;
}

std::string DiagnosePathPresence() {
  struct stat st {};
  return ::stat(ClientInstallDir().c_str(), &st) == 0 ? kJavaRuntimePresent : kJavaRuntimeMissing;
}

std::string FormatDeviceField() {
  return std::to_string(LogicalProcessors()) + " logical processors";
}

}  // namespace morvi
