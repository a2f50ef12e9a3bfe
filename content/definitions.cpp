#include "content/definitions.h"

#include "backend/api_client.h"
#include "backend/endpoints.h"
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

Result<CacheItemList> List(const Kind& kind, const std::string& search, int64_t page, int64_t per) {
  auto token = staff::SessionToken();
  if (!token) return Fail(token.error());
  auto paging = staff::NormalizePaging(page, per, kDefinitionMaxPer, kDefinitionDefaultPer);
  return api::CallWithToken<CacheItemList>(
      *token, kind.list, nullptr, {},
      api::Query().SetIfNotEmpty("search", search).Set("page", paging.page).Set("per", paging.per));
}

Result<CacheItemDetail> Get(const Kind& kind, int64_t id) {
  auto token = staff::SessionToken();
  if (!token) return Fail(token.error());
  if (auto ok = staff::CheckId(id); !ok) return Fail(ok.error());
  return api::CallWithToken<CacheItemDetail>(*token, kind.get, nullptr, {{"id", id}});
}

Result<CacheSaveResult> Save(const Kind& kind, int64_t id, const std::string& toml) {
  auto token = staff::SessionToken();
  if (!token) return Fail(token.error());
  if (auto ok = staff::CheckId(id); !ok) return Fail(ok.error());
  if (toml.empty()) return Fail("The definition is empty; there is nothing to save.");
  nlohmann::ordered_json body{{"toml", toml}};
  return api::CallWithToken<CacheSaveResult>(*token, kind.save, body, {{"id", id}});
}

}  // namespace

Result<CacheItemList> CacheListItems(App&, const std::string& search, int64_t page, int64_t per) {
  return List(kItems, search, page, per);
}
Result<CacheItemList> CacheListLocs(App&, const std::string& search, int64_t page, int64_t per) {
  return List(kLocs, search, page, per);
}
Result<CacheItemList> CacheListSeqs(App&, const std::string& search, int64_t page, int64_t per) {
  return List(kSeqs, search, page, per);
}
Result<CacheItemDetail> CacheGetItem(App&, int64_t id) { return Get(kItems, id); }
Result<CacheItemDetail> CacheGetLoc(App&, int64_t id) { return Get(kLocs, id); }
Result<CacheItemDetail> CacheGetSeq(App&, int64_t id) { return Get(kSeqs, id); }
Result<CacheSaveResult> CacheSaveItem(App&, int64_t id, const std::string& toml) {
  return Save(kItems, id, toml);
}
Result<CacheSaveResult> CacheSaveLoc(App&, int64_t id, const std::string& toml) {
  return Save(kLocs, id, toml);
}
Result<CacheSaveResult> CacheSaveSeq(App&, int64_t id, const std::string& toml) {
  return Save(kSeqs, id, toml);
}

std::string CacheItemIconURL(App&, int64_t id) {
  return std::string(endpoints::kLocalItemIconPrefix) + std::to_string(id) + ".png";
}

}  // namespace morvi
