// Where the launcher keeps its files. Pure path computations: evaluated at
// every call, nothing created, never failing.
#pragma once

#include <string>

#include "app/core/instance.h"

namespace morvi {

// Joins path elements and cleans the result: repeated separators collapse,
// "." vanishes, ".." is resolved lexically, no trailing separator remains.
std::string JoinPath(const std::string& a, const std::string& b);
std::string CleanPath(const std::string& path);
// Everything before the last separator, cleaned.
std::string ParentPath(const std::string& path);

// $HOME joined with "Morvi" (relative "Morvi" when HOME is unset or empty).
std::string LauncherDataDir();
// "bin/java".
std::string JavaExecutableSubpath();
// The Java executable of the launcher's runtime: <data>/jre/bin/java.
std::string ClientInstallDir();
// The client archive, <data>/Morvi.jar.
std::string ClientJarPath();
// The game cache root, <data>/game.
std::string ClientCacheDir();
// The folder "payload" beside the running executable, or "".
std::string PayloadDir();
// The "payload" folder beside `executable`, when it is a folder (links
// followed), else "".
std::string FindPayloadDir(const std::string& executable);
#ifdef MORVI_AUTOMATION
// Where the test build looks for the payload: with `dir` set, PayloadDir
// answers it when it is a folder and "" when not; unset, the payload is
// found beside the executable. Installed with Scoped<PayloadLocation>.
struct PayloadLocation {
  std::string dir;
};
#endif

// Fixed names of files in the launcher folder.
inline constexpr const char* kClientJarName = "Morvi.jar";
inline constexpr const char* kClientJarSignatureName = "Morvi.jar.sig";
inline constexpr const char* kClientManifestName = "client-manifest.json";
inline constexpr const char* kClientManifestSignatureName = "client-manifest.json.sig";
inline constexpr const char* kSettingsFileName = "config.json";
inline constexpr const char* kLauncherLogName = "launcher.log";
inline constexpr const char* kInstancePortFileName = "instance.port";
inline constexpr const char* kIconsDirName = "icons";
inline constexpr const char* kLogsDirName = "logs";

}  // namespace morvi
