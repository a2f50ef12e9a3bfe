/*
 * Creates the game cache folder and judges from a few small reads whether the cache in it looks
 * complete. EnsureCacheRootAt makes the folder and reports the text from CacheReadiness, which
 * rests on CheckCacheRoot and, for the required archives, on CacheEntryPresent. An incomplete
 * cache is not an error: it only changes the text.
 */
#include "game/cache_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

#include "app/core/file_util.h"
#include "app/core/paths.h"
#include "net/bounded_read.h"

namespace morvi::game {
namespace {

// Built on first use, which C++ makes thread-safe; it serialises threads of this process, not
// other processes.
std::mutex& CacheLock() {
  static std::mutex mu;
  return mu;
}

struct RequiredEntry {
  int index;
  int archive;
};
constexpr std::array<RequiredEntry, 3> kRequired{{{1, 167}, {1, 246}, {5, 598}}};

// Opens a regular file for reading without blocking on a FIFO or device.
UniqueFd OpenRegular(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return fd;
  struct stat st {};
  // The open descriptor is examined, not the path again, so the file checked is the file read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  return fd;
}

// Succeeds only with all n bytes: pread may return fewer, so the loop goes on from where it
// stopped, and end of file (0) counts as failure.
bool ReadAt(int fd, int64_t offset, unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Big-endian: the bytes 00 02 0A give 522.
uint32_t Be24(const unsigned char* p) {
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

}  // namespace

std::string CacheIndexName(int index) { return kCacheIndexPrefix + std::to_string(index); }

Status EnsureCacheRootAt(const std::string& dir, const ProgressFunc& progress) {
  std::lock_guard lock(CacheLock());
  if (dir.empty()) return Fail("the game cache folder is not known");
  if (auto st = MakeDirs(dir, 0755); !st) return st;
  if (progress) progress(kCacheStepTitle, CacheReadiness(dir), 100);
  return {};
}

Status EnsureCacheRoot(const ProgressFunc& progress) {
  return EnsureCacheRootAt(ClientCacheDir(), progress);
}

std::string CacheReadiness(const std::string& dir) {
  return CheckCacheRoot(dir) ? kCacheReadyText : kCacheWillFillText;
}

bool CheckCacheRoot(const std::string& dir) {
  struct stat st {};
  if (::stat(JoinPath(dir, kCacheAnchorName).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size == 0)
    return false;
  // Existence is enough here, so an empty index file passes.
  for (int i = 0; i < kCacheIndexCount; ++i)
    if (::stat(JoinPath(dir, CacheIndexName(i)).c_str(), &st) != 0) return false;
  for (const auto& e : kRequired)
    if (!CacheEntryPresent(dir, e.index, e.archive)) return false;
  return true;
}

bool CacheEntryPresent(const std::string& dir, int index, int archive) {
  if (archive < 0) return false;
  // Only the one entry is read: the index file may be large.
  UniqueFd idx = OpenRegular(JoinPath(dir, CacheIndexName(index)));
  if (!idx.ok()) return false;
  std::array<unsigned char, kCacheIndexEntrySize> entry{};
  // Entries are 6 bytes each: archive 246 lies at offset 1476 and needs a file of at least 1482
  // bytes.
  if (!ReadAt(idx.get(), kCacheIndexEntrySize * archive, entry.data(), entry.size())) return false;
  uint32_t size = Be24(entry.data());
  uint32_t sector = Be24(entry.data() + 3);
  if (size == 0 || sector == 0) return false;
  UniqueFd data = OpenRegular(JoinPath(dir, kCacheDataName));
  if (!data.ok()) return false;
  std::array<unsigned char, 8> head{};
  // Sector 3 starts at byte 1560; only its 8 header bytes are read.
  if (!ReadAt(data.get(), kCacheSectorSize * sector, head.data(), head.size())) return false;
  int owner = (head[0] << 8) | head[1];
  int part = (head[2] << 8) | head[3];
  // The owner field has 16 bits, so an archive number above 65535 cannot match. Index 1 is stored
  // as 2 in the last header byte.
  return owner == archive && part == 0 && head[7] == index + 1;
}

}  // namespace morvi::game
