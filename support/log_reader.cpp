/*
 * Finds the game client's log and reads it in bounded windows, as a tail, a delta from an offset
 * or a whole file. A reader first picks a file by lstat, then opens it and works from the fstat of
 * the open descriptor, because the file may grow, shrink or be replaced between the two. Offsets
 * count raw bytes of the file, while the content is made valid UTF-8 afterwards, so the length of
 * the text need not equal the distance between the offsets. Window limits are normalized before
 * use, and results are turned into snapshots that carry the path, label and modification time.
 */
#include "support/log_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/core/paths.h"
#include "app/core/text_util.h"

namespace morvi {
namespace {

// U+FFFD, the replacement character, encoded in UTF-8.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

std::string Reason(int err) { return ErrorText(err); }

Error ReadError(const std::string& path, const std::string& why) {
  return Error("could not read " + path + ": " + why).WithCode(ErrorCode::kIo);
}

// Zero and negative limits mean the default; larger requests are cut to the maximum, which bounds
// the memory that a single window can take.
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
  // `s` must not be empty, as its first byte is read at once. Cut-off input gives a negative
  // length: E2 82 at the end of the text returns -2 and becomes one replacement character, while
  // E2 82 AC returns 3.
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  int len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c == 0xE0) {
    // A second byte below A0 would be an overlong form of a two-byte character.
    len = 3, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    len = 3;
  } else if (c == 0xED) {
    // A second byte above 9F would encode a surrogate, U+D800 to U+DFFF, which UTF-8 does not
    // allow. ED A0 80 thus returns -1 and is replaced byte by byte.
    len = 3, hi = 0x9F;
  } else if (c == 0xF0) {
    // A second byte below 90 would be an overlong form of a character under U+10000.
    len = 4, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    len = 4;
  } else if (c == 0xF4) {
    // A second byte above 8F would pass U+10FFFF, the last code point.
    len = 4, hi = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5 to FF end up here.
    return -1;
  }
  int i = 1;
  for (; i < len; ++i) {
    if (static_cast<size_t>(i) >= s.size()) return -i;
    // The narrowed range applies to the second byte alone; later ones may be anything from 80 to
    // BF.
    unsigned char lower = i == 1 ? lo : 0x80, upper = i == 1 ? hi : 0xBF;
    if (b(i) < lower || b(i) > upper) return -i;
  }
  return len;
}

// Owns the descriptor and closes it on every return path. It must not be copied, or the same
// number would be closed twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The window of an open regular file whose fstat is `info`.
Result<LogWindow> WindowOf(int fd, const std::string& path, const struct stat& info, int64_t from,
                           int64_t limit) {
  LogWindow w;
  w.size = info.st_size;
  w.modified = info.st_mtim;
  const int64_t size = info.st_size;
  // The incremental case: with from 100, size 150 and limit 100, the 50 new bytes are read. An
  // offset of 0, a file now shorter than the offset, or more new bytes than the limit all fall
  // through to a fresh tail.
  if (from > 0 && size >= from && size - from <= limit) {
    auto bytes = ReadAt(fd, from, size - from);
    if (!bytes) return Fail(ReadError(path, bytes.error().Text()));
    w.from = from;
    // Counted from the bytes actually read and before MakeValidUtf8, which can change the length.
    // The next poll continues from this raw offset.
    w.to = from + static_cast<int64_t>(bytes->size());
    w.content = std::move(*bytes);
    MakeValidUtf8(w.content);
    return w;
  }
  // For a size of 10000 and a limit of 4096 the read starts at 5904. If the first line feed is at
  // index 20 of those bytes, skip is 21 and the window begins at 5925.
  const int64_t start = std::max<int64_t>(0, size - limit);
  auto bytes = ReadAt(fd, start, size - start);
  if (!bytes) return Fail(ReadError(path, bytes.error().Text()));
  size_t skip = 0;
  if (start > 0) {
    // Start after the first line feed; with none, or only the last byte,
    // the window is one cut line, kept whole rather than dropped to nothing.
    if (size_t lf = bytes->find('\n'); lf != std::string::npos && lf + 1 < bytes->size())
      skip = lf + 1;
  }
  w.from = start + static_cast<int64_t>(skip);
  w.to = start + static_cast<int64_t>(bytes->size());  // the size, unless it shrank meanwhile
  // Tells the caller that this content does not continue what it already has.
  w.full_reset = true;
  bytes->erase(0, skip);
  w.content = std::move(*bytes);
  MakeValidUtf8(w.content);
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

// Carries only the path and label, for results whose offsets are not set.
ClientLogSnapshot Labelled(const std::string& path, const std::string& label) {
  ClientLogSnapshot s;
  s.path = path;
  s.source = label;
  return s;
}

}  // namespace

Result<LogWindow> ReadLogWindowAfterStat(const std::string& path, const struct stat& seen,
                                         int64_t from, int64_t limit) {
  limit = NormalizeWindowLimit(limit);
  if (!S_ISREG(seen.st_mode)) return Fail(ReadError(path, "not a regular file"));
  // A poll with nothing new ends here at the cost of the caller's lstat, without opening the file.
  // An offset of 0 is excluded, since it asks for the tail.
  if (from > 0 && seen.st_size == from) return Unchanged(seen);
  struct stat info {};
  auto fd = OpenRegularFile(path, &info);
  if (!fd) return Fail(fd.error());
  Fd guard{*fd};
  // Asked again with the size of the opened file, which may have changed since `seen` was taken.
  if (from > 0 && info.st_size == from) return Unchanged(info);
  return WindowOf(*fd, path, info, from, limit);
}

ClientLogSnapshot SnapshotOf(const std::string& path, const std::string& label, LogWindow w) {
  ClientLogSnapshot s;
  s.path = path;
  s.source = label;
  s.content = std::move(w.content);
  s.size = w.size;
  s.modified_at = FormatModifiedAt(w.modified);
  s.from_offset = w.from;
  s.to_offset = w.to;
  s.full_reset = w.full_reset;
  return s;
}

Result<ClientLogSnapshot> ReadWholeLog(const std::string& path, const std::string& label) {
  struct stat info {};
  auto fd = OpenRegularFile(path, &info);
  if (!fd) return Fail(fd.error());
  Fd guard{*fd};
  // Keeps the end of a file larger than kMaxFullLogBytes. Unlike a window, this cut is not moved
  // to the start of a line.
  const int64_t start = std::max<int64_t>(0, info.st_size - kMaxFullLogBytes);
  auto bytes = ReadAt(*fd, start, info.st_size - start);
  if (!bytes) return Fail(ReadError(path, bytes.error().Text()));
  ClientLogSnapshot s = Labelled(path, label);
  s.content = std::move(*bytes);
  MakeValidUtf8(s.content);
  s.size = info.st_size;
  s.modified_at = FormatModifiedAt(info.st_mtim);
  return s;
}

namespace {

// Strictly newer: equal times give false, so the earlier candidate stays chosen. Nanoseconds
// decide within the same second.
bool Newer(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

template <class Json>
void WriteSnapshot(Json& j, const ClientLogSnapshot& s, std::string content) {
  j = Json::object();
  j["path"] = s.path;
  j["source"] = s.source;
  // Reserves the key's place, so that an ordered object keeps content in third position although
  // its value arrives last.
  j["content"] = nullptr;
  j["size"] = s.size;
  j["modified_at"] = s.modified_at;
  j["from_offset"] = s.from_offset;
  j["to_offset"] = s.to_offset;
  j["full_reset"] = s.full_reset;
  // Filled last: an ordered object copies its values as it grows.
  j["content"] = std::move(content);
}

}  // namespace

void to_json(nlohmann::json& j, const ClientLogSnapshot& s) { WriteSnapshot(j, s, s.content); }
void to_json(nlohmann::ordered_json& j, const ClientLogSnapshot& s) {
  WriteSnapshot(j, s, s.content);
}
void to_json(nlohmann::ordered_json& j, ClientLogSnapshot&& s) {
  // The content is taken out first and passed separately; WriteSnapshot reads the other members of
  // `s` but not its content, so a large log is not copied.
  std::string content = std::move(s.content);
  WriteSnapshot(j, s, std::move(content));
}

namespace {

// The end of the valid UTF-8 run that starts at `i`.
size_t ValidRunEnd(std::string_view s, size_t i) {
  // The top bit of each of the eight bytes in a word. If all are clear, the whole word is ASCII
  // and can be skipped.
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  const size_t n = s.size();
  while (i < n) {
    // Plain ASCII, eight bytes at a time.
    uint64_t word = 0;
    while (i + 8 <= n && (std::memcpy(&word, s.data() + i, 8), (word & kHighBits) == 0)) i += 8;
    // The word loop stops at a word with a high bit or with fewer than eight bytes left, so the
    // rest is looked at byte by byte.
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    int len = SequenceAt(s.substr(i));
    if (len < 0) return i;
    i += static_cast<size_t>(len);
  }
  return n;
}

}  // namespace

void MakeValidUtf8(std::string& bytes) {
  size_t i = ValidRunEnd(bytes, 0);
  if (i == bytes.size()) return;  // the usual case: nothing copied
  // `in` looks into `bytes`, which must stay untouched until the result is moved over it at the
  // end.
  std::string_view in = bytes;
  std::string out;
  out.reserve(bytes.size() + 16);
  out.append(in.substr(0, i));
  while (i < in.size()) {
    out.append(kReplacement);
    // ValidRunEnd stopped at an invalid sequence, so SequenceAt is negative here and the loop
    // moves on by at least one byte. For 'a', FF, 'b' the output is 'a', one replacement
    // character, 'b'.
    i += static_cast<size_t>(-SequenceAt(in.substr(i)));
    size_t end = ValidRunEnd(in, i);
    out.append(in.substr(i, end - i));
    i = end;
  }
  bytes = std::move(out);
}

std::string ValidUtf8(std::string_view bytes) {
  std::string out(bytes);
  MakeValidUtf8(out);
  return out;
}

// Gives UTC with nine decimals: 86400 s and 5 ns become 1970-01-02T00:00:00.000000005Z.
std::string FormatModifiedAt(const timespec& t) {
  // Formatted by hand: this runs on every poll, and strftime with its time
  // zone work costs more than the stat it describes.
  using namespace std::chrono;
  const sys_seconds secs{seconds(t.tv_sec)};
  // floor rounds towards the past, so times before 1970 still get the right day and a time of day
  // that is not negative.
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  const int y = static_cast<int>(ymd.year());
  // Keeps the fraction within the nine digits reserved for it.
  const long ns = std::clamp<long>(t.tv_nsec, 0, 999999999);
  // The template below has room for four year digits and no sign, so other years take the slower
  // route.
  if (y < 0 || y > 9999) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%09ldZ", y,
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()), ns);
    return buf;
  }
  std::string out = "0000-00-00T00:00:00.000000000Z";
  // Writes digits from right to left and pads with zeros: put(5, 7, 2) stores "07" at positions 5
  // and 6. The value must not be negative.
  auto put = [&out](size_t at, long value, int width) {
    for (int k = width - 1; k >= 0; --k, value /= 10)
      out[at + k] = static_cast<char>('0' + value % 10);
  };
  put(0, y, 4);
  put(5, static_cast<unsigned>(ymd.month()), 2);
  put(8, static_cast<unsigned>(ymd.day()), 2);
  put(11, hms.hours().count(), 2);
  put(14, hms.minutes().count(), 2);
  put(17, hms.seconds().count(), 2);
  put(20, ns, 9);
  return out;
}

// Reads at an absolute offset with pread, so the descriptor's own position is neither used nor
// moved. The result is shorter than `count` if the file ends earlier; a read error discards what
// was already read.
Result<std::string> ReadAt(int fd, int64_t offset, int64_t count) {
  std::string out;
  if (count <= 0) return out;
  int err = 0;
  // Room beyond the bytes for the escapes and fields of the reply's JSON
  // text, which is then written into this buffer (pages never written to
  // cost nothing).
  const auto bytes = static_cast<size_t>(count);
  // For 16384 bytes this reserves 16384 + 1024 + 4096 = 21504.
  out.reserve(bytes + bytes / 16 + 4096);
  // Gives the buffer to pread without zeroing it first; the returned count becomes the string's
  // length.
  out.resize_and_overwrite(bytes, [&](char* p, size_t n) {
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(offset + got));
      // A signal interrupted the read before any data came, so it is simply tried again.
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

// On success the caller owns the descriptor and `info` describes the opened file itself, not
// whatever the path names later.
Result<int> OpenRegularFile(const std::string& path, struct stat* info) {
  // O_NOFOLLOW makes a symbolic link as the last path component fail with ELOOP. O_NONBLOCK keeps
  // the open from waiting on a FIFO that has no writer; such a file is then refused by the type
  // check below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    int err = errno;
    return Fail(ReadError(path, err == ELOOP ? "it is a symbolic link" : Reason(err)));
  }
  if (::fstat(fd, info) != 0) {
    // Saved before close, which may overwrite errno.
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
  // lstat does not follow links, so a symbolic link is refused as not being a regular file.
  if (::lstat(path.c_str(), &seen) != 0) return Fail(ReadError(path, Reason(errno)));
  return ReadLogWindowAfterStat(path, seen, from, limit);
}

namespace {

// The data folder is clean and the names are plain file names, so plain
// joins keep the paths clean (this runs on every poll).
std::string SessionLogPath(const std::string& data) {
  return data + "/" + kLogsDirName + "/" + kSessionLogName;
}

std::vector<ClientLogCandidate> CandidatesIn(const std::string& data) {
  const std::string logs = data + "/" + kLogsDirName + "/";
  // The order matters for files with equal modification times: FindClientLogFile keeps the one
  // listed first.
  return {{SessionLogPath(data), kSessionLogName},
          {logs + kClientLogName, kClientLogName},
          {data + "/" + kRootClientLogName, kRootClientLogName},
          {logs + kLatestLogName, kLatestLogName}};
}

// LauncherDataDir, remembered for the HOME it was made from: every poll
// asks, and cleaning the path costs more than the stat that follows.
std::string DataDir() {
  // Guards both remembered strings. The result is returned by value, so callers hold a copy that a
  // later change of HOME cannot touch.
  static std::mutex mu;
  static std::string home_seen, dir;
  const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe): read-only
  std::string_view now = home ? home : "";
  std::lock_guard lock(mu);
  // An empty `dir` means not yet made, which also covers an unset HOME on the first call, when
  // `now` equals the initial `home_seen`.
  if (dir.empty() || now != home_seen) {
    home_seen = now;
    dir = LauncherDataDir();
  }
  return dir;
}

}  // namespace

std::vector<ClientLogCandidate> ClientLogCandidates() { return CandidatesIn(DataDir()); }

std::optional<FoundLog> FindClientLogFile() {
  const std::string data = DataDir();
  struct stat info {};
  // The session log is preferred over every other: when it is there, one
  // stat decides.
  if (std::string session = SessionLogPath(data);
      ::lstat(session.c_str(), &info) == 0 && S_ISREG(info.st_mode))
    return FoundLog{std::move(session), kSessionLogName, info};
  std::optional<FoundLog> best;
  for (auto& c : CandidatesIn(data)) {
    // The session log was already tested above and found missing or not a regular file.
    if (c.label == kSessionLogName) continue;
    if (::lstat(c.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (!best || Newer(info.st_mtim, best->info.st_mtim))
      best = FoundLog{std::move(c.path), std::move(c.label), info};
  }
  return best;
}

// Reports no error directly: if the read fails, the snapshot has the path and size but empty
// content. GetClientLogTail relies on that combination to tell a failure from an empty log.
ClientLogSnapshot ReadClientLogTail(int64_t max_bytes) {
  max_bytes = NormalizeTailLimit(max_bytes);
  auto found = FindClientLogFile();
  if (!found) return {};
  auto w = ReadLogWindowAfterStat(found->path, found->info, 0, max_bytes);
  if (!w) {
    ClientLogSnapshot s = Labelled(found->path, found->label);
    s.size = found->info.st_size;
    s.modified_at = FormatModifiedAt(found->info.st_mtim);
    return s;
  }
  ClientLogSnapshot s = SnapshotOf(found->path, found->label, std::move(*w));
  // A tail is a single reading and not a step in a series of deltas, so the flag set by the window
  // is cleared.
  s.full_reset = false;
  return s;
}

Result<ClientLogSnapshot> GetClientLogTail(CallContext&, int64_t max_bytes) {
  ClientLogSnapshot s = ReadClientLogTail(max_bytes);
  // No path means that no log was found, which is an empty answer and not an error.
  if (s.path.empty()) return s;
  if (s.content.empty() && s.size > 0) return Fail(ErrorCode::kIo, "could not read " + s.path);
  return s;
}

Result<ClientLogSnapshot> GetClientLogDelta(CallContext&, std::string path, int64_t from_offset,
                                            int64_t limit) {
  // The file is chosen anew on each call. If the caller sends offset 5000 for a path that is no
  // longer the chosen one, the offset becomes 0 and the answer is the tail of the new file.
  auto found = FindClientLogFile();
  if (!found) return ClientLogSnapshot{};
  // The caller's offset belongs to another file when the newest log moved.
  int64_t from = !path.empty() && path != found->path ? 0 : from_offset;
  auto w = ReadLogWindowAfterStat(found->path, found->info, from, limit);
  if (!w) return Fail(w.error());
  return SnapshotOf(found->path, found->label, std::move(*w));
}

Result<ClientLogSnapshot> GetClientLogFull(CallContext&) {
  auto found = FindClientLogFile();
  if (!found) return ClientLogSnapshot{};
  return ReadWholeLog(found->path, found->label);
}

}  // namespace morvi
