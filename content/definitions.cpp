#include "content/definitions.h"

#include "app/core/call_context.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "content/endpoints.h"
#include "content/request.h"

namespace morvi {
namespace {

struct Kind {
  const api::Endpoint& list;
  const api::Endpoint& get;
  const api::Endpoint& save;
};
const Kind kItems{endpoints::kCacheItems, endpoints::kCacheItem, endpoints::kCacheItemSave};
const Kind kLocs{endpoints::kCacheLocs, endpoints::kCacheLoc, endpoints::kCacheLocSave};
const Kind kSeqs{endpoints::kCacheSeqs, endpoints::kCacheSeq, endpoints::kCacheSeqSave};

Result<CacheItemList> List(const CallContext& call, const Kind& kind, const std::string& search,
                           int64_t page, int64_t per) {
  auto paging = staff::NormalizePaging(page, per, kDefinitionMaxPer, kDefinitionDefaultPer);
  return api::CallWithToken<CacheItemList>(
      call.token(), kind.list, nullptr, {},
      api::Query().SetIfNotEmpty("search", search).Set("page", paging.page).Set("per", paging.per));
}

Result<CacheItemDetail> Get(const CallContext& call, const Kind& kind, int64_t id) {
  if (auto ok = staff::CheckId(id); !ok) return Fail(ok.error());
  return api::CallWithToken<CacheItemDetail>(call.token(), kind.get, nullptr, {{"id", id}});
}

Result<CacheSaveResult> Save(const CallContext& call, const Kind& kind, int64_t id,
                             const std::string& toml) {
  if (auto ok = staff::CheckId(id); !ok) return Fail(ok.error());
  if (toml.empty()) return Fail("The definition is empty; there is nothing to save.");
  nlohmann::ordered_json body{{"toml", toml}};
  return api::CallWithToken<CacheSaveResult>(call.token(), kind.save, body, {{"id", id}});
}

}  // namespace

Result<CacheItemList> CacheListItems(CallContext& call, const std::string& search, int64_t page,
                                     int64_t per) {
  return List(call, kItems, search, page, per);
}
Result<CacheItemList> CacheListLocs(CallContext& call, const std::string& search, int64_t page,
                                    int64_t per) {
  return List(call, kLocs, search, page, per);
}
Result<CacheItemList> CacheListSeqs(CallContext& call, const std::string& search, int64_t page,
                                    int64_t per) {
  return List(call, kSeqs, search, page, per);
}
Result<CacheItemDetail> CacheGetItem(CallContext& call, int64_t id) {
  return Get(call, kItems, id);
}
Result<CacheItemDetail> CacheGetLoc(CallContext& call, int64_t id) { return Get(call, kLocs, id); }
Result<CacheItemDetail> CacheGetSeq(CallContext& call, int64_t id) { return Get(call, kSeqs, id); }
Result<CacheSaveResult> CacheSaveItem(CallContext& call, int64_t id, const std::string& toml) {
  return Save(call, kItems, id, toml);
}
Result<CacheSaveResult> CacheSaveLoc(CallContext& call, int64_t id, const std::string& toml) {
  return Save(call, kLocs, id, toml);
}
Result<CacheSaveResult> CacheSaveSeq(CallContext& call, int64_t id, const std::string& toml) {
  return Save(call, kSeqs, id, toml);
}

std::string CacheItemIconURL(CallContext&, int64_t id) {
  return std::string(endpoints::kLocalItemIconPrefix) + std::to_string(id) + ".png";
}

}  // namespace morvi
