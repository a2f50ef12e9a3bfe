// What the cache hub shows: the one cache source the launcher knows, the
// number of records of each kind on the backend, and the backend's version
// log of staged edits with the revert of one file.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/error.h"
#include "content/records.h"

namespace morvi {

class CallContext;

// The built-in source; the launcher keeps no list and offers no switch.
CacheSource ActiveCacheSource();

// Version log page sizes.
inline constexpr int64_t kVcsMaxLimit = 50;
inline constexpr int64_t kVcsDefaultLimit = 30;

// Bound.
CacheSource CacheGetActiveSource(CallContext&);
// Never fails: a count that could not be fetched is -1, and signed out the
// counts are 0 with the not-signed-in text in `error`.
CacheStats CacheGetStats(CallContext&);
Result<CacheVcsLog> CacheGetVcsLog(CallContext&, const std::string& path, int64_t limit,
                                   const std::string& cursor);
Result<CacheVcsRevertResult> CacheRevertFile(CallContext&, const std::string& sha,
                                             const std::string& path);

}  // namespace morvi
