// The two purges of the home view: the game cache root and the client
// archive. Both refuse while the game client runs, and every outcome is a
// PurgeResult, never a failed call.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace morvi {

class CallContext;

namespace game {

struct PurgeResult {
  bool ok = false;
  bool not_found = false;  // "notFound", left out when false
  std::string path;        // empty in a refusal because the game runs
  int64_t bytes_freed = 0;
  int64_t files_removed = 0;
  std::string error;  // left out when empty; set exactly when ok is false
};
// The interface reads camelCase keys: ok, notFound, path, bytesFreed,
// filesRemoved, error.
nlohmann::ordered_json ToJson(const PurgeResult& r);

inline constexpr const char* kPurgeCacheRunningText =
    "The game is running: close it before purging the game cache.";
inline constexpr const char* kPurgeCacheNotFolderText =
    "The game cache path is not a folder; nothing was removed.";
inline constexpr const char* kPurgeStillPresentText = "The file is still there after removal.";
inline constexpr const char* kClientJarLabel = "Morvi.jar";

// Empties the cache folder `root`: counts every entry below it (files,
// folders and links alike, links never followed; bytes of everything that
// is not a folder, a link counting its own size), removes the tree and makes
// the root again, empty, mode 0755. A failure of the count removes nothing.
PurgeResult PurgeCacheRoot(const std::string& root);

// Deletes the one file (or link, or empty folder) at `path`; `label` names
// it in the refusal while the game runs.
PurgeResult PurgeFile(const std::string& path, const std::string& label);

}  // namespace game

// Bound.
nlohmann::ordered_json PurgeClientCache(CallContext&);
nlohmann::ordered_json PurgeClientJar(CallContext&);

}  // namespace morvi
