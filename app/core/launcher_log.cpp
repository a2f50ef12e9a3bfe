#include "app/core/launcher_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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

namespace {

// The log cannot be written: said once per process on the standard error
// stream, the only place left to say it.
void TellUnwritable(const std::string& path, const std::string& why) {
  if (Current<LauncherLogState>()->told_unwritable.exchange(true)) return;
  std::fprintf(stderr, "morvi: cannot write the launcher log %s (%s); going on without it\n",
               path.c_str(), why.c_str());
}

}  // namespace

void AppendLauncherLog(const std::string& message) {
  const std::string path = LauncherLogPath();
  if (auto dirs = MakeDirs(LauncherDataDir()); !dirs) {
    TellUnwritable(path, dirs.error().Text());
    return;
  }
  // Never waits in open (a FIFO there), and writes to a regular file only.
  int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    TellUnwritable(path, ErrorText(errno));
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    TellUnwritable(path, "it is not a regular file");
    return;
  }
  std::string line = LogTimestamp() + " " + EscapeControl(RedactUrls(message)) + "\n";
  // One write per line keeps concurrent lines whole.
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

}  // namespace morvi
