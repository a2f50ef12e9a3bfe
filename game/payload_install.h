// Installing from the payload folder beside the executable, where a package
// may have put a ready client set ("client") and a ready Java runtime
// ("jre"), without a download.
#pragma once

#include <string>

#include "app/core/error.h"

namespace morvi::game {

inline constexpr const char* kPayloadClientDirName = "client";
inline constexpr const char* kPayloadRuntimeDirName = "jre";
// Scratch folders inside the launcher folder.
inline constexpr const char* kPayloadClientStagingDirName = "client-payload";
inline constexpr const char* kRuntimeDirName = "jre";
inline constexpr const char* kRuntimeStagingDirName = "jre-payload";
inline constexpr const char* kRuntimeBackupDirName = "jre-previous";

// Installs the payload's client set into the folder of `archive` when the
// payload has a valid one. Answers whether it installed: no payload folder
// is no and no error. Takes the install lock.
Result<bool> PrepareClientLaunchFiles(const std::string& archive);

// Installs the payload's Java runtime as `target_dir`/jre. The previous
// runtime is renamed away only once a complete copy is in place beside it,
// and comes back when the final rename fails. Callers serialise it.
Result<bool> InstallPayloadJavaRuntime(const std::string& target_dir);

// Whether `dir` holds bin/java and lib/jvm.cfg (links followed).
bool JavaRuntimeComplete(const std::string& dir);

}  // namespace morvi::game
