/*
 * Keeps a working Java runtime in the data folder and clears away what interrupted work leaves
 * there. EnsureJavaRuntime tries the nearest source first: the runtime already present, then the
 * payload, then a download that InstallDownloadedRuntime unpacks in a scratch folder, checks,
 * flushes and renames into place. CleanupStaleDownloads picks leftovers by name, and the archive
 * and scratch folder of an install under way match those names. Both entry points therefore hold
 * runtime_mutex while they work on the folder.
 */
#include "game/runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/core/launcher_log.h"
#include "app/core/text_util.h"
#include "backend/endpoints.h"
#include "game/file_ops.h"
#include "game/install_lock.h"
#include "game/payload_install.h"
#include "game/zip_extract.h"

namespace morvi::game {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTitle = "Java runtime";
constexpr const char* kReadyDetail = "The Java runtime is ready";
constexpr const char* kPreparingDetail = "Preparing the Java runtime";
constexpr const char* kDownloadTitle = "Downloading the Java runtime";
constexpr const char* kUnpackDetail = "Unpacking the Java runtime";
// Unpacking happens in a folder that the clean-up removes should the
// launcher stop half-way.
constexpr const char* kScratchTemplate = "jdk-unpack-jre.XXXXXX";

constexpr const char* kCleanupTitle = "cleanup";
constexpr const char* kPartialSuffix = ".part";
constexpr const char* kJarVersionPrefix = "Morvi-v";
constexpr const char* kJarUpdatePrefix = "Morvi-update-";
constexpr const char* kJarDownloadName = "Morvi-download.jar";

// Serialises the runtime and keeps the clean-up away from its archive.
std::mutex runtime_mutex;

// Read anew on each call, so a Scoped<RuntimeOptions> takes effect at once. The file name is
// appended as it is, so the base must end in a slash.
std::string RuntimeBase() { return Current<RuntimeOptions>()->archive_base; }

void Report(const ProgressFunc& progress, const std::string& title, const std::string& detail,
            int percent) {
  if (progress) progress(title, detail, percent);
}

// Accepts "-jre" anywhere in the name: jdk-21.0.5+11-jre and jdk-unpack-jre.ab12 match, jdk-21
// does not. The installer finds the unpacked top folder by this test, and the clean-up its stale
// folders.
bool IsRuntimeFolderName(const std::string& name) {
  return name.starts_with("jdk-") && name.find("-jre") != std::string::npos;
}

// Sorting gives a fixed order whatever order the file system answers in. When `ec` is set the list
// may be empty or partial, so a caller that needs the whole list must check it.
std::vector<fs::directory_entry> SortedEntries(const std::string& dir, std::error_code& ec) {
  std::vector<fs::directory_entry> entries;
  fs::directory_iterator it(dir, ec);
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return entries;
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return entries;
}

// Flushes every file and folder below `root` (links not followed).
Status SyncTree(const std::string& root) {
  std::error_code ec;
  // Folders are gathered on the walk and flushed after the files, so the names are made durable
  // once the contents are.
  std::vector<std::string> dirs{root};
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    auto status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) {
      dirs.push_back(it->path().string());
    } else if (fs::is_regular_file(status)) {
      // O_NOFOLLOW refuses a link put there since the status was read, and O_NONBLOCK keeps the
      // open from hanging on a pipe.
      int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return Fail(ErrorCode::kIo, "cannot flush " + ShortPath(it->path().string()));
      int rc = ::fsync(fd);
      ::close(fd);
      if (rc != 0) return Fail(ErrorCode::kIo, "cannot flush " + ShortPath(it->path().string()));
    }
  }
  if (ec) return Fail(ErrorCode::kIo, "cannot list " + ShortPath(root) + ": " + ec.message());
  for (const auto& dir : dirs)
    if (auto st = SyncDir(dir); !st) return st;
  return {};
}

// Downloads, unpacks and checks the runtime in `scratch`, then renames it
// to `runtime_dir`.
Status InstallDownloadedRuntime(const std::string& data_dir, const std::string& scratch,
                                const std::string& runtime_dir, const ProgressFunc& progress,
                                const std::stop_token& stop) {
  auto download = ResolveJreDownload("linux", BuildCpuName());
  if (!download) return std::unexpected(download.error());
  std::string archive = data_dir + "/" + download->file_name;
  // The time gives the URL a new query from one second to the next, so a cache keyed by the whole
  // URL does not answer with an older archive.
  std::string url = download->url + "?t=" + std::to_string(std::time(nullptr));
  // Nothing is left of a download that failed, however far it came.
  if (auto st = DownloadToFile(url, archive, kDownloadTitle, 0, "", progress,
                               {.https_only = true,
                                .flush = false,
                                .max_bytes = kMaxRuntimeArchiveBytes,
                                .same_host = true,
                                .stop = stop});
      !st) {
    (void)RemoveFile(archive);
    return st;
  }
  Report(progress, kTitle, kUnpackDetail, 0);
  ExtractOptions options;
  options.keep_owner_execute = true;
  options.start_writeback = true;  // the tree is synced before it is moved into place
  auto extracted = ExtractZipArchive(archive, scratch, progress, options);
  (void)RemoveFile(archive);
  if (!extracted) return extracted;

  // The archive holds one top folder named like the runtime's release, or
  // the runtime folder itself.
  std::string unpacked = scratch + "/" + kRuntimeDirName;
  std::error_code ec;
  // The first matching folder in name order wins, and links are passed over. With no match
  // `unpacked` keeps the runtime folder's own name, and the completeness check below decides.
  for (const auto& entry : SortedEntries(scratch, ec)) {
    std::string name = entry.path().filename().string();
    if (IsRuntimeFolderName(name) && entry.is_directory(ec) && !entry.is_symlink(ec)) {
      unpacked = entry.path().string();
      break;
    }
  }
  if (!JavaRuntimeComplete(unpacked))
    return Fail(ErrorCode::kIo, "the downloaded Java runtime is not complete");
  // Flushed before the rename: otherwise a power cut could leave the final name on files whose
  // contents had not reached the disk.
  if (auto st = SyncTree(unpacked); !st) return st;

  // The old runtime goes aside only now, and comes back when the new one
  // cannot take its place.
  std::string previous = scratch + "/" + kRuntimeBackupDirName;
  bool had_old = fs::exists(fs::symlink_status(runtime_dir, ec));
  if (had_old) {
    AppendLauncherLog("Java runtime incomplete: replacing " + runtime_dir);
    // `previous` lies inside the scratch folder, so the caller's removal of that folder also
    // disposes of the old runtime once the new one is in place.
    if (auto st = RenamePath(runtime_dir, previous); !st) return st;
  }
  if (auto st = RenamePath(unpacked, runtime_dir); !st) {
    if (had_old) (void)RenamePath(previous, runtime_dir);
    return st;
  }
  (void)SyncDir(data_dir);
  return {};
}

}  // namespace

// Chosen when the launcher is built, not by asking the machine. "unknown" makes ResolveJreDownload
// fail, so no download is tried.
const char* BuildCpuName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

Result<JreDownload> ResolveJreDownload(const std::string& os, const std::string& cpu) {
  std::string part;
  if (cpu == "amd64") {
    part = "x64";
  } else if (cpu == "arm64") {
    part = "arm64";
  } else {
    return Fail("no Java runtime is published for " + os + " on " + cpu);
  }
  JreDownload result;
  result.file_name = std::string(endpoints::kRuntimeArchivePrefix) + part + ".zip";
  result.url = RuntimeBase() + result.file_name;
  return result;
}

Status EnsureJavaRuntime(const std::string& data_dir, const std::string& java_path,
                         const ProgressFunc& progress, std::stop_token stop) {
  // Held through the download, so a second caller waits and then finds the finished runtime at the
  // check below instead of fetching it again.
  std::lock_guard lock(runtime_mutex);
  std::string runtime_dir = data_dir + "/" + kRuntimeDirName;
  std::error_code ec;
  if (fs::exists(java_path, ec) && JavaRuntimeComplete(runtime_dir)) {
    Report(progress, kTitle, kReadyDetail, 100);
    return {};
  }
  Report(progress, kTitle, kPreparingDetail, 0);
  auto payload = InstallPayloadJavaRuntime(data_dir);
  if (!payload) AppendLauncherLog("Java runtime payload not installed: " + payload.error().Text());
  // Only a result that holds true ends here. An error has been logged, and like a plain false it
  // leads on to the download.
  if (payload && *payload) {
    Report(progress, kTitle, kReadyDetail, 100);
    return {};
  }

  fs::create_directories(data_dir, ec);
  std::string scratch = data_dir + "/" + kScratchTemplate;
  if (::mkdtemp(scratch.data()) == nullptr)
    return Fail(ErrorCode::kIo,
                "cannot make a folder for the Java runtime in " + ShortPath(data_dir));
  // The status is kept until the scratch folder is gone, so success and failure both clean up.
  Status st = InstallDownloadedRuntime(data_dir, scratch, runtime_dir, progress, stop);
  (void)RemoveTree(scratch);
  if (!st) return st;
  Report(progress, kTitle, kReadyDetail, 100);
  return {};
}

int CleanupStaleDownloads(const std::string& dir, const ProgressFunc& progress) {
  Report(progress, kCleanupTitle, "Looking for leftover downloads", 0);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return 0;
  std::lock_guard runtime_lock(runtime_mutex);
  auto install_lock = ClientInstallLock::Acquire(dir);
  if (!install_lock) return 0;  // nothing is removed while another may be working

  struct Item {
    std::string path;
    std::string label;
    bool folder;
  };
  std::vector<Item> items;
  auto entries = SortedEntries(dir, ec);
  if (ec) return 0;
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    std::error_code kind_ec;
    // A link is not a folder here, even when it points at one: it is judged by the file names
    // below, and its target stays.
    auto status = entry.symlink_status(kind_ec);
    if (kind_ec) continue;
    if (fs::is_directory(status)) {
      if (IsRuntimeFolderName(name))
        items.push_back({entry.path().string(), "unpacked runtime " + name, true});
      continue;
    }
    // Morvi.jar, its signature and the manifests match none of these patterns and stay.
    if (name.starts_with("jre-") && name.ends_with(".zip")) {
      items.push_back({entry.path().string(), "runtime archive " + name, false});
    } else if (name.ends_with(".bak") || name.ends_with(".tmp") || name.ends_with(kPartialSuffix)) {
      items.push_back({entry.path().string(), name, false});
    } else if (name.ends_with(".jar") &&
               (name.starts_with(kJarVersionPrefix) || name.starts_with(kJarUpdatePrefix) ||
                name == kJarDownloadName)) {
      items.push_back({entry.path().string(), "old client " + name, false});
    }
  }
  int n = static_cast<int>(items.size());
  // With no items the loop does not run, so there is no division by zero. Three items report 0, 33
  // and 66; 100 is not reached.
  for (int i = 0; i < n; ++i) {
    Report(progress, kCleanupTitle, "Removing " + items[i].label, i * 100 / n);
    if (items[i].folder) {
      (void)RemoveTree(items[i].path);
    } else {
      (void)RemoveFile(items[i].path);
    }
  }
  return n;
}

}  // namespace morvi::game
