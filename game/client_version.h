// Client versions: their order, and the highest version this launcher has
// verified and installed in a data folder, kept beside the client set. No
// set below it is installed, restored or started, whether it comes from the
// backup, the payload folder or an offer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/core/error.h"

namespace morvi::game {

// A version text split at its dots into decimal components of any size
// (leading zeros dropped). Usable when every component is digits only and
// at least one is not zero.
struct VersionNumber {
  std::vector<std::string> components;
  bool usable = false;
};
VersionNumber ParseVersionNumber(const std::string& text);

// Orders two versions component by component as numbers; a component one
// of them lacks counts as 0 ("1.2" equals "1.2.0", "1.9.9.9" is before
// "2.0.0").
struct VersionOrder {
  int order = 0;  // -1, 0 or +1: a before, equal to or after b
  bool comparable = false;
};
VersionOrder CompareVersions(const std::string& a, const std::string& b);

// The record in the data folder ("<version>\n").
inline constexpr const char* kClientHighestVersionName = "client-highest.version";

// The highest version recorded in `data_dir`; "" when none is. A record
// that cannot be read or does not hold a version is an error: callers then
// refuse the set rather than guess.
Result<std::string> ReadHighestClientVersion(const std::string& data_dir);

// Raises the record of `data_dir` to `version` when that is higher than the
// recorded one, or none is recorded. The record is replaced whole (a new
// file, synced, renamed over it, the folder synced).
Status RaiseHighestClientVersion(const std::string& data_dir, const std::string& version);

// Refuses `version` of `what` ("the backup", "the offered client", ...)
// when it is below the highest version recorded in `data_dir`, with a text
// that says so in words.
Status CheckNotBelowHighestVersion(const std::string& data_dir, const std::string& version,
                                   std::string_view what);
// Whether `error` (or a cause of it) is such a refusal.
bool IsBelowHighestVersion(const Error& error);

}  // namespace morvi::game
