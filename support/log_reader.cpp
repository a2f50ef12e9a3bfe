#include "support/log_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/launcher_log.h"
#include "app/paths.h"

namespace morvi {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

std::string Reason(int err) { return std::strerror(err); }

Error ReadError(const std::string& path, const std::string& why) {
  return Error("could not read " + path + ": " + why).WithCode(ErrorCode::kIo);
}

int64_t NormalizeWindowLimit(int64_t limit) {
  if (limit <= 0) return kDefaultWindowBytes;
  return std::min(limit, kMaxWindowBytes);
}

int64_t NormalizeTailLimit(int64_t limit) {
  if (limit <= 0) return kDefaultTailBytes;
  return std::min(limit, kMaxTailBytes);
}

// The length of the valid UTF-8 sequence at the start of `s`, or, when it
// is not valid, minus the length of its longest valid-looking prefix (at
// least 1), which is replaced as one unit.
int SequenceAt(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  int len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c == 0xE0) {
    len = 3, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    len = 3;
  } else if (c == 0xED) {
    len = 3, hi = 0x9F;
  } else if (c == 0xF0) {
    len = 4, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    len = 4;
  } else if (c == 0xF4) {
    len = 4, hi = 0x8F;
  } else {
    return -1;
  }
  int i = 1;
  for (; i < len; ++i) {
    if (static_cast<size_t>(i) >= s.size()) return -i;
    unsigned char lower = i == 1 ? lo : 0x80, upper = i == 1 ? hi : 0xBF;
    if (b(i) < lower || b(i) > upper) return -i;
  }
  return len;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The window of an open regular file of `size` bytes.
Result<LogWindow> WindowOf(int fd, const std::string& path, const struct stat& info, int64_t from,
                           int64_t limit) {
  LogWindow w;
  w.size = info.st_size;
  w.modified = info.st_mtim;
  const int64_t size = info.st_size;
  if (from > 0 && size >= from && size - from <= limit) {
    auto bytes = ReadAt(fd, from, size - from);
    if (!bytes) return Fail(ReadError(path, bytes.error().Text()));
    w.from = from;
    w.to = from + static_cast<int64_t>(bytes->size());
    w.content = ValidUtf8(*bytes);
    return w;
  }
  const int64_t start = std::max<int64_t>(0, size - limit);
  auto bytes = ReadAt(fd, start, size - start);
  if (!bytes) return Fail(ReadError(path, bytes.error().Text()));
  size_t skip = 0;
  if (start > 0) {
    if (size_t lf = bytes->find('\n'); lf != std::string::npos) skip = lf + 1;
  }
  w.from = start + static_cast<int64_t>(skip);
  w.to = size;
  w.full_reset = true;
  w.content = ValidUtf8(std::string_view(*bytes).substr(skip));
  return w;
}

// Nothing new since `info.st_size`.
LogWindow Unchanged(const struct stat& info) {
  LogWindow w;
  w.from = info.st_size;
  w.to = info.st_size;
  w.size = info.st_size;
  w.modified = info.st_mtim;
  return w;
}

// The window read when `seen` is the file's stat already taken: an
// unchanged file costs nothing more.
Result<LogWindow> ReadWindowSeen(const std::string& path, const struct stat& seen, int64_t from,
                                 int64_t limit) {
  limit = NormalizeWindowLimit(limit);
  if (!S_ISREG(seen.st_mode)) return Fail(ReadError(path, "not a regular file"));
  if (from > 0 && seen.st_size == from) return Unchanged(seen);
  struct stat info {};
  auto fd = OpenRegularFile(path, &info);
  if (!fd) return Fail(fd.error());
  Fd guard{*fd};
  if (from > 0 && info.st_size == from) return Unchanged(info);
  return WindowOf(*fd, path, info, from, limit);
}

ClientLogSnapshot SnapshotOf(const std::string& path, const std::string& label,
                             const LogWindow& w) {
  ClientLogSnapshot s;
  s.path = path;
  s.source = label;
  s.content = w.content;
  s.size = w.size;
  s.modified_at = FormatModifiedAt(w.modified);
  s.from_offset = w.from;
  s.to_offset = w.to;
  s.full_reset = w.full_reset;
  return s;
}

ClientLogSnapshot Labelled(const std::string& path, const std::string& label) {
  ClientLogSnapshot s;
  s.path = path;
  s.source = label;
  return s;
}

// The last kMaxFullLogBytes bytes of an open file.
Result<ClientLogSnapshot> FullRead(const std::string& path, const std::string& label) {
  struct stat info {};
  auto fd = OpenRegularFile(path, &info);
  if (!fd) return Fail(fd.error());
  Fd guard{*fd};
  const int64_t start = std::max<int64_t>(0, info.st_size - kMaxFullLogBytes);
  auto bytes = ReadAt(*fd, start, info.st_size - start);
  if (!bytes) return Fail(ReadError(path, bytes.error().Text()));
  ClientLogSnapshot s = Labelled(path, label);
  s.content = ValidUtf8(*bytes);
  s.size = info.st_size;
  s.modified_at = FormatModifiedAt(info.st_mtim);
  return s;
}

bool Newer(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

void to_json(nlohmann::json& j, const ClientLogSnapshot& s) {
  j = nlohmann::json{
      {"path", s.path},           {"source", s.source},           {"content", s.content},
      {"size", s.size},           {"modified_at", s.modified_at}, {"from_offset", s.from_offset},
      {"to_offset", s.to_offset}, {"full_reset", s.full_reset}};
}

std::string ValidUtf8(std::string_view bytes) {
  size_t i = 0;
  // Most logs are valid throughout: find the first fault before copying.
  for (; i < bytes.size();) {
    int n = SequenceAt(bytes.substr(i));
    if (n < 0) break;
    i += static_cast<size_t>(n);
  }
  if (i == bytes.size()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  out.append(bytes.substr(0, i));
  while (i < bytes.size()) {
    int n = SequenceAt(bytes.substr(i));
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      out.append(kReplacement);
      i += static_cast<size_t>(-n);
    }
  }
  return out;
}

std::string FormatModifiedAt(const timespec& t) {
  std::tm tm{};
  time_t secs = t.tv_sec;
  gmtime_r(&secs, &tm);
  char buf[48];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%09ldZ", static_cast<long>(t.tv_nsec));
  return buf;
}

Result<std::string> ReadAt(int fd, int64_t offset, int64_t count) {
  std::string out;
  if (count <= 0) return out;
  int err = 0;
  out.resize_and_overwrite(static_cast<size_t>(count), [&](char* p, size_t n) {
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        err = errno;
        break;
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  });
  if (err != 0) return Fail(ErrorCode::kIo, Reason(err));
  return out;
}

Result<int> OpenRegularFile(const std::string& path, struct stat* info) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    int err = errno;
    return Fail(ReadError(path, err == ELOOP ? "it is a symbolic link" : Reason(err)));
  }
  if (::fstat(fd, info) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(ReadError(path, Reason(err)));
  }
  if (!S_ISREG(info->st_mode)) {
    ::close(fd);
    return Fail(ReadError(path, "not a regular file"));
  }
  return fd;
}

Result<LogWindow> ReadLogFileWindow(const std::string& path, int64_t from, int64_t limit) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) return Fail(ReadError(path, Reason(errno)));
  return ReadWindowSeen(path, seen, from, limit);
}

std::vector<ClientLogCandidate> ClientLogCandidates() {
  const std::string data = LauncherDataDir();
  const std::string logs = JoinPath(data, kLogsDirName);
  return {{JoinPath(logs, kSessionLogName), kSessionLogName},
          {JoinPath(logs, kClientLogName), kClientLogName},
          {JoinPath(data, kRootClientLogName), kRootClientLogName},
          {JoinPath(logs, kLatestLogName), kLatestLogName}};
}

std::optional<FoundLog> FindClientLogFile() {
  std::optional<FoundLog> best;
  for (auto& c : ClientLogCandidates()) {
    struct stat info {};
    if (::lstat(c.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (c.label == kSessionLogName) return FoundLog{std::move(c.path), std::move(c.label), info};
    if (!best || Newer(info.st_mtim, best->info.st_mtim))
      best = FoundLog{std::move(c.path), std::move(c.label), info};
  }
  return best;
}

ClientLogSnapshot ReadClientLogTail(int64_t max_bytes) {
  max_bytes = NormalizeTailLimit(max_bytes);
  auto found = FindClientLogFile();
  if (!found) return {};
  auto w = ReadWindowSeen(found->path, found->info, 0, max_bytes);
  if (!w) {
    ClientLogSnapshot s = Labelled(found->path, found->label);
    s.size = found->info.st_size;
    s.modified_at = FormatModifiedAt(found->info.st_mtim);
    return s;
  }
  ClientLogSnapshot s = SnapshotOf(found->path, found->label, *w);
  s.full_reset = false;
  return s;
}

Result<ClientLogSnapshot> GetClientLogTail(App&, int64_t max_bytes) {
  ClientLogSnapshot s = ReadClientLogTail(max_bytes);
  if (s.path.empty()) return s;
  if (s.content.empty() && s.size > 0) return Fail(ErrorCode::kIo, "could not read " + s.path);
  return s;
}

Result<ClientLogSnapshot> GetClientLogDelta(App&, std::string path, int64_t from_offset,
                                            int64_t limit) {
  auto found = FindClientLogFile();
  if (!found) return ClientLogSnapshot{};
  // The caller's offset belongs to another file when the newest log moved.
  int64_t from = !path.empty() && path != found->path ? 0 : from_offset;
  auto w = ReadWindowSeen(found->path, found->info, from, limit);
  if (!w) return Fail(w.error());
  return SnapshotOf(found->path, found->label, *w);
}

Result<ClientLogSnapshot> GetClientLogFull(App&) {
  auto found = FindClientLogFile();
  if (!found) return ClientLogSnapshot{};
  return FullRead(found->path, found->label);
}

Result<ClientLogSnapshot> GetLauncherLogDelta(App&, int64_t from_offset, int64_t limit) {
  const std::string path = LauncherLogPath();
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) return ClientLogSnapshot{};
  auto w = ReadWindowSeen(path, seen, from_offset, limit);
  if (!w) return Fail(w.error());
  return SnapshotOf(path, kLauncherLogLabel, *w);
}

Result<ClientLogSnapshot> GetLauncherLogFull(App&) {
  const std::string path = LauncherLogPath();
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) {
    if (errno == ENOENT) return ClientLogSnapshot{};
    return Fail(ReadError(path, Reason(errno)));
  }
  if (!S_ISREG(seen.st_mode)) return ClientLogSnapshot{};
  return FullRead(path, kLauncherLogLabel);
}

}  // namespace morvi
