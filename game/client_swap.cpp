#include "game/client_swap.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "app/core/launcher_log.h"
#include "app/core/paths.h"
#include "app/core/text_util.h"
#include "game/client_release.h"
#include "game/client_version.h"
#include "game/file_ops.h"
#include "game/install_lock.h"
#include "game/zip_extract.h"

namespace morvi::game {
namespace {

const char* const kNames[kClientSetFiles] = {kClientJarName, kClientJarSignatureName,
                                             kClientManifestName, kClientManifestSignatureName};

// Whether `path` exists (without following a final link). Any failure but
// "not there" is returned.
Result<bool> Exists(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Fail(ErrorCode::kIo, "could not examine " + path, Error(ErrorText(errno)));
}

// Removes `dir` when the scope ends.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string dir) : dir_(std::move(dir)) {}
  ~RemoveOnExit() { (void)RemoveTree(dir_); }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::string dir_;
};

// Undoes a swap cut short: placed files go, parked files come back. Errors
// are ignored; the hold folder stays for the next swap to clear.
void RollBack(const std::string& target, const std::string& hold,
              const std::vector<const char*>& placed, const std::vector<const char*>& parked) {
  for (const char* name : placed) (void)RemoveFile(JoinPath(target, name));
  for (const char* name : parked) {
    std::string from = JoinPath(hold, name);
    if (Exists(from).value_or(false)) (void)RenamePath(from, JoinPath(target, name));
  }
  (void)SyncDir(target);
}

// Renames a hold folder that cannot give back a valid set out of the way,
// under a name that says when.
Status SetAsideStaleHold(const std::string& target, const std::string& hold, const Error& why) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string aside = JoinPath(target, std::string(kClientStaleHoldPrefix) + stamp);
  for (int n = 2; Exists(aside).value_or(true); ++n)
    aside = JoinPath(target, std::string(kClientStaleHoldPrefix) + stamp + "-" + std::to_string(n));
  if (auto moved = RenamePath(hold, aside); !moved)
    return Fail("could not set aside the interrupted install's files", moved.error());
  (void)SyncDir(target);
  AppendLauncherLog(
      "client install: the files of an interrupted install do not make a valid "
      "client; moved them to " +
      aside + ": " + why.Text());
  return {};
}

}  // namespace

const char* const* ClientSetNames() { return kNames; }

Status CopyVerifiedClientSet(const std::string& source, const std::string& destination,
                             WrittenFiles* written) {
  WrittenFiles own;
  if (!written) written = &own;
  if (auto made = MakeDirExclusive(destination, 0700); !made) return made;
  for (const char* name : kNames) {
    if (auto copied =
            CopyFileSynced(JoinPath(source, name), JoinPath(destination, name), 0644, written);
        !copied) {
      (void)RemoveTree(destination);
      return copied;
    }
  }
  Status synced = SyncDir(destination);
  if (!synced) {
    (void)RemoveTree(destination);
    return synced;
  }
  // The copy's bytes are the source's as they were read: verifying the copy
  // verifies the source.
  if (auto valid = EnsureClientUpToDate(destination, written); !valid) {
    (void)RemoveTree(destination);
    return std::unexpected(valid.error());
  }
  return {};
}

Status InstallStagedSet(const std::string& staged, const std::string& target,
                        const WrittenFiles* written) {
  if (IsGameClientRunning())
    return Fail("the game client is running; it is not replaced while it runs");
  auto incoming = EnsureClientUpToDate(staged, written);
  if (!incoming) return std::unexpected(incoming.error());
  const std::string version = incoming->manifest.manifest.version;
  if (auto newer = CheckNotBelowHighestVersion(target, version, "the new client"); !newer)
    return newer;
  if (auto restored = RestoreInterruptedSwap(target); !restored) return restored;

  // Backup: the installed set is read once, as it is copied. A copy that
  // fails or does not verify is only an error when the set itself is valid
  // (a first install has nothing to back up).
  std::string in_progress = JoinPath(target, kClientBackupInProgressDirName);
  (void)RemoveTree(in_progress);
  WrittenFiles copies;
  if (auto copied = CopyVerifiedClientSet(target, in_progress, &copies); !copied) {
    if (EnsureClientUpToDate(target))
      return Fail("could not back up the installed client", copied.error());
  } else {
    std::string backup = JoinPath(target, kClientBackupDirName);
    if (auto removed = RemoveTree(backup); !removed)
      return Fail("could not replace the client backup", removed.error());
    if (auto renamed = RenamePath(in_progress, backup); !renamed)
      return Fail("could not replace the client backup", renamed.error());
    if (auto synced = SyncDir(target); !synced)
      return Fail("could not replace the client backup", synced.error());
  }

  // Lock.
  std::string hold = JoinPath(target, kClientHoldDirName);
  if (auto locked = MakeDirExclusive(hold, 0700); !locked) return locked;
  if (auto synced = SyncDir(target); !synced) return synced;  // an empty hold folder is harmless

  // Park.
  std::vector<const char*> parked, placed;
  for (const char* name : kNames) {
    std::string from = JoinPath(target, name);
    auto there = Exists(from);
    if (!there) {
      RollBack(target, hold, placed, parked);
      return std::unexpected(there.error());
    }
    if (!*there) continue;
    if (auto moved = RenamePath(from, JoinPath(hold, name)); !moved) {
      RollBack(target, hold, placed, parked);
      return Fail("could not set the installed client aside", moved.error());
    }
    parked.push_back(name);
  }
  Status synced = SyncDir(hold);
  if (synced) synced = SyncDir(target);
  if (!synced) {
    RollBack(target, hold, placed, parked);
    return Fail("could not set the installed client aside", synced.error());
  }

  // Place.
  for (const char* name : kNames) {
    if (auto moved = RenamePath(JoinPath(staged, name), JoinPath(target, name)); !moved) {
      RollBack(target, hold, placed, parked);
      return Fail("could not put the new client in place", moved.error());
    }
    placed.push_back(name);
  }
  if (synced = SyncDir(target); !synced) {
    RollBack(target, hold, placed, parked);
    return Fail("could not put the new client in place", synced.error());
  }

  // Verify.
  if (auto valid = EnsureClientUpToDate(target, written); !valid) {
    RollBack(target, hold, placed, parked);
    return Fail("the new client did not verify once in place", valid.error());
  }
  (void)RemoveTree(hold);
  (void)SyncDir(target);
  if (auto raised = RaiseHighestClientVersion(target, version); !raised)
    AppendLauncherLog("client install: " + raised.error().Text());
  // What reports name follows the set in place.
  if (auto marked = WriteClientVersionMarker(target, version); !marked)
    AppendLauncherLog("client install: " + marked.error().Text());
  return {};
}

Status RestoreInterruptedSwap(const std::string& target) {
  std::string hold = JoinPath(target, kClientHoldDirName);
  struct stat st {};
  if (::lstat(hold.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(ErrorCode::kIo, "could not examine " + hold, Error(ErrorText(errno)));
  }
  if (!S_ISDIR(st.st_mode)) return Fail("the client swap's hold path " + hold + " is not a folder");

  if (EnsureClientUpToDate(target)) {
    Status removed = RemoveTree(hold);
    if (removed) (void)SyncDir(target);
    return removed;
  }

  std::string restore = JoinPath(target, kClientRestoreDirName);
  (void)RemoveTree(restore);
  if (auto made = MakeDirExclusive(restore, 0700); !made) return made;
  RemoveOnExit cleanup(restore);

  for (const char* name : kNames) {
    std::string from = JoinPath(hold, name);
    auto parked = Exists(from);
    if (!parked) return std::unexpected(parked.error());
    if (!*parked) {
      from = JoinPath(target, name);
      auto there = Exists(from);
      if (!there) return std::unexpected(there.error());
      // Neither parked nor in place: nothing can rebuild the previous set.
      if (!*there)
        return SetAsideStaleHold(
            target, hold,
            Error(std::string(name) + " is in neither place").WithCode(ErrorCode::kNotFound));
    }
    // A dangling link, a FIFO or a folder can never be part of a valid set.
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0 ? errno == ENOENT : !S_ISREG(st.st_mode))
      return SetAsideStaleHold(target, hold, Error(from + " is not a regular file"));
    if (auto copied = CopyFileSynced(from, JoinPath(restore, name), 0644); !copied)
      return Fail("could not rebuild the previous client", copied.error());
  }
  if (auto synced = SyncDir(restore); !synced)
    return Fail("could not rebuild the previous client", synced.error());
  if (auto valid = EnsureClientUpToDate(restore); !valid) {
    // A set that reads but does not verify can never be rebuilt from these
    // files; a failure to read them may pass, so the hold folder stays.
    if (valid.error().Has(ErrorCode::kIo))
      return Fail("the previous client could not be rebuilt", valid.error());
    return SetAsideStaleHold(target, hold, valid.error());
  }

  for (const char* name : kNames) {
    std::string to = JoinPath(target, name);
    (void)RemoveFile(to);
    if (auto moved = RenamePath(JoinPath(restore, name), to); !moved)
      return Fail("could not put the previous client back", moved.error());
  }
  if (auto synced = SyncDir(target); !synced)
    return Fail("could not put the previous client back", synced.error());
  if (auto removed = RemoveTree(hold); !removed) return removed;
  (void)SyncDir(target);
  if (auto valid = EnsureClientUpToDate(target); !valid)
    return Fail("the previous client did not verify once back in place", valid.error());
  return {};
}

Result<bool> RecoverInterruptedInstall(const std::string& data_dir) {
  auto lock = ClientInstallLock::Acquire(data_dir);
  if (!lock) return std::unexpected(lock.error());
  std::string backup = JoinPath(data_dir, kClientBackupDirName);
  auto valid = EnsureClientUpToDate(backup);
  if (!valid) {
    if (valid.error().Has(ErrorCode::kNotFound)) return false;
    return std::unexpected(valid.error());
  }
  // The backup holds the release before the last update.
  if (auto newer =
          CheckNotBelowHighestVersion(data_dir, valid->manifest.manifest.version, "the backup");
      !newer)
    return std::unexpected(newer.error());
  std::string recovery = JoinPath(data_dir, kClientRecoveryDirName);
  (void)RemoveTree(recovery);
  WrittenFiles copies;
  if (auto copied = CopyVerifiedClientSet(backup, recovery, &copies); !copied)
    return std::unexpected(copied.error());
  RemoveOnExit cleanup(recovery);
  if (auto installed = InstallStagedSet(recovery, data_dir, &copies); !installed)
    return std::unexpected(installed.error());
  return true;
}

}  // namespace morvi::game
