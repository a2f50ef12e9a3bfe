// ZIP archives: extraction that keeps every entry inside its target, the
// version attribute of the client archive, and the installed client's
// version marker.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/error.h"
#include "net/download.h"

namespace morvi::game {

struct ExtractOptions {
  // Give a file its owner's execute bit when the entry's Unix mode has it
  // (a Java runtime's programs). No other mode bit is ever taken from the
  // archive: files are 0666 and folders 0755 before the umask.
  bool keep_owner_execute = false;
  // Start writing each file's pages to disk while it is unpacked, so that
  // a caller that syncs the tree afterwards waits only for the last pages.
  bool start_writeback = false;
  // Bounds against a hostile archive, many times what a Java runtime
  // needs (a few hundred files and folders, under 200 MB, under 10
  // levels): the number of
  // files and folders, the folders that entry paths imply counted too; the
  // levels of an entry's path; the sum of the files' bytes (declared, and
  // counted again as they are written, each file no longer than declared);
  // and how many times its stored size a file may unpack to, past a first
  // mebibyte that any file may have.
  uint64_t max_entries = 10000;
  size_t max_depth = 32;
  uint64_t max_total_bytes = uint64_t{1} << 30;
  uint64_t max_ratio = 100;
};

// Unpacks `archive` into `dest` (made when missing). Every entry name is
// checked before anything is written: one whose path would leave `dest`
// ("..", "a/../../x") fails with an error naming it; a leading "/" stays
// inside `dest`. Files are made afresh, never through a link that is already
// there, and each entry's CRC-32 is checked. Progress is reported after each
// file entry: "Unpacking", "k of n entries", k * 100 / n. Large archives are
// unpacked by a few threads at once; progress may then come from any of
// them, one report at a time. On failure, what was unpacked before stays.
Status ExtractZipArchive(const std::string& archive, const std::string& dest,
                         const ProgressFunc& progress, const ExtractOptions& options = {});

// The version that the archive declares in its META-INF/MANIFEST.MF
// ("Implementation-Version: ..."), trimmed; "" on any failure.
std::string ReadJarManifestAttribute(const std::string& archive);

// The client version installed in `folder`: the version marker when it holds
// more than white space, else the client archive's declared version; "" when
// neither is there.
std::string InstalledClientVersion(const std::string& folder);

// Writes `version` as the folder's version marker (0644, replacing an old
// one). The folder must exist.
Status WriteClientVersionMarker(const std::string& folder, const std::string& version);

// The version marker's file name.
inline constexpr const char* kClientVersionMarkerName = "client.version";

}  // namespace morvi::game
