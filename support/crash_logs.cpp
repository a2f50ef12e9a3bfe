/*
 * Finds crash files by name and file type in the launcher's folders and reads one of them on
 * request. ScanCrashLogs collects the matches of each folder, adds the previous session's log and
 * sorts the result. GetCrashLog repeats that scan and accepts a path only if it is in the list, so
 * the listing rules also decide what can be read. Nothing is kept between calls.
 */
#include "support/crash_logs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "app/core/paths.h"
#include "support/log_reader.h"

namespace morvi {
namespace {

constexpr std::string_view kHsErrPrefix = "hs_err_pid";
constexpr std::string_view kReplayPrefix = "replay_pid";
constexpr std::string_view kCrashSuffix = ".log";

CrashLogSummary SummaryOf(const std::string& dir, const std::string& name, const struct stat& st) {
  CrashLogSummary s;
  s.path = JoinPath(dir, name);
  s.name = name;
  s.size = st.st_size;
  s.modified_at = FormatModifiedAt(st.st_mtim);
  return s;
}

void ScanDir(const std::string& dir, std::vector<CrashLogSummary>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  // This descriptor belongs to the directory stream and is closed with it by closedir.
  const int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    CrashFileName parsed;
    if (!ParseCrashFileName(e->d_name, &parsed)) continue;
    struct stat st {};
    // Without AT_SYMLINK_NOFOLLOW a link would be judged by its target and could pass as a regular
    // file.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    CrashLogSummary s = SummaryOf(dir, e->d_name, st);
    s.pid = parsed.pid;
    s.kind = parsed.kind;
    out.push_back(std::move(s));
  }
  ::closedir(d);
}

}  // namespace

void to_json(nlohmann::json& j, const CrashLogContent& c) {
  // The summary's keys stay at the top level, with the content beside them and not nested.
  j = nlohmann::json(c.summary);
  j["content"] = c.content;
  j["truncated"] = c.truncated;
}

std::vector<std::string> CrashLogDirs() {
  std::vector<std::string> dirs;
  const std::string data = LauncherDataDir();
  for (const std::string& d : {data, JoinPath(data, kLogsDirName)}) {
    std::string clean = d.empty() ? d : CleanPath(d);
    if (!clean.empty() && std::find(dirs.begin(), dirs.end(), clean) == dirs.end())
      dirs.push_back(clean);
  }
  return dirs;
}

bool ParseCrashFileName(std::string_view name, CrashFileName* out) {
  std::string kind;
  if (name.starts_with(kHsErrPrefix)) {
    kind = kHsErrKind;
    name.remove_prefix(kHsErrPrefix.size());
  } else if (name.starts_with(kReplayPrefix)) {
    kind = kReplayKind;
    name.remove_prefix(kReplayPrefix.size());
  } else {
    return false;
  }
  if (!name.ends_with(kCrashSuffix)) return false;
  name.remove_suffix(kCrashSuffix.size());
  // from_chars alone would accept a minus sign, so the digits are checked first.
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  int pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  out->kind = std::move(kind);
  // A number too large for int still names a crash file: "99999999999999" is accepted with pid 0.
  out->pid = ec == std::errc() && end == name.data() + name.size() ? pid : 0;
  return true;
}

std::vector<CrashLogSummary> ScanCrashLogs() {
  std::vector<CrashLogSummary> out;
  for (const auto& dir : CrashLogDirs()) ScanDir(dir, out);
  const std::string logs = JoinPath(LauncherDataDir(), kLogsDirName);
  struct stat st {};
  const std::string previous = JoinPath(logs, kPreviousSessionLogName);
  if (::lstat(previous.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    CrashLogSummary s = SummaryOf(logs, kPreviousSessionLogName, st);
    s.kind = kPreviousSessionKind;
    out.push_back(std::move(s));
  }
  // The times are compared as text, which follows time only while FormatModifiedAt writes
  // fixed-width fields in one zone. Entries with equal times keep their scan order.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.modified_at > b.modified_at; });
  return out;
}

std::vector<CrashLogSummary> ListCrashLogs(CallContext&) { return ScanCrashLogs(); }

Result<CrashLogContent> GetCrashLog(CallContext&, std::string path) {
  if (path.empty()) return Fail("No crash log was chosen.");
  CrashLogContent out;
  bool listed = false;
  for (auto& s : ScanCrashLogs()) {
    // Compared as text, so another spelling of a listed file's path, such as one with "..", is
    // refused.
    if (s.path == path) {
      out.summary = std::move(s);
      listed = true;
      break;
    }
  }
  if (!listed) return Fail(path + " is not a crash log of this launcher.");
  struct stat info {};
  auto fd = OpenRegularFile(path, &info);
  if (!fd) return Fail(fd.error());
  // For a file of 3145728 bytes this asks for the first 1048576.
  auto bytes = ReadAt(*fd, 0, std::min<int64_t>(info.st_size, kMaxCrashLogBytes));
  ::close(*fd);
  if (!bytes) return Fail("could not read " + path, bytes.error());
  out.content = std::move(*bytes);
  // The cut at the limit can split a multi-byte character, and the JSON library by default throws
  // when it writes out invalid UTF-8.
  MakeValidUtf8(out.content);
  out.truncated = info.st_size > kMaxCrashLogBytes;
  // The file may have grown since the scan, so size and time are taken from the opened file. The
  // size is that of the whole file, even when the content was cut.
  out.summary.size = info.st_size;
  out.summary.modified_at = FormatModifiedAt(info.st_mtim);
  return out;
}

}  // namespace morvi
