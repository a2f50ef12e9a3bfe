#include "game/purge.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "app/core/file_util.h"
#include "app/core/paths.h"
#include "app/core/text_util.h"
#include "game/file_ops.h"
#include "game/install_lock.h"

namespace morvi {
namespace game {
namespace {

std::string Why(const std::string& what, int err) { return what + ": " + ErrorText(err); }

PurgeResult Failed(std::string path, std::string error) {
  PurgeResult r;
  r.path = std::move(path);
  r.error = std::move(error);
  return r;
}

// The answer when looking `path` up failed with `err`: nothing to purge when
// it does not exist, a failure otherwise.
PurgeResult Missing(const std::string& path, int err) {
  if (err != ENOENT) return Failed(path, Why("stat " + path, err));
  PurgeResult r;
  r.ok = true;
  r.not_found = true;
  r.path = path;
  return r;
}

struct Tally {
  int64_t entries = 0;
  int64_t bytes = 0;
};

// The sorted names in the folder `dir`, opened without following a link
// in its place.
bool ListFolder(const std::string& dir, std::vector<std::string>& names, std::string& error) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return error = Why("open " + dir, errno), false;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    error = Why("open " + dir, errno);
    ::close(fd);
    return false;
  }
  names.clear();
  errno = 0;
  // The stream is this call's own, which readdir allows on any thread.
  while (const dirent* e = ::readdir(d)) {  // NOLINT(concurrency-mt-unsafe)
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return error = Why("read " + dir, err), false;
  std::sort(names.begin(), names.end());
  return true;
}

// Where a folder is mounted: its device and, where the kernel tells, its
// mount (a bind mount of the same file system has its device).
struct MountId {
  dev_t dev = 0;
  uint64_t mount = 0;
  bool operator==(const MountId&) const = default;
};

std::optional<MountId> MountOf(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MNT_ID, &sx) != 0)
    return std::nullopt;
  MountId id;
  id.dev = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
  if (sx.stx_mask & STATX_MNT_ID) id.mount = sx.stx_mnt_id;
  return id;
}

// Whether the folder `path` belongs to another file system than `root`.
bool OtherFileSystem(const std::string& path, const MountId& root) {
  auto id = MountOf(path);
  return !id || !(*id == root);  // unknown: left alone
}

// Marks the folders from `dir` up to `root` (not included) as holding
// another file system; answers how many were not marked before.
int64_t KeepUpTo(const std::string& root, std::string dir, std::set<std::string>& kept) {
  int64_t marked = 0;
  for (; dir != root && dir.size() > root.size() && kept.insert(dir).second; dir = ParentPath(dir))
    ++marked;
  return marked;
}

// Counts every entry below `root` in lexical order, links not followed. A
// mount below the root is not entered nor counted, and neither are the
// folders above it, which stay. A root that is itself a link has nothing
// below it.
bool CountTree(const std::string& root, const MountId& fs, Tally& tally, std::string& error) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return error = Why("lstat " + root, errno), false;
  if (!S_ISDIR(st.st_mode)) return true;
  // Folders still to list, the next one last; depth first, as the names sort.
  std::vector<std::string> pending{root};
  std::vector<std::string> names;
  std::set<std::string> kept;
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    if (!ListFolder(dir, names, error)) return false;
    std::vector<std::string> subfolders;
    for (const std::string& name : names) {
      std::string path = dir;
      path += '/';
      path += name;
      struct stat e {};
      if (::lstat(path.c_str(), &e) != 0) {
        ++tally.entries;
        if (errno == ENOENT) return error = Why("lstat " + path, errno), false;
        continue;  // unreadable information adds no bytes
      }
      if (S_ISDIR(e.st_mode) && OtherFileSystem(path, fs)) {
        tally.entries -= KeepUpTo(root, dir, kept);
        continue;
      }
      ++tally.entries;
      if (S_ISDIR(e.st_mode))
        subfolders.push_back(path);
      else
        tally.bytes += static_cast<int64_t>(e.st_size);
    }
    pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
  }
  return true;
}

// Removes everything below the folder `root` that is on its file system,
// links not followed. A folder of another file system stays with all it
// holds, and so do the folders above it; the root itself stays.
bool RemoveBelow(const std::string& root, const MountId& fs, std::string& error) {
  struct Pending {
    std::string path;
    bool listed = false;  // its entries are gone or on the stack: remove it next
  };
  std::vector<Pending> stack{{root, false}};
  std::set<std::string> kept;  // folders that hold another file system
  std::vector<std::string> names;
  while (!stack.empty()) {
    Pending dir = std::move(stack.back());
    stack.pop_back();
    if (dir.listed) {
      if (dir.path != root && !kept.contains(dir.path) && ::rmdir(dir.path.c_str()) != 0 &&
          errno != ENOENT)
        return error = Why("remove " + dir.path, errno), false;
      continue;
    }
    if (!ListFolder(dir.path, names, error)) return false;
    stack.push_back({dir.path, true});
    for (const std::string& name : names) {
      std::string path = dir.path + "/" + name;
      struct stat e {};
      if (::lstat(path.c_str(), &e) != 0) {
        if (errno == ENOENT) continue;
        return error = Why("lstat " + path, errno), false;
      }
      if (!S_ISDIR(e.st_mode)) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
          return error = Why("remove " + path, errno), false;
      } else if (OtherFileSystem(path, fs)) {
        KeepUpTo(root, dir.path, kept);
      } else {
        stack.push_back({path, false});
      }
    }
  }
  return true;
}

}  // namespace

nlohmann::ordered_json ToJson(const PurgeResult& r) {
  nlohmann::ordered_json j;
  j["ok"] = r.ok;
  if (r.not_found) j["notFound"] = true;
  j["path"] = r.path;
  j["bytesFreed"] = r.bytes_freed;
  j["filesRemoved"] = r.files_removed;
  if (!r.error.empty()) j["error"] = r.error;
  return j;
}

PurgeResult PurgeCacheRoot(const std::string& root) {
  if (IsGameClientRunning()) return Failed("", kPurgeCacheRunningText);
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return Missing(root, errno);
  if (!S_ISDIR(st.st_mode)) return Failed(root, kPurgeCacheNotFolderText);

  // The purge stays on the cache's own file system: a mount below it is
  // another's data.
  struct stat link {};
  const bool real_folder = ::lstat(root.c_str(), &link) == 0 && S_ISDIR(link.st_mode);
  auto fs = MountOf(root);
  if (!fs) return Failed(root, Why("statx " + root, errno));
  Tally tally;
  std::string error;
  if (!CountTree(root, *fs, tally, error)) return Failed(root, error);

  PurgeResult r;
  r.path = root;
  r.bytes_freed = tally.bytes;
  r.files_removed = tally.entries;
  if (real_folder) {
    if (!RemoveBelow(root, *fs, error)) {
      r.error = error;
      return r;
    }
  } else if (auto removed = RemoveTree(root); !removed) {  // a link in the root's place
    r.error = removed.error().Text();
    return r;
  }
  if (auto made = MakeDirs(root, 0755); !made) {
    r.error = made.error().Text();
    return r;
  }
  r.ok = true;
  return r;
}

PurgeResult PurgeFile(const std::string& path, const std::string& label) {
  if (IsGameClientRunning())
    return Failed("", "The game is running: close it before purging " + label + ".");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Missing(path, errno);
  PurgeResult gone;
  gone.ok = true;
  gone.path = path;
  gone.bytes_freed = static_cast<int64_t>(st.st_size);
  gone.files_removed = 1;
  // remove(3): a link goes itself, never its target; a folder only when empty.
  if (std::remove(path.c_str()) != 0) {
    if (errno == ENOENT) return gone;
    return Failed(path, Why("remove " + path, errno));
  }
  struct stat again {};
  if (::lstat(path.c_str(), &again) == 0) return Failed(path, kPurgeStillPresentText);
  return gone;
}

}  // namespace game

nlohmann::ordered_json PurgeClientCache(CallContext&) {
  return game::ToJson(game::PurgeCacheRoot(ClientCacheDir()));
}

nlohmann::ordered_json PurgeClientJar(CallContext&) {
  return game::ToJson(game::PurgeFile(ClientJarPath(), game::kClientJarLabel));
}

}  // namespace morvi
