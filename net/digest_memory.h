// What FileSha256Hex remembers: the digests of the last few files it hashed,
// each under the file's identity and change stamp (device, inode, size,
// modification and change times). A file is answered from memory only while
// all of these are unchanged; any write gives it a new change time, which
// the process cannot set back. A digest is remembered only when the file's
// last change was well before its hashing began, so that a write in the same
// clock tick as an earlier one cannot hide.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace morvi::game {

// The remembered digest of the file that `st` describes, if any.
std::optional<std::string> RememberedDigest(const struct stat& st);

// Remembers `digest` for the file that `before` and `after` describe (its
// stat taken before and after hashing, `started` the wall-clock time when
// hashing began), when the file did not change meanwhile and its last change
// is old enough.
void RememberDigest(const struct stat& before, const struct stat& after,
                    const struct timespec& started, const std::string& digest);

// A rename changes the file's change time but not its bytes: carries what is
// remembered of the file that `before` described (stat taken just before
// the rename) over to it as it is now at `to`, when it is still the same file
// with the same size and modification time.
void KeepDigestAcrossRename(const struct stat& before, const std::string& to);

}  // namespace morvi::game
