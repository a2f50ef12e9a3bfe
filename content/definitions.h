// Item, loc and seq definitions on the backend: list, read and save. The
// launcher parses no TOML: the text goes as it stands and the backend
// validates it and answers with the stored record.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/error.h"
#include "content/records.h"

namespace morvi {

class CallContext;

// Page sizes of the definition lists.
inline constexpr int64_t kDefinitionMaxPer = 500;
inline constexpr int64_t kDefinitionDefaultPer = 200;

// Bound.
Result<CacheItemList> CacheListItems(CallContext&, const std::string& search, int64_t page,
                                     int64_t per);
Result<CacheItemList> CacheListLocs(CallContext&, const std::string& search, int64_t page,
                                    int64_t per);
Result<CacheItemList> CacheListSeqs(CallContext&, const std::string& search, int64_t page,
                                    int64_t per);
Result<CacheItemDetail> CacheGetItem(CallContext&, int64_t id);
Result<CacheItemDetail> CacheGetLoc(CallContext&, int64_t id);
Result<CacheItemDetail> CacheGetSeq(CallContext&, int64_t id);
Result<CacheSaveResult> CacheSaveItem(CallContext&, int64_t id, const std::string& toml);
Result<CacheSaveResult> CacheSaveLoc(CallContext&, int64_t id, const std::string& toml);
Result<CacheSaveResult> CacheSaveSeq(CallContext&, int64_t id, const std::string& toml);
// The address the page shows an item's icon from: the local image
// handler's path, which fetches it from the cache host.
std::string CacheItemIconURL(CallContext&, int64_t id);

}  // namespace morvi
