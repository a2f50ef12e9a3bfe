/*
 * Creates, copies, renames, flushes and removes files with POSIX calls and turns a failing errno
 * into an Error naming the step and the path. Single calls mostly go through Run, which asks the
 * test hook first and repeats after a signal. A new file passes from CreateExclusive through a
 * write step to SyncAndClose, and a failure after the create unlinks it. CopyTree is built from
 * the smaller operations, while RemoveTree walks the tree through descriptors.
 */
#include "game/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/core/file_util.h"
#include "app/core/paths.h"
#include "app/core/text_util.h"
#include "net/bounded_read.h"
#include "net/written_file.h"

namespace morvi::game {
namespace {

// The errno a test wants this operation to fail with, if any.
std::optional<int> Intercept([[maybe_unused]] FileOp op, [[maybe_unused]] const std::string& path) {
#ifdef MORVI_AUTOMATION
  // An empty result from the hook lets the real operation run, just as in a build without the
  // hook.
  if (auto faults = Current<FileOpFaults>(); faults->hook) return faults->hook(op, path);
#endif
  return std::nullopt;
}

// `what` quotes paths, which may be of any length: it is cut.
Error SystemError(const std::string& what, int err) {
  // The reason is a separate cause, so cutting a long path does not cut the reason. ENOENT alone
  // becomes kNotFound, which lets callers tell a missing path from other failures.
  return Error(ShortPath(what), Error(ErrorText(err)))
      .WithCode(err == ENOENT ? ErrorCode::kNotFound : ErrorCode::kIo);
}

// Runs `call` unless the seam makes it fail; retries when a signal
// interrupts it. Returns 0 or the errno.
template <class F>
int Run(FileOp op, const std::string& path, F call) {
  // The hook is asked once, before the loop, so a retry does not ask again. When it injects an
  // error `call` never runs, and variables the call would set keep their first values.
  if (auto injected = Intercept(op, path)) return *injected;
  for (;;) {
    if (call() == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// 8 MiB for one kernel copy step. CopyBytes asks the hook before each step, so a larger file has
// several points at which a test can make it fail.
constexpr size_t kCopyChunk = size_t{8} << 20;
// A copy that is hashed passes through this buffer, small enough for each
// block to be hashed while it is still in the CPU's cache.
constexpr size_t kHashedCopyChunk = size_t{128} << 10;

// Copies all of `in` to `out`, in the kernel when the file systems allow and
// `hash` is null, otherwise through a buffer, giving each block to `hash`.
Status CopyBytes(int in, int out, const std::string& destination, Sha256Stream* hash) {
  bool in_kernel = hash == nullptr;
  std::vector<char> buffer;
  for (;;) {
    if (auto injected = Intercept(FileOp::kWrite, destination))
      return std::unexpected(SystemError("write " + destination, *injected));
    ssize_t n = -1;
    if (in_kernel) {
      n = ::copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
      // These errors mean that the kernel cannot copy between these two files. The calls pass no
      // offsets, so both descriptors have moved with what was copied, and the buffered loop goes
      // on from there without repeating or skipping bytes.
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        in_kernel = false;
        continue;
      }
    } else {
      // Allocated at the first buffered pass, so a copy done wholly in the kernel needs no buffer.
      if (buffer.empty()) buffer.resize(hash ? kHashedCopyChunk : size_t{1} << 20);
      n = ::read(in, buffer.data(), buffer.size());
      if (n > 0) {
        std::string_view block(buffer.data(), static_cast<size_t>(n));
        if (hash) hash->Update(block);
        if (auto st = WriteAll(out, block); !st)
          return Fail(ErrorCode::kIo, ShortPath("write " + destination), st.error());
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(SystemError("copy to " + destination, errno));
    if (n == 0) return {};
  }
}

// Creates `path` exclusively for writing.
Result<UniqueFd> CreateExclusive(const std::string& path, mode_t mode) {
  int fd = -1;
  int err = Run(FileOp::kCreate, path, [&] {
    // O_EXCL makes an existing path, even a dangling link, an error. A caller that gets a
    // descriptor therefore knows the file is its own and may unlink it on failure.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    return fd < 0 ? -1 : 0;
  });
  if (err != 0) return std::unexpected(SystemError("create " + path, err));
  return UniqueFd(fd);
}

// Flushes `fd`, then closes it unless `keep` takes it; on any failure
// removes `path`.
Status SyncAndClose(UniqueFd fd, const std::string& path, UniqueFd* keep = nullptr) {
  int err = Run(FileOp::kSync, path, [&] { return ::fsync(fd.get()); });
  if (err == 0 && keep) {
    *keep = std::move(fd);
    return {};
  }
  // Release gives up ownership first, so that UniqueFd does not close the same number again. The
  // result of close counts because it can still report a write error.
  if (err == 0 && ::close(fd.Release()) != 0) err = errno;
  if (err != 0) {
    fd.Reset();
    ::unlink(path.c_str());
    return std::unexpected(SystemError("sync " + path, err));
  }
  return {};
}

}  // namespace

const char* FileOpName(FileOp op) {
  // There is no default case, so a compiler that warns about switches points out a new FileOp
  // without a name. The last return serves values outside the enum.
  switch (op) {
    case FileOp::kMkdir:
      return "mkdir";
    case FileOp::kCreate:
      return "create";
    case FileOp::kWrite:
      return "write";
    case FileOp::kSync:
      return "sync";
    case FileOp::kRename:
      return "rename";
    case FileOp::kRemove:
      return "remove";
    case FileOp::kSymlink:
      return "symlink";
  }
  return "?";
}

Status MakeDirExclusive(const std::string& path, mode_t mode) {
  int err = Run(FileOp::kMkdir, path, [&] { return ::mkdir(path.c_str(), mode); });
  if (err != 0) return std::unexpected(SystemError("mkdir " + path, err));
  return {};
}

Status RenamePath(const std::string& from, const std::string& to) {
  int err = Run(FileOp::kRename, from, [&] { return ::rename(from.c_str(), to.c_str()); });
  if (err != 0) return std::unexpected(SystemError("rename " + from + " " + to, err));
  return {};
}

// Deletes plain entries, steps into the first folder found, and climbs once a folder is empty. For
// top/sub/file it unlinks file, removes sub through its parent, then removes top by path. The hook
// is asked once for the whole tree, and a failure midway leaves the rest in place.
Status RemoveTree(const std::string& path) {
  if (auto injected = Intercept(FileOp::kRemove, path))
    return std::unexpected(SystemError("remove " + path, *injected));
  auto failed = [&](int err) { return std::unexpected(SystemError("remove " + path, err)); };
  struct stat top {};
  if (::lstat(path.c_str(), &top) != 0) return errno == ENOENT ? Status{} : failed(errno);
  if (!S_ISDIR(top.st_mode))
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? Status{} : failed(errno);

  // Walks down and back up holding one descriptor at a time, so that a
  // chain of any depth can go. Each level keeps its name and identity; a
  // parent reached through ".." must be the one walked down from.
  struct Level {
    std::string name;
    dev_t dev;
    ino_t ino;
  };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return failed(errno);
  // The top level has no name because it is removed by `path`, not through a parent.
  std::vector<Level> levels{{"", top.st_dev, top.st_ino}};
  for (;;) {
    // Removes what is not a folder and stops at the first folder.
    std::string child;
    {
      // closedir closes the descriptor its stream was given, so the stream gets a duplicate and
      // `fd` stays usable for openat below.
      int listed = ::dup(fd.get());
      DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
      if (dir == nullptr) {
        int err = errno;
        if (listed >= 0) ::close(listed);
        return failed(err);
      }
      ::rewinddir(dir);
      int err = 0;
      for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // The unlinkat calls in this loop may have set it, so it is cleared each time.
        errno = 0;
        dirent* entry = ::readdir(dir);  // NOLINT(concurrency-mt-unsafe): a stream of its own
        if (entry == nullptr) {
          err = errno;
          break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = entry->d_type == DT_DIR;
        // Some file systems do not report the entry type. If fstatat fails too, the entry is
        // treated as a file and unlinkat decides.
        if (entry->d_type == DT_UNKNOWN) {
          struct stat st {};
          if (::fstatat(fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            is_dir = S_ISDIR(st.st_mode);
        }
        if (!is_dir && ::unlinkat(fd.get(), entry->d_name, 0) == 0) continue;
        if (!is_dir && errno == ENOENT) continue;
        // EISDIR means that the entry is a folder after all, so it falls through and becomes the
        // child to walk into.
        if (!is_dir && errno != EISDIR) {
          err = errno;
          break;
        }
        // Copied now, because the name belongs to the stream, which is closed next.
        child = name;
        break;
      }
      ::closedir(dir);
      if (err != 0) return failed(err);
    }
    if (!child.empty()) {
      // O_NOFOLLOW makes a link put in the folder's place an error instead of a way out of the
      // tree.
      int next = ::openat(fd.get(), child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return failed(errno);
      struct stat st {};
      if (::fstat(next, &st) != 0) {
        int err = errno;
        ::close(next);
        return failed(err);
      }
      // This closes the parent's descriptor; the way back is "..", checked against the identity
      // kept in `levels`.
      fd = UniqueFd(next);
      levels.push_back({std::move(child), st.st_dev, st.st_ino});
      continue;
    }
    // This folder is empty: remove it from its parent.
    if (levels.size() == 1) {
      fd.Reset();
      return ::rmdir(path.c_str()) == 0 || errno == ENOENT ? Status{} : failed(errno);
    }
    UniqueFd parent(::openat(fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.ok()) return failed(errno);
    struct stat st {};
    // At least two levels remain here, since the top folder was handled above.
    const Level& above = levels[levels.size() - 2];
    if (::fstat(parent.get(), &st) != 0) return failed(errno);
    // If the folder was moved during the walk, ".." leads elsewhere, and removing by name there
    // could hit an unrelated folder.
    if (st.st_dev != above.dev || st.st_ino != above.ino) return failed(ESTALE);
    if (::unlinkat(parent.get(), levels.back().name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return failed(errno);
    levels.pop_back();
    // The parent is listed again from its start, which picks up the entries left when the walk
    // stepped down.
    fd = std::move(parent);
  }
}

Status RemoveFile(const std::string& path) {
  int err = Run(FileOp::kRemove, path, [&] { return ::unlink(path.c_str()); });
  if (err != 0 && err != ENOENT) return std::unexpected(SystemError("remove " + path, err));
  return {};
}

Status SyncDir(const std::string& path) {
  int fd = -1;
  int err = Run(FileOp::kSync, path, [&] {
    // Opened inside the call so that Run can retry the open as well; when only fsync was
    // interrupted, the descriptor already open is used again.
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? -1 : ::fsync(fd);
  });
  if (fd >= 0) ::close(fd);
  if (err != 0) return std::unexpected(SystemError("sync " + path, err));
  return {};
}

Status WriteFileSynced(const std::string& path, std::string_view bytes, mode_t mode) {
  auto fd = CreateExclusive(path, mode);
  if (!fd) return std::unexpected(fd.error());
  Status written;
  // The file exists by now, so an injected fault takes the same cleanup path as a real write
  // error.
  if (auto injected = Intercept(FileOp::kWrite, path))
    written = std::unexpected(SystemError("write " + path, *injected));
  else if (auto st = WriteAll(fd->get(), bytes); !st)
    written = Fail(ErrorCode::kIo, ShortPath("write " + path), st.error());
  if (!written) {
    fd->Reset();
    ::unlink(path.c_str());
    return written;
  }
  return SyncAndClose(std::move(*fd), path);
}

Status CopyFileSynced(const std::string& source, const std::string& destination,
                      mode_t fallback_mode, WrittenFiles* written) {
  // Non-blocking, so that a FIFO in the source's place fails at once.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in.ok()) return std::unexpected(SystemError("open " + source, errno));
  struct stat st {};
  mode_t mode = fallback_mode;
  // If fstat fails, the type check is skipped and `fallback_mode` stays in force.
  if (::fstat(in.get(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      return Fail(ErrorCode::kIo, ShortPath("copy " + source), Error("not a regular file"));
    // A source of mode 0444 gives 0644 before the umask; the mask also drops the set-user-id,
    // set-group-id and sticky bits.
    mode = (st.st_mode & 0777) | S_IWUSR;
  }
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
  auto out = CreateExclusive(destination, mode);
  if (!out) return std::unexpected(out.error());
  std::optional<Sha256Stream> hash;
  // Having a hash also makes CopyBytes use its buffer, because a kernel copy would never show it
  // the bytes.
  if (written) hash.emplace();
  if (auto copied = CopyBytes(in.get(), out->get(), destination, hash ? &*hash : nullptr);
      !copied || (hash && !hash->ok())) {
    out->Reset();
    ::unlink(destination.c_str());
    if (!copied) return copied;
    return Fail(ErrorCode::kIo, "copy to " + destination, Error("SHA-256 failed"));
  }
  if (!written) return SyncAndClose(std::move(*out), destination);
  UniqueFd kept;
  // `kept` receives the descriptor still open after the flush, for WrittenFile to hold together
  // with the digest.
  if (auto synced = SyncAndClose(std::move(*out), destination, &kept); !synced) return synced;
  auto file = WrittenFile::Hold(std::move(kept), hash->FinishHex());
  if (!file) {
    ::unlink(destination.c_str());
    return std::unexpected(file.error());
  }
  written->Add(std::move(*file));
  return {};
}

Status CopyTree(const std::string& source, const std::string& destination) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0)
    return std::unexpected(SystemError("lstat " + source, errno));
  if (!S_ISDIR(st.st_mode))
    return Fail(ErrorCode::kIo, ShortPath("cannot copy " + source) + ": not a folder");
  // The owner's write bit is also what lets entries be created inside: a 0555 source folder
  // becomes 0755 before the umask.
  if (auto made = MakeDirExclusive(destination, (st.st_mode & 0777) | S_IWUSR); !made) return made;

  // The names are collected and the stream closed before any copying, so the recursion does not
  // hold one open stream per level.
  std::vector<std::string> names;
  {
    DIR* dir = ::opendir(source.c_str());
    if (dir == nullptr) return std::unexpected(SystemError("opendir " + source, errno));
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    int err = errno;
    ::closedir(dir);
    if (err != 0) return std::unexpected(SystemError("readdir " + source, err));
  }
  // readdir gives no fixed order; sorting makes the steps of a copy, and so a fault chosen by a
  // test, fall on the same entries each time.
  std::sort(names.begin(), names.end());

  for (const auto& name : names) {
    std::string from = JoinPath(source, name), to = JoinPath(destination, name);
    struct stat entry {};
    if (::lstat(from.c_str(), &entry) != 0)
      return std::unexpected(SystemError("lstat " + from, errno));
    if (S_ISDIR(entry.st_mode)) {
      if (auto st2 = CopyTree(from, to); !st2) return st2;
    } else if (S_ISLNK(entry.st_mode)) {
      // Some file systems report size 0 for a link, hence the minimum. A size of 10 gives 256
      // bytes, a size of 300 gives 301.
      std::vector<char> target(static_cast<size_t>(std::max<off_t>(entry.st_size, 255)) + 1);
      ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
      if (n < 0) return std::unexpected(SystemError("readlink " + from, errno));
      // readlink cuts a long target without an error, so a completely filled buffer may hold only
      // part of it. The spare byte means an unchanged link never fills it.
      if (static_cast<size_t>(n) >= target.size())
        return Fail(ErrorCode::kIo, ShortPath("readlink " + from),
                    Error("the link changed while copied"));
      // readlink adds no terminating zero, so the length has to come from `n`.
      std::string text(target.data(), static_cast<size_t>(n));
      int err = Run(FileOp::kSymlink, to, [&] { return ::symlink(text.c_str(), to.c_str()); });
      if (err != 0) {
        std::string what = "symlink ";
        what.append(text).append(" ").append(to);
        return std::unexpected(SystemError(what, err));
      }
    } else if (S_ISREG(entry.st_mode)) {
      if (auto st2 = CopyFileSynced(from, to, entry.st_mode & 0777, nullptr); !st2) return st2;
    } else {
      return Fail(ErrorCode::kIo,
                  ShortPath("cannot copy " + from) + ": not a regular file, folder or link");
    }
  }
  // Subfolders have flushed their own entries by now. This call covers the names inside
  // `destination`, not its own name in the parent.
  return SyncDir(destination);
}

}  // namespace morvi::game
