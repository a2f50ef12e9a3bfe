// The launcher's own Java runtime in the data folder, and the clean-up of
// what interrupted downloads, unpackings and updates leave there.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "app/core/error.h"
#include "app/core/instance.h"
#include "backend/endpoints.h"
#include "net/download.h"

namespace morvi::game {

struct JreDownload {
  std::string file_name;
  std::string url;
};

// The runtime archive for `os` ("linux") and `cpu` ("amd64" or "arm64").
Result<JreDownload> ResolveJreDownload(const std::string& os, const std::string& cpu);

// The processor name of this build: "amd64", "arm64", or the machine's own
// name for anything else.
const char* BuildCpuName();

// Makes sure `data_dir`/jre is a complete runtime and `java_path` exists:
// kept when it is, installed from the payload beside the executable, or
// downloaded over https from the runtime host (redirects stay on it; at
// most kMaxRuntimeArchiveBytes, removed again when the download fails) and
// unpacked into a scratch folder inside `data_dir` within the bounds of
// ExtractOptions, flushed, checked complete and only then renamed into place.
// The runtime it replaces stays until the new one is ready. Calls are
// serialised by the runtime lock.
// A stop request (`stop`) ends the download under way.
Status EnsureJavaRuntime(const std::string& data_dir, const std::string& java_path,
                         const ProgressFunc& progress, std::stop_token stop = {});

// Removes stale downloads, unpacked runtimes that were never moved into place
// and leftover update files from `dir`, holding the runtime lock and then the
// client install lock. Answers how many entries it chose; never fails.
int CleanupStaleDownloads(const std::string& dir, const ProgressFunc& progress);

// The most bytes the runtime archive may have: several times a real one
// (about 50 MB), so that a broken or hostile host cannot fill the disk.
inline constexpr int64_t kMaxRuntimeArchiveBytes = int64_t{256} << 20;

// Where the runtime archives are: the built-in address, unless a test
// installs another one (Scoped<RuntimeOptions>).
struct RuntimeOptions {
  std::string archive_base = endpoints::kRuntimeArchiveBase;
};

}  // namespace morvi::game
