/*
 * Three bound methods that read the backend's models with the call's token: a paged, searchable
 * list, one record, and one raw file turned into base64. Paging is normalized and ids are checked
 * before a request is made, so a refused id never reaches the backend. RegisterModelMethods enters
 * all three in the registry as needing a session.
 */
#include "content/media/models.h"

#include "app/core/bound.h"
#include "app/core/call_context.h"
#include "backend/api_client.h"
#include "content/media/model_endpoints.h"
#include "content/request.h"

namespace morvi {

Result<CacheModelList> CacheListModels(CallContext& call, const std::string& search, int64_t page,
                                       int64_t per) {
  auto paging = staff::NormalizePaging(page, per, kModelMaxPer, kModelDefaultPer);
  // An empty search is left out of the query, while page and per are sent in their normalized
  // form.
  return api::CallWithToken<CacheModelList>(
      call.token(), endpoints::kCacheModels, nullptr, {},
      api::Query().SetIfNotEmpty("search", search).Set("page", paging.page).Set("per", paging.per));
}

Result<CacheModelDetail> CacheGetModel(CallContext& call, int64_t id) {
  if (auto ok = staff::CheckId(id, "model id"); !ok) return Fail(ok.error());
  return api::CallWithToken<CacheModelDetail>(call.token(), endpoints::kCacheModel, nullptr,
                                              {{"id", id}});
}

Result<std::string> CacheFetchModelRawBase64(CallContext& call, int64_t id) {
  if (auto ok = staff::CheckId(id, "model id"); !ok) return Fail(ok.error());
  auto bytes = api::GetBytesWithToken(call.token(), endpoints::kCacheModelRaw, {{"id", id}});
  // The fetch's own error is passed on inside the new one; for id 7 the new text is "Could not
  // fetch model 7".
  if (!bytes)
    return Fail(Error("Could not fetch model " + std::to_string(id), std::move(bytes).error()));
  return EncodeBase64(*bytes);
}

void RegisterModelMethods(MethodRegistry& r) {
  r.Add("CacheListModels", &CacheListModels, {"search", "page", "per"}, Needs::kSession);
  r.Add("CacheGetModel", &CacheGetModel, {"id"}, Needs::kSession);
  r.Add("CacheFetchModelRawBase64", &CacheFetchModelRawBase64, {"id"}, Needs::kSession);
}

}  // namespace morvi
