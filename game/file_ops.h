// The file operations of the client install: every change the install makes
// to the disk goes through these, so that each can be made to fail (or the
// process to die) at a chosen point in tests. Files are created exclusively,
// written, flushed to stable storage and closed; a failed write removes its
// partial file. Every descriptor is close-on-exec, and no source is opened in
// a way that could block on a FIFO.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/error.h"
#include "app/core/instance.h"
#include "net/written_file.h"

namespace morvi::game {

// The kinds of change, as the test seam sees them.
enum class FileOp { kMkdir, kCreate, kWrite, kSync, kRename, kRemove, kSymlink };
const char* FileOpName(FileOp op);

// Creates the folder `path` (not its parents) with `mode`, retrying when a
// signal interrupts. The error is "mkdir <path>: <reason>"; an existing path
// is an error.
Status MakeDirExclusive(const std::string& path, mode_t mode);

// Renames `from` to `to` (same file system). "rename <from> <to>: <reason>".
Status RenamePath(const std::string& from, const std::string& to);

// Removes `path` and everything below it without following links; a path
// that is not there is success.
Status RemoveTree(const std::string& path);

// Removes one file or link; a path that is not there is success.
Status RemoveFile(const std::string& path);

// Flushes the entries of the folder `path` (renames, creations) to stable
// storage.
Status SyncDir(const std::string& path);

// Writes `bytes` to the new file `path` (created exclusively with `mode`
// before the umask), flushes and closes it. A failure after the create
// removes the partial file; a failed create removes nothing.
Status WriteFileSynced(const std::string& path, std::string_view bytes, mode_t mode);

// Copies the regular file `source` to the new file `destination`, flushes
// and closes it. The copy gets the source's permission bits plus the owner's
// write bit (so that a copy of a read-only payload can be replaced later),
// or `fallback_mode` when the source's mode cannot be read. A failure after
// the create removes the partial copy. With `written`, the bytes are hashed
// as they are copied and the copy, held open with their digest, is added.
Status CopyFileSynced(const std::string& source, const std::string& destination,
                      mode_t fallback_mode, WrittenFiles* written = nullptr);

// Copies the folder tree `source` to `destination`, which must not exist
// (its parent must). Links are recreated with the same target text; a pipe,
// socket or device fails with an error naming it. Folders get the source's
// permission bits plus the owner's write bit. What was copied before a
// failure stays; the caller removes it.
Status CopyTree(const std::string& source, const std::string& destination);

#ifdef MORVI_AUTOMATION
// Faults of the test build: `hook`, when set, is called before each
// operation with its kind and path, and a returned errno value makes the
// operation fail with it. Installed with Scoped<FileOpFaults>.
using FileOpHook = std::function<std::optional<int>(FileOp op, const std::string& path)>;
struct FileOpFaults {
  FileOpHook hook;
};
#endif

}  // namespace morvi::game
