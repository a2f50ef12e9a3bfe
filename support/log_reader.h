// Readers of the game client's session log and of the launcher log: a byte
// window of a growing file (tail, delta from an offset, reset when the file
// was replaced), the choice of the newest client log, and the bound methods
// that the log view polls.
//
// Only regular files are read: a link, folder, FIFO or device in a log's
// place counts as no log (or, for a file read by path, as an error), and a
// file is opened without following a link and without blocking.
//
// Text: `content` is always valid UTF-8. Each byte sequence of the file
// that is not valid UTF-8 becomes U+FFFD; NUL bytes stay (the JSON encoder
// writes them as \u0000). Offsets and sizes stay byte offsets of the file,
// so a window's content may be longer than to_offset - from_offset.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/error.h"

namespace morvi {

class CallContext;

// What every log reader returns. All empty or 0: no such log yet.
struct ClientLogSnapshot {
  std::string path;
  std::string source;
  std::string content;
  int64_t size = 0;
  std::string modified_at;
  int64_t from_offset = 0;
  int64_t to_offset = 0;
  bool full_reset = false;
};
// Keys in the record's order; the rvalue form moves the content, which can
// be megabytes, instead of copying it.
void to_json(nlohmann::json& j, const ClientLogSnapshot& s);
void to_json(nlohmann::ordered_json& j, const ClientLogSnapshot& s);
void to_json(nlohmann::ordered_json& j, ClientLogSnapshot&& s);

// Window limits: a limit <= 0 becomes the default, above the maximum the
// maximum.
inline constexpr int64_t kDefaultWindowBytes = 131072;
inline constexpr int64_t kMaxWindowBytes = 2097152;
// Tail limits of GetClientLogTail and ReadClientLogTail.
inline constexpr int64_t kDefaultTailBytes = 65536;
inline constexpr int64_t kMaxTailBytes = 262144;
// Whole-file reads keep this many bytes from the end.
inline constexpr int64_t kMaxFullLogBytes = 16777216;

// Client log files, newest session log first, and the launcher log's label.
inline constexpr const char* kSessionLogName = "session-latest.txt";
inline constexpr const char* kClientLogName = "client.log";
inline constexpr const char* kRootClientLogName = "morvi-client.log";
inline constexpr const char* kLatestLogName = "latest.log";
inline constexpr const char* kPreviousSessionLogName = "session-previous.txt";
inline constexpr const char* kLauncherLogLabel = "launcher.log";

struct LogWindow {
  std::string content;  // valid UTF-8, see above
  int64_t from = 0;
  int64_t to = 0;
  int64_t size = 0;
  timespec modified{};
  bool full_reset = false;
};

// Reads the bytes of `path` from `from` on, at most `limit` of them:
//  - `from` > 0 and the size equals `from`: nothing new (no read);
//  - `from` > 0 and at most `limit` new bytes: those bytes;
//  - otherwise (a first read, a file that shrank, too much new): the last
//    `limit` bytes after their first line feed (when they do not start the
//    file and hold one before their last byte), with full_reset set.
// Only the window is read. The error names the path and the cause.
Result<LogWindow> ReadLogFileWindow(const std::string& path, int64_t from, int64_t limit);

// ReadLogFileWindow when `seen` is the lstat of `path` taken already: an
// unchanged file costs nothing more.
Result<LogWindow> ReadLogWindowAfterStat(const std::string& path, const struct stat& seen,
                                         int64_t from, int64_t limit);
// The snapshot of a window of the log at `path` labelled `label`.
ClientLogSnapshot SnapshotOf(const std::string& path, const std::string& label, LogWindow window);
// The last kMaxFullLogBytes bytes of a regular file, as a snapshot with
// offsets 0; the error names the path.
Result<ClientLogSnapshot> ReadWholeLog(const std::string& path, const std::string& label);

struct ClientLogCandidate {
  std::string path;
  std::string label;
};
// The four places of the client log, in order.
std::vector<ClientLogCandidate> ClientLogCandidates();

struct FoundLog {
  std::string path;
  std::string label;
  struct stat info {};
};
// The client log to show: the session log when it is there, else the most
// recently modified of the others (regular files only).
std::optional<FoundLog> FindClientLogFile();

// The tail of the newest client log (maxBytes clamped as GetClientLogTail);
// never fails: a read failure leaves the content empty.
ClientLogSnapshot ReadClientLogTail(int64_t max_bytes);

// "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ" in UTC: fixed width, so the texts sort
// as the times do.
std::string FormatModifiedAt(const timespec& t);

// `bytes` with each maximal invalid UTF-8 sequence replaced by U+FFFD;
// MakeValidUtf8 changes its argument, copying only when it must.
std::string ValidUtf8(std::string_view bytes);
void MakeValidUtf8(std::string& bytes);

// Reads up to `count` bytes at `offset` (fewer only at the end of the file).
Result<std::string> ReadAt(int fd, int64_t offset, int64_t count);
// Opens `path` for reading without following a final link and without
// blocking, and checks that it is a regular file; `info` gets its stat.
Result<int> OpenRegularFile(const std::string& path, struct stat* info);

// Bound.
Result<ClientLogSnapshot> GetClientLogTail(CallContext&, int64_t max_bytes);
Result<ClientLogSnapshot> GetClientLogDelta(CallContext&, std::string path, int64_t from_offset,
                                            int64_t limit);
Result<ClientLogSnapshot> GetClientLogFull(CallContext&);
// The launcher log's (support/launcher_log_reader.cpp).
Result<ClientLogSnapshot> GetLauncherLogDelta(CallContext&, int64_t from_offset, int64_t limit);
Result<ClientLogSnapshot> GetLauncherLogFull(CallContext&);

}  // namespace morvi
