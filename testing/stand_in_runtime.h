// A stand-in Java runtime archive: a top folder named like a runtime release
// holding lib/jvm.cfg and an executable bin/java script that prints its
// arguments, as the launcher's runtime download expects it.
#pragma once

#include <zip.h>

#include <string>
#include <vector>

namespace morvi::testing {

struct ZipEntry {
  std::string name;
  std::string body;
  // Unix mode stored in the entry (0 leaves libzip's default).
  unsigned mode = 0;
  // Stored without compression (for large filler).
  bool store = false;
};

inline constexpr const char* kStandInJavaScript = "#!/bin/sh\necho \"stand-in java $*\"\n";

inline std::vector<ZipEntry> StandInRuntimeEntries(const std::string& top = "jdk-21.0.5+11-jre") {
  std::string prefix = top.empty() ? "" : top + "/";
  return {{prefix + "bin/java", kStandInJavaScript, 0100755},
          {prefix + "lib/jvm.cfg", "-server KNOWN\n", 0100644},
          {prefix + "release", "JAVA_VERSION=\"21.0.5\"\n", 0100644}};
}

// Writes `entries` as a ZIP at `path`; false when libzip fails.
inline bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (z == nullptr) return false;
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(z, e.body.data(), e.body.size(), 0);
    zip_int64_t idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      zip_discard(z);
      return false;
    }
    if (e.store) zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    if (e.mode != 0)
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(e.mode) << 16);
  }
  return zip_close(z) == 0;
}

}  // namespace morvi::testing
