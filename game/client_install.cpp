/*
 * Makes the client set in the data folder usable by trying the local sources first: the set in
 * place, an interrupted install, then the payload. After a repair that reports a change the set is
 * verified again, and local errors are logged and carried along so that a later source can still
 * succeed. The signed offer is then weighed against whatever is in place. A record of the highest
 * installed version keeps older sets out throughout. A download is verified in its scratch folder
 * before it is swapped in.
 */
#include "game/client_install.h"

#include "app/core/launcher_log.h"
#include "app/core/paths.h"
#include "game/client_swap.h"
#include "game/file_ops.h"
#include "game/install_lock.h"
#include "game/payload_install.h"
#include "game/zip_extract.h"

namespace morvi::game {
namespace {

constexpr const char* kTitle = "Game client";
constexpr const char* kLogPrefix = "client install: ";

// The callback may be empty, as when a caller passes nullptr; progress is then dropped.
void Report(const ProgressFunc& progress, const std::string& detail, int percent) {
  if (progress) progress(kTitle, detail, percent);
}

}  // namespace

Status DownloadClientArtifact(const std::string& data_dir, const VerifiedManifest& offered,
                              const ProgressFunc& progress, WrittenFiles* written,
                              std::stop_token stop) {
  // Checked before the scratch folder is touched or the archive fetched, so a refusal here leaves
  // the disk as it was.
  if (IsGameClientRunning())
    return Fail("the game client is running; it is not replaced while it runs");
  std::string dir = JoinPath(data_dir, kClientDownloadDirName);
  // A process killed during an earlier download never ran its cleanup, so its folder may still be
  // here.
  if (auto removed = RemoveTree(dir); !removed)
    return Fail("could not clear the client download folder", removed.error());
  if (auto made = MakeDirExclusive(dir, 0700); !made)
    return Fail("could not create the client download folder", made.error());
  // Set up once the folder exists, so each later return removes it, including the one after a
  // successful swap. The result is ignored because the next download clears leftovers itself.
  struct Cleanup {
    std::string dir;
    ~Cleanup() { (void)RemoveTree(dir); }
  } cleanup{dir};

  const ClientArtifact& artifact = offered.manifest.artifact;
  ClientSetPaths paths = ClientFilePath(dir);
  // The expected size and digest come from the verified manifest, not from the status document's
  // offer.
  auto got = DownloadToHeldFile(artifact.url, paths.archive, "Downloading the game client",
                                artifact.size, artifact.sha256, progress, {.stop = stop});
  if (!got) return std::unexpected(got.error());
  WrittenFiles own;
  // Without a set from the caller a local one is used, so the checks below can rely on the
  // pointer.
  if (!written) written = &own;
  written->Add(std::move(*got));
  auto signature = HttpGetWithHeaders(artifact.signature_url, 64);
  if (!signature) return Fail("could not fetch the client archive's signature", signature.error());
  // The manifest is written as the bytes that arrived with the offer, not encoded again from its
  // parsed fields, which could change them.
  const std::pair<const std::string*, const std::string*> files[] = {
      {&paths.archive_signature, &*signature},
      {&paths.manifest, &offered.manifest_bytes},
      {&paths.manifest_signature, &offered.signature_bytes}};
  for (auto [path, bytes] : files) {
    // This `written` is the status of one write and hides the WrittenFiles pointer inside the
    // loop; the three small files are not added to that set.
    if (auto written = WriteFileSynced(*path, *bytes, 0644); !written)
      return Fail("could not write the downloaded client", written.error());
  }
  // The files were synced one by one; syncing the folder makes their names durable too, before the
  // swap renames them.
  if (auto synced = SyncDir(dir); !synced)
    return Fail("could not write the downloaded client", synced.error());
  // The whole set is checked while still in the scratch folder, so a bad one is turned away before
  // the swap begins.
  if (auto valid = EnsureClientUpToDate(dir, written); !valid)
    return Fail("the downloaded client did not verify", valid.error());
  return InstallStagedSet(dir, data_dir, written);
}

Status EnsureClientJar(const std::string& data_dir_in, const std::string& archive_in,
                       const std::optional<ClientRelease>& offered, const ProgressFunc& progress,
                       std::stop_token stop) {
  std::string data_dir = CleanPath(data_dir_in);
  // Both paths are cleaned first, so different spellings of one path compare equal. This comes
  // before the lock, so a wrong path creates nothing in the folder.
  if (CleanPath(archive_in) != JoinPath(data_dir, kClientJarName))
    return Fail("the client archive must be " + std::string(kClientJarName) +
                " directly in the launcher folder");
  // Held until the function returns. A second launcher that gets the lock afterwards finds the new
  // version in place and does not download it again.
  auto lock = ClientInstallLock::Acquire(data_dir);
  if (!lock) return std::unexpected(lock.error());

  // A valid set below the highest version installed here counts as none:
  // it is not started, and a newer one is looked for.
  std::optional<Error> older;
  // Remembers in `older` when a set was valid but too old, so the final error can give that reason
  // instead of saying that none is installed.
  auto verify_in_place = [&]() -> Result<InstalledClient> {
    auto set = EnsureClientUpToDate(data_dir);
    if (!set) return set;
    if (auto newer = CheckNotBelowHighestVersion(data_dir, set->manifest.manifest.version,
                                                 "the installed client");
        !newer) {
      older = newer.error();
      return std::unexpected(newer.error());
    }
    return set;
  };
  auto installed = verify_in_place();
  if (!installed) {
    auto recovered = RecoverInterruptedInstall(data_dir);
    if (!recovered) {
      // The first such error is kept; a later source does not overwrite it.
      if (!older && IsBelowHighestVersion(recovered.error())) older = recovered.error();
      AppendLauncherLog(kLogPrefix + recovered.error().Text());
    } else if (*recovered) {
      // A reported recovery is not taken at its word: the files in place go through the same
      // checks again.
      installed = verify_in_place();
    }
  }
  if (!installed) {
    Report(progress, "Installing the game client", 0);
    // Answers false when there is no payload, which is no error; the offer is then the last source
    // left.
    auto prepared = PrepareClientLaunchFiles(JoinPath(data_dir, kClientJarName));
    if (!prepared) {
      if (!older && IsBelowHighestVersion(prepared.error())) older = prepared.error();
      AppendLauncherLog(kLogPrefix + prepared.error().Text());
    } else if (*prepared) {
      installed = verify_in_place();
    }
  }

  auto offer = DownloadClientUpdate(offered);
  // With a set in place the offer is compared with it below.
  if (offer && !installed) {
    if (auto newer =
            CheckNotBelowHighestVersion(data_dir, offer->manifest.version, "the offered client");
        !newer)
      offer = std::unexpected(newer.error());
  }
  if (!offer) {
    if (!installed) {
      // The older set explains the failure better than the missing offer does, so it goes first.
      if (older) return Fail(*older);
      return Fail("no game client is installed and none is on offer", offer.error());
    }
    AppendLauncherLog(kLogPrefix + offer.error().Text());
    const std::string& have = installed->manifest.manifest.version;
    // Brings the record up to a set that did not arrive through an install here. A failure is
    // logged and does not stop a valid client from being used.
    if (auto raised = RaiseHighestClientVersion(data_dir, have); !raised)
      AppendLauncherLog(kLogPrefix + raised.error().Text());
    Report(progress, "Ready: version " + have, 100);
    return {};
  }

  if (installed) {
    const std::string& have = installed->manifest.manifest.version;
    const std::string& want = offer->manifest.version;
    // The offer is the left operand, so a negative order means it is older. Components compare as
    // numbers: 1.4.10 against 1.4.2 is positive.
    VersionOrder order = CompareVersions(want, have);
    if (!order.comparable)
      return Fail("the offered client version cannot be compared with the installed one");
    if (order.order < 0)
      return Fail("the installed client " + have + " is newer than the offered " + want +
                  "; it is not downgraded");
    if (order.order == 0) {
      // Equal order does not mean equal text: 1.04 and 1.4 rank the same but are refused as a
      // mismatch.
      if (want != have)
        return Fail("the offered client version " + want +
                    " is spelled differently from the installed " + have);
      // One version must stand for one release, so both the archive digest and the manifest bytes
      // have to match; a rebuild under the same number is refused.
      if (offer->manifest.artifact.sha256 != installed->manifest.manifest.artifact.sha256 ||
          offer->manifest_bytes != installed->manifest.manifest_bytes)
        return Fail("the offered client " + want +
                    " differs from the installed release of the same version");
      if (auto raised = RaiseHighestClientVersion(data_dir, have); !raised)
        AppendLauncherLog(kLogPrefix + raised.error().Text());
      Report(progress, "Ready: version " + have, 100);
      return {};
    }
    Report(progress, "Updating from " + have + " to " + want, 0);
  }

  // What this install writes it hashes as it writes, and its own checks use
  // those digests for as long as it holds the files; the check before a
  // launch reads them again.
  WrittenFiles written;
  if (auto downloaded = DownloadClientArtifact(data_dir, *offer, progress, &written, stop);
      !downloaded) {
    // With nothing installed the failure is the caller's answer. Otherwise it is logged and the
    // call succeeds, which also covers a download ended by `stop`.
    if (!installed) return downloaded;
    AppendLauncherLog(kLogPrefix + downloaded.error().Text());
    return {};
  }
  // Verifies the set again at its final place, since the earlier check covered the scratch folder.
  // A failure here is returned even if a client was installed before.
  auto now = EnsureClientUpToDate(data_dir, &written);
  if (!now) return Fail("the installed client did not verify", now.error());
  Report(progress, "Ready: version " + now->manifest.manifest.version, 100);
  return {};
}

}  // namespace morvi::game
