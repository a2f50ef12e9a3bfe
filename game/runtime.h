// The launcher's own Java runtime in the data folder, and the clean-up of
// what interrupted downloads, unpackings and updates leave there.
#pragma once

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
// downloaded over https and unpacked into a scratch folder inside
// `data_dir`, flushed, checked complete and only then renamed into place.
// The runtime it replaces stays until the new one is ready. Calls are
// serialised by the runtime lock.
Status EnsureJavaRuntime(const std::string& data_dir, const std::string& java_path,
                         const ProgressFunc& progress);

// Removes stale downloads, unpacked runtimes that were never moved into place
// and leftover update files from `dir`, holding the runtime lock and then the
// client install lock. Answers how many entries it chose; never fails.
int CleanupStaleDownloads(const std::string& dir, const ProgressFunc& progress);

// Where the runtime archives are: the built-in address, unless a test
// installs another one (Scoped<RuntimeOptions>).
struct RuntimeOptions {
  std::string archive_base = endpoints::kRuntimeArchiveBase;
};

}  // namespace morvi::game
