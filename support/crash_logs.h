// Crash files of the game client (the JVM's fatal-error logs and compiler
// replay files) and the previous session's client log, as the crash view
// lists and reads them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/error.h"
#include "app/core/record_codec.h"

namespace morvi {

class CallContext;

struct CrashLogSummary {
  std::string path;
  std::string name;
  int pid = 0;  // from the file name; 0 when it has none
  int64_t size = 0;
  std::string modified_at;
  std::string kind;
};
// Keys in sorted order, as the page has always had them.
constexpr auto RecordFields(const CrashLogSummary*) {
  using codec::Field;
  using S = CrashLogSummary;
  return codec::Fields("crash log", Field("kind", &S::kind), Field("modified_at", &S::modified_at),
                       Field("name", &S::name), Field("path", &S::path), Field("pid", &S::pid),
                       Field("size", &S::size));
}

struct CrashLogContent {
  CrashLogSummary summary;
  std::string content;  // valid UTF-8, as the log readers make it
  bool truncated = false;
};
void to_json(nlohmann::json& j, const CrashLogContent& c);

inline constexpr const char* kHsErrKind = "hs_err";
inline constexpr const char* kReplayKind = "replay";
inline constexpr const char* kPreviousSessionKind = "session_previous";
// GetCrashLog returns at most this many bytes of a file.
inline constexpr int64_t kMaxCrashLogBytes = 1048576;

// The folders that hold crash files: the launcher folder and its "logs"
// folder, each once.
std::vector<std::string> CrashLogDirs();

struct CrashFileName {
  std::string kind;
  int pid = 0;
};
// The kind and process id of a crash file's name ("hs_err_pid<digits>.log"
// or "replay_pid<digits>.log"), or false.
bool ParseCrashFileName(std::string_view name, CrashFileName* out);

// Every crash file (regular files only: links, folders and FIFOs named like
// one are left out) and the previous session log, newest first. Never fails:
// unreadable folders and entries are skipped.
std::vector<CrashLogSummary> ScanCrashLogs();

// Bound.
std::vector<CrashLogSummary> ListCrashLogs(CallContext&);
// Reads a file of the current list (its path exactly); nothing else.
Result<CrashLogContent> GetCrashLog(CallContext&, std::string path);

}  // namespace morvi
