// The launcher log, read back for the log view: the same windows as the
// client log's, of the one file the launcher writes.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "app/core/launcher_log.h"
#include "app/core/text_util.h"
#include "support/log_reader.h"

namespace morvi {

Result<ClientLogSnapshot> GetLauncherLogDelta(CallContext&, int64_t from_offset, int64_t limit) {
  const std::string path = LauncherLogPath();
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) return ClientLogSnapshot{};
  auto w = ReadLogWindowAfterStat(path, seen, from_offset, limit);
  if (!w) return Fail(w.error());
  return SnapshotOf(path, kLauncherLogLabel, std::move(*w));
}

Result<ClientLogSnapshot> GetLauncherLogFull(CallContext&) {
  const std::string path = LauncherLogPath();
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) {
    if (errno == ENOENT) return ClientLogSnapshot{};
    return Fail(ErrorCode::kIo, "could not read " + path + ": " + ErrorText(errno));
  }
  if (!S_ISREG(seen.st_mode)) return ClientLogSnapshot{};
  return ReadWholeLog(path, kLauncherLogLabel);
}

}  // namespace morvi
