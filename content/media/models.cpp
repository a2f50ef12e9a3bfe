#include "content/media/models.h"

#include <openssl/evp.h>

#include "app/core/bound.h"
#include "app/core/call_context.h"
#include "backend/api_client.h"
#include "content/media/animations.h"
#include "content/media/model_endpoints.h"
#include "content/media/reference.h"
#include "content/request.h"

namespace morvi {

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.resize(4 * ((bytes.size() + 2) / 3));
  // EVP_EncodeBlock takes an int length: encode in slices well below it.
  constexpr size_t kSlice = size_t{3} * 1024 * 1024;
  size_t written = 0;
  for (size_t at = 0; at < bytes.size(); at += kSlice) {
    size_t n = std::min(kSlice, bytes.size() - at);
    written += static_cast<size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data() + written),
        reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

Result<CacheModelList> CacheListModels(CallContext& call, const std::string& search, int64_t page,
                                       int64_t per) {
  auto paging = staff::NormalizePaging(page, per, kModelMaxPer, kModelDefaultPer);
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
  if (!bytes)
    return Fail(Error("Could not fetch model " + std::to_string(id), std::move(bytes).error()));
  return EncodeBase64(*bytes);
}

void RegisterModelMethods(MethodRegistry& r) {
  r.Add("CacheListModels", &CacheListModels, {"search", "page", "per"}, Needs::kSession);
  r.Add("CacheGetModel", &CacheGetModel, {"id"}, Needs::kSession);
  r.Add("CacheFetchModelRawBase64", &CacheFetchModelRawBase64, {"id"}, Needs::kSession);
  RegisterAnimationMethods(r);
  RegisterReferenceMethods(r);
}

}  // namespace morvi
