/*
 * Keeps up to sixteen digests in process memory, in a ring guarded by one mutex. A lookup compares
 * the caller's stat with the stored stamps. Storing first judges whether the stamp can be relied
 * on, then drops what was held for the same inode, and a rename carries the new change time into
 * the entry.
 */
#include "net/digest_memory.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace morvi::game {
namespace {

// Longer than a tick of the coarse clock that stamps file changes.
constexpr int64_t kSettledNs = 20'000'000;

struct Entry {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  struct timespec mtime {};
  struct timespec ctime {};
  std::string digest;
};

bool Same(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
int64_t Ns(const struct timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// A size of -1 marks a slot that is unused or dropped, and such a slot matches nothing.
bool Matches(const Entry& e, const struct stat& st) {
  return e.size >= 0 && e.dev == st.st_dev && e.ino == st.st_ino && e.size == st.st_size &&
         Same(e.mtime, st.st_mtim) && Same(e.ctime, st.st_ctim);
}
bool Unchanged(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         Same(a.st_mtim, b.st_mtim) && Same(a.st_ctim, b.st_ctim);
}

std::mutex mu;
std::array<Entry, 16> entries;
size_t next_slot = 0;

}  // namespace

std::optional<std::string> RememberedDigest(const struct stat& st) {
  std::lock_guard lock(mu);
  for (const Entry& e : entries)
    if (Matches(e, st)) return e.digest;
  return std::nullopt;
}

void RememberDigest(const struct stat& before, const struct stat& after,
                    const struct timespec& started, const std::string& digest) {
  if (!S_ISREG(before.st_mode) || !Unchanged(before, after)) return;
  // With a last change at 1.000 s and a start at 1.015 s, the gap of 15,000,000 ns is too short
  // and nothing is stored.
  if (Ns(started) - Ns(before.st_ctim) < kSettledNs) return;
  std::lock_guard lock(mu);
  for (Entry& e : entries) {
    if (e.dev == before.st_dev && e.ino == before.st_ino) e.size = -1;  // an older stamp
  }
  entries[next_slot] = {before.st_dev,  before.st_ino,  before.st_size,
                        before.st_mtim, before.st_ctim, digest};
  // After slot 15 comes slot 0, so slots are overwritten in the order they were filled.
  next_slot = (next_slot + 1) % entries.size();
}

void KeepDigestAcrossRename(const struct stat& before, const std::string& to) {
  struct stat now {};
  // A link at the new name is examined itself, so its own inode fails the comparison below.
  if (::lstat(to.c_str(), &now) != 0) return;
  if (now.st_dev != before.st_dev || now.st_ino != before.st_ino || now.st_size != before.st_size ||
      !Same(now.st_mtim, before.st_mtim))
    return;
  std::lock_guard lock(mu);
  for (Entry& e : entries) {
    if (Matches(e, before)) e.ctime = now.st_ctim;
  }
}

}  // namespace morvi::game
