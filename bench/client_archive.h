// A game client archive for the benchmarks: `size` stored (uncompressed)
// bytes of seeded random data behind the manifest entry that declares
// `version`, as a released client is built.
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "game/release_table.h"

namespace morvi::bench {

inline void WriteClientArchive(const std::filesystem::path& path, const std::string& version,
                               size_t size, uint64_t seed) {
  std::string body(size, '\0');
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t r = rng();
    std::memcpy(&body[i], &r, 8);
  }
  std::string manifest = "Manifest-Version: 1.0\r\nImplementation-Version: " + version + "\r\n";
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) std::exit(1);
  zip_file_add(z, std::string(release::kJarManifestEntry).c_str(),
               zip_source_buffer(z, manifest.data(), manifest.size(), 0), 0);
  zip_int64_t idx =
      zip_file_add(z, "morvi/assets.bin", zip_source_buffer(z, body.data(), body.size(), 0), 0);
  zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  if (zip_close(z) != 0) std::exit(1);  // the sources are read here, while the strings live
}

// The path of a release's file on the release host.
inline std::string ReleasePath(const std::string& version, std::string_view name) {
  return std::string(release::kPathPrefix) + version + std::string(release::kPathSeparator) +
         std::string(name);
}

}  // namespace morvi::bench
