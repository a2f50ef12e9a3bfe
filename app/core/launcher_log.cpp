#include "app/core/launcher_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "app/core/file_util.h"
#include "app/core/paths.h"
#include "app/core/text_util.h"

namespace morvi {

std::string LauncherLogPath() { return JoinPath(LauncherDataDir(), kLauncherLogName); }

std::string LogTimestamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms));
  return buf;
}

void AppendLauncherLog(const std::string& message) {
  (void)MakeDirs(LauncherDataDir());
  int fd = ::open(LauncherLogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line = LogTimestamp() + " " + EscapeControl(message) + "\n";
  // One write per line keeps concurrent lines whole.
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

}  // namespace morvi
