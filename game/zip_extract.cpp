#include "game/zip_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/core/file_util.h"
#include "app/core/paths.h"
#include "app/core/text_util.h"
#include "app/core/thread_util.h"
#include "game/release_table.h"
#include "net/bounded_read.h"

namespace morvi::game {
namespace {

constexpr size_t kCopyBuffer = size_t{256} << 10;
// How much of a file is written before its writeback is started.
constexpr off_t kWritebackEvery = off_t{8} << 20;
constexpr size_t kMaxJarManifest = size_t{1} << 20;
constexpr size_t kMaxMarker = 4096;
constexpr unsigned kMaxWorkers = 4;
// Any file may unpack to this much, whatever its stored size.
constexpr uint64_t kRatioAllowance = uint64_t{1} << 20;
// Below this many files one worker is quicker than starting more.
constexpr size_t kFilesPerWorker = 16;

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

using Fd = UniqueFd;

// `what` may quote an entry's path, of any length: it is cut.
Error Errno(const std::string& what, int err) {
  return Error(ShortPath(what), Error(ErrorText(err))).WithCode(ErrorCode::kIo);
}

Error ZipError(const std::string& what, zip_error_t* e) {
  return Error(ShortPath(what), Error(zip_error_strerror(e))).WithCode(ErrorCode::kDecode);
}

// Opens `path` as a ZIP archive; a FIFO or folder fails without blocking.
// `shown` names it in errors.
Result<Zip> OpenZip(const std::string& path, const std::string& shown) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(Errno("could not open " + shown, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(ErrorCode::kIo, "could not open " + shown, Error("not a regular file"));
  }
  int err = 0;
  zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &err);  // owns fd on success
  if (!z) {
    ::close(fd);
    zip_error_t e;
    zip_error_init_with_code(&e, err);
    Error out = ZipError("could not open " + shown, &e);
    zip_error_fini(&e);
    return Fail(std::move(out));
  }
  return Zip(z);
}

// A ZIP handle of its own (handles are not shared between threads) on the
// file behind `fd`, read through a fresh open of it so that no two readers
// share a file offset.
Result<Zip> OpenZipOn(const std::string& archive, int fd) {
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  struct stat st {};
  return OpenZip(::stat(proc.c_str(), &st) == 0 ? proc : archive, archive);
}

// One entry to write: its index, its path under the target (cleaned,
// relative) and the mode of the file.
struct Job {
  zip_uint64_t index;
  std::string name;
  std::string rel;
  bool dir;
  mode_t mode;
  uint64_t size;  // as the archive declares it
};

// The path of `name` below `base`, or nullopt when it would leave it.
std::optional<std::string> RelativeTarget(const std::string& base, const std::string& name) {
  std::string target = JoinPath(base, name);
  if (target == base) return std::string(".");
  std::string prefix = base == "/" ? "/" : base + "/";
  if (!target.starts_with(prefix)) return std::nullopt;
  return target.substr(prefix.size());
}

// Opens (and with `create`, makes) the folder `rel` below `base_fd`, one
// element at a time, never following a link.
Result<Fd> OpenFolder(int base_fd, const std::string& rel, bool create) {
  Fd cur(::dup(base_fd));
  if (!cur.ok()) return Fail(Errno("could not open the target folder", errno));
  if (rel == "." || rel.empty()) return cur;
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t slash = rel.find('/', pos);
    if (slash == std::string::npos) slash = rel.size();
    std::string el = rel.substr(pos, slash - pos);
    pos = slash + 1;
    if (create && ::mkdirat(cur.get(), el.c_str(), 0755) != 0 && errno != EEXIST)
      return Fail(Errno("could not create " + rel.substr(0, slash), errno));
    int next = ::openat(cur.get(), el.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int err = errno;
      if (err == ELOOP || err == ENOTDIR)
        return Fail(ErrorCode::kIo, ShortPath("refusing to unpack through " + rel.substr(0, slash)),
                    Error("it is not a folder"));
      return Fail(Errno("could not open " + rel.substr(0, slash), err));
    }
    cur = Fd(next);
  }
  return cur;
}

// What the workers share: the next file, the byte budget, the first failure
// and the progress count.
struct Shared {
  const std::vector<Job*>* files = nullptr;
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> bytes{0};
  uint64_t max_bytes = 0;
  bool start_writeback = false;
  std::atomic<bool> stop{false};

  std::mutex mu;
  std::optional<std::pair<zip_uint64_t, Error>> failure;  // lowest index wins
  size_t done = 0;
  size_t total = 0;
  const ProgressFunc* progress = nullptr;

  void Failed(zip_uint64_t index, Error e) {
    std::lock_guard lock(mu);
    if (!failure || index < failure->first) failure.emplace(index, std::move(e));
    stop = true;
  }
  void Done(size_t base_count) {
    std::lock_guard lock(mu);
    ++done;
    if (*progress) {
      size_t k = base_count + done;
      (*progress)("Unpacking", std::to_string(k) + " of " + std::to_string(total) + " entries",
                  static_cast<int>(k * 100 / total));
    }
  }
};

Status WriteEntry(zip_t* z, int base_fd, const Job& job, Shared& shared, std::vector<char>& buf,
                  std::string& cached_parent, Fd& cached_fd) {
  std::string parent = ParentPath(job.rel);
  std::string leaf =
      job.rel.substr(job.rel.rfind('/') == std::string::npos ? 0 : job.rel.rfind('/') + 1);
  if (job.rel == "." || leaf.empty())
    return Fail(ErrorCode::kIo, ShortPath("could not unpack " + job.name),
                Error("it names the target"));
  if (!cached_fd.ok() || parent != cached_parent) {
    auto dir = OpenFolder(base_fd, parent, true);
    if (!dir) return Fail(dir.error());
    cached_fd = std::move(*dir);
    cached_parent = parent;
  }
  // A fresh file each time: whatever was under the name (a link, an older
  // copy with other links to it) is replaced, never written through.
  if (::unlinkat(cached_fd.get(), leaf.c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR)
    return Fail(Errno("could not replace " + job.rel, errno));
  Fd out(::openat(cached_fd.get(), leaf.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, job.mode));
  if (!out.ok()) return Fail(Errno("could not create " + job.rel, errno));

  zip_file_t* f = zip_fopen_index(z, job.index, 0);
  if (!f) return Fail(ZipError("could not read " + job.name, zip_get_error(z)));
  Status result;
  off_t written = 0, flushed = 0;
  for (;;) {
    if (shared.stop.load(std::memory_order_relaxed)) break;
    zip_int64_t n = zip_fread(f, buf.data(), buf.size());
    if (n < 0) {
      // Also where a CRC-32 that does not match shows.
      result = Fail(ZipError("could not read " + job.name, zip_file_get_error(f)));
      break;
    }
    if (n == 0) break;
    if (static_cast<uint64_t>(written) + static_cast<uint64_t>(n) > job.size) {
      result = Fail(ErrorCode::kIo,
                    ShortPath("could not unpack " + job.name) + ": it is longer than it says");
      break;
    }
    uint64_t now = shared.bytes.fetch_add(static_cast<uint64_t>(n)) + static_cast<uint64_t>(n);
    if (now > shared.max_bytes) {
      result = Fail(ErrorCode::kIo, "the archive unpacks to more than " +
                                        std::to_string(shared.max_bytes) + " bytes");
      break;
    }
    if (auto st = WriteAll(out.get(), std::string_view(buf.data(), static_cast<size_t>(n))); !st) {
      result = Fail(ShortPath("could not write " + job.rel), st.error());
      break;
    }
    written += static_cast<off_t>(n);
    if (shared.start_writeback && written - flushed >= kWritebackEvery) {
      (void)::sync_file_range(out.get(), flushed, written - flushed, SYNC_FILE_RANGE_WRITE);
      flushed = written;
    }
  }
  if (result && shared.start_writeback && written > flushed)
    (void)::sync_file_range(out.get(), flushed, written - flushed, SYNC_FILE_RANGE_WRITE);
  zip_fclose(f);
  if (!result) return result;
  int fd = out.Release();
  if (::close(fd) != 0) return Fail(Errno("could not close " + job.rel, errno));
  return {};
}

// Unpacks files until none is left or one failed. Each worker has its own
// ZIP handle (a handle is not shared between threads).
void Worker(zip_t* z, int base_fd, Shared& shared, size_t dir_count) {
  std::vector<char> buf(kCopyBuffer);
  std::string cached_parent;
  Fd cached_fd;
  const auto& files = *shared.files;
  for (;;) {
    if (shared.stop) return;
    size_t i = shared.next.fetch_add(1);
    if (i >= files.size()) return;
    const Job& job = *files[i];
    if (auto st = WriteEntry(z, base_fd, job, shared, buf, cached_parent, cached_fd); !st) {
      shared.Failed(job.index, st.error());
      return;
    }
    shared.Done(dir_count);
  }
}

}  // namespace

Status ExtractZipArchive(const std::string& archive, const std::string& dest,
                         const ProgressFunc& progress, const ExtractOptions& options) {
  // One checked descriptor of the archive; every reader opens that file.
  Fd archive_fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!archive_fd.ok()) return Fail(Errno("could not open " + archive, errno));
  auto opened = OpenZipOn(archive, archive_fd.get());
  if (!opened) return Fail(opened.error());
  zip_t* z = opened->get();

  std::string base = dest;
  if (base.empty() || base.front() != '/') {
    std::array<char, 4096> cwd{};
    if (!::getcwd(cwd.data(), cwd.size()))
      return Fail(Errno("could not find the current folder", errno));
    base = JoinPath(cwd.data(), base);
  }
  base = CleanPath(base);

  zip_int64_t count = zip_get_num_entries(z, 0);
  if (count < 0) return Fail(ZipError("could not read " + archive, zip_get_error(z)));
  auto n = static_cast<uint64_t>(count);
  auto too_many = [&] {
    return Fail(ErrorCode::kIo, "the archive has more than " + std::to_string(options.max_entries) +
                                    " files and folders");
  };
  if (n > options.max_entries) return too_many();

  // Every name is checked before anything is written.
  std::vector<Job> jobs;
  jobs.reserve(n);
  uint64_t declared = 0;
  for (zip_uint64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      return Fail(ZipError("could not read entry " + std::to_string(i), zip_get_error(z)));
    std::string name = st.name;
    auto refuse = [&](const std::string& why) {
      return Fail(ErrorCode::kIo,
                  "refusing archive entry \"" + ShortPath(EscapeControl(name)) + "\": " + why);
    };
    auto rel = RelativeTarget(base, name);
    if (!rel) return refuse("its path leaves the target folder");
    if (std::count(rel->begin(), rel->end(), '/') + size_t{1} > options.max_depth)
      return refuse("its path is more than " + std::to_string(options.max_depth) + " levels deep");
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(z, i, 0, &opsys, &attributes);
    mode_t unix_mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    bool dir = name.ends_with('/') || S_ISDIR(unix_mode);
    mode_t mode = 0666;
    if (options.keep_owner_execute && (unix_mode & S_IXUSR)) mode |= S_IXUSR;
    uint64_t size = 0;
    if (!dir) {
      if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE))
        return refuse("its size is not given");
      size = st.size;
      declared += size;
      if (declared > options.max_total_bytes)
        return Fail(ErrorCode::kIo, "the archive unpacks to more than " +
                                        std::to_string(options.max_total_bytes) + " bytes");
      if (size > kRatioAllowance &&
          (size - kRatioAllowance) / std::max<uint64_t>(1, options.max_ratio) > st.comp_size)
        return refuse("it unpacks to " + std::to_string(size) + " bytes from " +
                      std::to_string(st.comp_size));
    }
    jobs.push_back({i, std::move(name), std::move(*rel), dir, mode, size});
  }
  // Files and folders, those folders too that paths imply without an entry
  // of their own ("a/b/c/file" makes three).
  {
    std::unordered_set<std::string_view> folders;
    uint64_t made = 0;
    for (const auto& job : jobs) {
      std::string_view rel = job.rel;
      if (job.dir) {
        folders.insert(rel);
      } else {
        ++made;
      }
      for (size_t slash = rel.find('/'); slash != std::string_view::npos;
           slash = rel.find('/', slash + 1))
        folders.insert(rel.substr(0, slash));
      if (made + folders.size() > options.max_entries) return too_many();
    }
  }

  if (auto st = MakeDirs(base, 0755); !st) return st;
  Fd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd.ok()) return Fail(Errno("could not open " + base, errno));

  std::vector<Job*> files;
  size_t dir_count = 0;
  for (auto& job : jobs) {
    if (!job.dir) {
      files.push_back(&job);
      continue;
    }
    ++dir_count;
    if (auto d = OpenFolder(base_fd.get(), job.rel, true); !d) return Fail(d.error());
  }
  if (files.empty()) return {};

  Shared shared;
  shared.files = &files;
  shared.max_bytes = options.max_total_bytes;
  shared.start_writeback = options.start_writeback;
  shared.total = static_cast<size_t>(n);
  shared.progress = &progress;
  size_t workers = std::min<size_t>({kMaxWorkers, std::max(1U, std::thread::hardware_concurrency()),
                                     (files.size() + kFilesPerWorker - 1) / kFilesPerWorker});
  // The handles are opened here, one after another: opening reads the
  // archive's times, and the C library's time-zone set-up is best not raced.
  std::vector<Zip> handles;
  for (size_t w = 1; w < workers; ++w) {
    auto own = OpenZipOn(archive, archive_fd.get());
    if (!own) break;  // fewer workers; this thread still does the rest
    handles.push_back(std::move(*own));
  }
  std::vector<std::thread> threads;
  for (auto& h : handles) {
    auto started = StartThread([zip = h.get(), base = base_fd.get(), &shared, dir_count] {
      Worker(zip, base, shared, dir_count);
    });
    if (!started) break;  // fewer workers; this thread still does the rest
    threads.push_back(std::move(*started));
  }
  Worker(z, base_fd.get(), shared, dir_count);
  for (auto& t : threads) t.join();
  if (shared.failure) return Fail(std::move(shared.failure->second));
  return {};
}

std::string ReadJarManifestAttribute(const std::string& archive) {
  auto z = OpenZip(archive, archive);
  if (!z) return "";
  zip_int64_t index = zip_name_locate(z->get(), std::string(release::kJarManifestEntry).c_str(), 0);
  if (index < 0) return "";
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z->get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) return "";
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxJarManifest) return "";
  zip_file_t* f = zip_fopen_index(z->get(), static_cast<zip_uint64_t>(index), 0);
  if (!f) return "";
  std::string content;
  std::array<char, 16384> buf{};
  bool ok = true;
  for (;;) {
    zip_int64_t n = zip_fread(f, buf.data(), buf.size());
    if (n < 0) ok = false;
    if (n <= 0) break;
    content.append(buf.data(), static_cast<size_t>(n));
    if (content.size() > kMaxJarManifest) {
      ok = false;
      break;
    }
  }
  zip_fclose(f);
  if (!ok) return "";
  std::string_view rest = content;
  const std::string_view prefix = release::kVersionAttribute;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(prefix)) return std::string(TrimSpace(line.substr(prefix.size())));
  }
  return "";
}

std::string InstalledClientVersion(const std::string& folder) {
  if (auto marker = ReadBoundedFile(JoinPath(folder, kClientVersionMarkerName), kMaxMarker)) {
    std::string_view v = TrimSpace(*marker);
    if (!v.empty()) return std::string(v);
  }
  return ReadJarManifestAttribute(JoinPath(folder, kClientJarName));
}

Status WriteClientVersionMarker(const std::string& folder, const std::string& version) {
  std::string path = JoinPath(folder, kClientVersionMarkerName);
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
               0644));
  if (!fd.ok()) return Fail(Errno("could not write " + path, errno));
  if (::fchmod(fd.get(), 0644) != 0) return Fail(Errno("could not write " + path, errno));
  if (auto st = WriteAll(fd.get(), version); !st)
    return Fail(ShortPath("could not write " + path), st.error());
  if (::close(fd.Release()) != 0) return Fail(Errno("could not write " + path, errno));
  return {};
}

}  // namespace morvi::game
