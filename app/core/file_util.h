// Small file-system helpers shared by the launcher's own files: folder
// creation, whole-file reads and complete writes. Every descriptor opened
// here is close-on-exec, so a program started meanwhile inherits nothing.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "app/core/error.h"

namespace morvi {

// Creates `dir` and every missing parent with `mode` (before the umask).
// Folders that exist already keep their mode. The error names the element
// that could not be made.
Status MakeDirs(const std::string& dir, mode_t mode = 0755);

// The whole content of `path`; the error says "could not read <path>: why".
Result<std::string> ReadWholeFile(const std::string& path);

// Why ReadRegularFile failed.
enum class ReadProblem { kNone, kMissing, kNotRegular, kTooLarge, kUnreadable };

// The content of the regular file `path`, at most `max_bytes` long. The
// open never waits (a FIFO there cannot hang the caller), and anything but
// a regular file (after links) is refused, as is a longer file. The error
// says "could not read <path>: why"; `problem`, when given, says which.
Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes,
                                    ReadProblem* problem = nullptr);

// Writes all of `bytes` to `fd`, going on after interrupted writes; the
// error carries only the system's reason.
Status WriteAll(int fd, std::string_view bytes);

// Creates or truncates `path` (with `mode` when created) and writes
// `bytes` to it; the error says "could not write <path>: why".
Status WriteWholeFile(const std::string& path, std::string_view bytes, mode_t mode = 0644);

// Replaces `path` whole: writes `bytes` to a new file in the same folder
// with `mode`, syncs it, renames it over `path` and syncs the folder, so a
// reader (or a crash) sees the old file or the new one, never a part.
// `before_rename`, when set, runs between the sync and the rename. The
// error names the step that failed ("sync: why"); on failure the new file
// is removed and `path` is untouched.
Status ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode = 0644,
                   const std::function<void(const std::string& temp_path)>& before_rename = {});

// ReplaceFile unless `path` already holds exactly `bytes`; true when it
// wrote. Generated files go through it, so that an unchanged output keeps
// its time stamp and nothing built from it is rebuilt.
Result<bool> ReplaceFileIfChanged(const std::string& path, std::string_view bytes,
                                  mode_t mode = 0644);

}  // namespace morvi
