/*
 * Copies a ready client set or Java runtime from the payload folder into the launcher's folders.
 * Both installs work alike: check the source, copy it into a staging folder next to the
 * destination, then put the copy in place. Each answers false when there is no payload folder,
 * true after an install, and an error otherwise. The client install runs under the install lock;
 * the runtime install takes none and relies on its callers.
 */
#include "game/payload_install.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "app/core/file_util.h"
#include "app/core/launcher_log.h"
#include "app/core/paths.h"
#include "app/core/text_util.h"
#include "game/client_release.h"
#include "game/client_swap.h"
#include "game/client_version.h"
#include "game/file_ops.h"
#include "game/install_lock.h"

namespace morvi::game {
namespace {

// Any stat failure counts as absent, including a dangling link or a folder that may not be
// searched.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool JavaRuntimeComplete(const std::string& dir) {
  return Exists(JoinPath(dir, "bin/java")) && Exists(JoinPath(dir, "lib/jvm.cfg"));
}

Result<bool> PrepareClientLaunchFiles(const std::string& archive) {
  std::string payload = PayloadDir();
  if (payload.empty()) return false;
  std::string client_dir = ParentPath(CleanPath(archive));
  // Lives until the function returns, so the version check, the copy and the swap all fall within
  // it.
  auto lock = ClientInstallLock::Acquire(client_dir);
  if (!lock) return std::unexpected(lock.error());

  std::string source = JoinPath(payload, kPayloadClientDirName);
  // The source is checked first, so an invalid payload is turned down before the staging folder is
  // touched.
  auto valid = EnsureClientUpToDate(source);
  if (!valid) return Fail("the payload's game client is not valid", valid.error());
  if (auto newer = CheckNotBelowHighestVersion(client_dir, valid->manifest.manifest.version,
                                               "the payload's client");
      !newer)
    return std::unexpected(newer.error());
  std::string staging = JoinPath(client_dir, kPayloadClientStagingDirName);
  (void)RemoveTree(staging);
  // Filled by the copy, then handed to the swap and to the final check, so all three work with the
  // same record.
  WrittenFiles copies;
  if (auto copied = CopyVerifiedClientSet(source, staging, &copies); !copied)
    return Fail("could not copy the payload's game client", copied.error());
  // From here on every return removes the staging folder. It is declared after the lock and so
  // destroyed before it, which keeps the removal under the lock.
  struct Cleanup {
    std::string dir;
    ~Cleanup() { (void)RemoveTree(dir); }
  } cleanup{staging};
  if (auto installed = InstallStagedSet(staging, client_dir, &copies); !installed)
    return Fail("could not install the payload's game client", installed.error());
  if (auto placed = EnsureClientUpToDate(client_dir, &copies); !placed)
    return Fail("the payload's game client did not verify once installed", placed.error());
  AppendLauncherLog("client install: installed the game client from the payload folder");
  return true;
}

Result<bool> InstallPayloadJavaRuntime(const std::string& target_dir) {
  std::string payload = PayloadDir();
  if (payload.empty()) return false;
  std::string source = JoinPath(payload, kPayloadRuntimeDirName);
  if (!JavaRuntimeComplete(source))
    return Fail("the payload's Java runtime is incomplete (bin/java or lib/jvm.cfg is missing)");
  if (auto made = MakeDirs(target_dir, 0755); !made)
    return Fail("could not create the launcher folder", made.error());

  std::string runtime = JoinPath(target_dir, kRuntimeDirName);
  // Staging and backup lie in the same folder as the runtime, since a rename cannot cross file
  // systems.
  std::string staging = JoinPath(target_dir, kRuntimeStagingDirName);
  std::string previous = JoinPath(target_dir, kRuntimeBackupDirName);
  (void)RemoveTree(staging);
  (void)RemoveTree(previous);
  if (auto copied = CopyTree(source, staging); !copied) {
    (void)RemoveTree(staging);
    return Fail("could not copy the payload's Java runtime", copied.error());
  }
  // CopyTree reported success, but the copy is tested like the source before the current runtime
  // is moved.
  if (!JavaRuntimeComplete(staging)) {
    (void)RemoveTree(staging);
    return Fail("the copy of the payload's Java runtime is incomplete");
  }
  struct stat st {};
  if (::stat(runtime.c_str(), &st) == 0) {
    // A folder cannot be renamed onto one that has content, so the old runtime has to make way
    // first.
    if (auto moved = RenamePath(runtime, previous); !moved) {
      (void)RemoveTree(staging);
      return Fail("could not set the previous Java runtime aside", moved.error());
    }
  } else if (errno != ENOENT) {
    // The text is built before RemoveTree runs, because its system calls may overwrite errno.
    Error why(runtime + ": " + ErrorText(errno));
    (void)RemoveTree(staging);
    return Fail("could not examine the Java runtime", why);
  }
  // The previous runtime is deleted only after this rename has succeeded.
  if (auto moved = RenamePath(staging, runtime); !moved) {
    // On a first install nothing was set aside, so there is nothing to bring back.
    if (::lstat(previous.c_str(), &st) == 0) (void)RenamePath(previous, runtime);
    return Fail("could not put the payload's Java runtime in place", moved.error());
  }
  (void)SyncDir(target_dir);
  (void)RemoveTree(previous);
  AppendLauncherLog("java runtime: installed the runtime from the payload folder");
  return true;
}

}  // namespace morvi::game
