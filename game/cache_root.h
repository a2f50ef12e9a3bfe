// The game cache folder. The client fills its cache itself; the launcher
// only makes sure the folder exists and says whether the cache already
// looks complete.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/error.h"
#include "game/loader_progress.h"

namespace morvi::game {

// The cache's fixed files, directly in the cache folder.
inline constexpr const char* kCacheAnchorName = "morvi_cache.ref";
inline constexpr const char* kCacheDataName = "morvi_cache.dat";
// Index file N is kCacheIndexPrefix followed by N in decimal.
inline constexpr const char* kCacheIndexPrefix = "morvi_cache.idx";
inline constexpr int kCacheIndexCount = 6;
inline constexpr int64_t kCacheSectorSize = 520;
inline constexpr int64_t kCacheIndexEntrySize = 6;

inline constexpr const char* kCacheReadyText = "Cache ready";
inline constexpr const char* kCacheWillFillText = "The game fills its cache on first start";
inline constexpr const char* kCacheStepTitle = "Game cache";

std::string CacheIndexName(int index);

// Creates the cache folder (and its parents, mode 0755) under the cache
// lock and reports the readiness text at 100 % through `progress`. Touches
// nothing inside the folder.
Status EnsureCacheRoot(const ProgressFunc& progress);
// EnsureCacheRoot on a given folder (tests).
Status EnsureCacheRootAt(const std::string& dir, const ProgressFunc& progress);

std::string CacheReadiness(const std::string& dir);
// The anchor file is non-empty, all six index files exist, and the three
// archives the client needs first are present.
bool CheckCacheRoot(const std::string& dir);
// The index entry of `archive` in index file `index` names a non-empty
// archive whose first sector's header belongs to it.
bool CacheEntryPresent(const std::string& dir, int index, int archive);

}  // namespace morvi::game
