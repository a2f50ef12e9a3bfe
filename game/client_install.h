// Keeping the game client in the data folder correct and current.
// EnsureClientJar verifies the installed set, repairs it from the backup or
// installs the payload's when it is not valid, compares its version with the
// signed release on offer, and when the offer is newer downloads the new set
// into a scratch folder, verifies it and swaps it in, all under the install
// lock. A valid installed client is kept whenever an update cannot be made.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "app/core/error.h"
#include "game/client_release.h"
#include "game/client_version.h"
#include "net/download.h"

namespace morvi::game {

// The scratch folder of one download, inside the data folder.
inline constexpr const char* kClientDownloadDirName = "client-download";

// Makes the client set in `data_dir` valid and current. `archive` must be
// exactly `data_dir` joined with the archive's name. `offered` is the
// "client" object of the launcher status document, absent when there is
// none.
// A stop request (`stop`) ends a download under way.
Status EnsureClientJar(const std::string& data_dir, const std::string& archive,
                       const std::optional<ClientRelease>& offered, const ProgressFunc& progress,
                       std::stop_token stop = {});

// Downloads the set that `offered` describes into the download folder,
// verifies it and swaps it into `data_dir`. The download folder is removed
// at the end, whatever the outcome. The archive, hashed as it is
// downloaded, is added to `written` when it is given.
Status DownloadClientArtifact(const std::string& data_dir, const VerifiedManifest& offered,
                              const ProgressFunc& progress, WrittenFiles* written = nullptr,
                              std::stop_token stop = {});

}  // namespace morvi::game
