// Putting a verified client set in place without ever showing a half-replaced
// one, and repairing the data folder after an interruption.
//
// A swap into a folder runs in phases, each ending with the folder synced so
// that the order of its renames survives a power cut:
//   backup   a verified copy of the current valid set, written beside it
//            and renamed into the backup folder;
//   lock     the hold folder is created exclusively: the on-disk lock;
//   park     each current file is renamed into the hold folder;
//   place    each staged file is renamed into the folder;
//   verify   the folder's set is verified, then the hold folder removed.
// Any failure after the lock rolls back: placed files are deleted and parked
// ones renamed back. A hold folder left by a crash is repaired by the next
// swap before it begins.
#pragma once

#include <string>

#include "app/core/error.h"
#include "net/written_file.h"

namespace morvi::game {

// Folders of the swap inside a data folder.
inline constexpr const char* kClientBackupDirName = "client-backup";
inline constexpr const char* kClientBackupInProgressDirName = "client-backup.new";
inline constexpr const char* kClientHoldDirName = "client-hold";
inline constexpr const char* kClientRestoreDirName = "client-restore";
inline constexpr const char* kClientRecoveryDirName = "client-recovery";
// A hold folder from which no valid set could be rebuilt is renamed to this
// prefix followed by the UTC time ("client-hold.stale-20261231T051500Z").
inline constexpr const char* kClientStaleHoldPrefix = "client-hold.stale-";

// The four names of a client set, in the one order every loop walks.
const char* const* ClientSetNames();
inline constexpr int kClientSetFiles = 4;

// Copies the set in `source` into `destination` (made with mode 0700; it
// must not exist) with every file flushed, and verifies the copy from the
// digests of the bytes copied, which are the source's: an invalid source
// fails. A failed copy is removed. The copies, held open, are added to
// `written` when it is given.
Status CopyVerifiedClientSet(const std::string& source, const std::string& destination,
                             WrittenFiles* written = nullptr);

// Swaps the verified set in `staged` into `target` (see above). Refused
// while the game client runs. The staged folder is left empty for its owner.
// Callers serialise swaps into one folder (ClientInstallLock). `written`:
// the files of the staged set that the calling install wrote and holds.
Status InstallStagedSet(const std::string& staged, const std::string& target,
                        const WrittenFiles* written = nullptr);

// Repairs a swap into `target` that was cut short. Without a hold folder it
// does nothing. With one and a valid set in `target`, it removes the hold
// folder. Otherwise it rebuilds the previous set from the hold folder (a
// parked file wins) and the target, verifies it and puts it back. When the
// files there cannot make a valid set at all (a first install cut short: a
// file missing in both places, one that is not a regular file, or a set
// that reads but does not verify), the hold folder is renamed aside under a
// dated name and logged, and the repair succeeds so that a new install can
// proceed; an I/O error keeps it.
Status RestoreInterruptedSwap(const std::string& target);

// Reinstalls the backup of `data_dir` when its own set is not valid. Answers
// whether it restored; no backup at all is no restore and no error. Takes
// the install lock.
Result<bool> RecoverInterruptedInstall(const std::string& data_dir);

}  // namespace morvi::game
