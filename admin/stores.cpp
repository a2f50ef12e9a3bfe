/*
 * Turns each bound store call into one backend request that carries the session's token, and hands
 * back the decoded record or the error. RegisterStoreMethods ties the names and argument lists
 * that the interface uses to these functions. The list call tidies its paging and the
 * item-definition call checks its id before anything is sent; the other calls pass their arguments
 * straight on.
 */
#include "admin/stores.h"

#include <nlohmann/json.hpp>

#include "admin/store_endpoints.h"
#include "app/core/bound.h"
#include "app/core/call_context.h"
#include "backend/api_client.h"
#include "content/request.h"

namespace morvi {

Result<StoreList> StoresList(CallContext& call, const std::string& search, int64_t page,
                             int64_t per) {
  // A page size out of range falls back to the default instead of being cut to the limit: 201 asks
  // for 50, 200 stays 200. A page of -3 becomes 1.
  auto paging = staff::NormalizePaging(page, per, kStoresMaxPer, kStoresDefaultPer);
  return api::CallWithToken<StoreList>(
      call.token(), endpoints::kStores, nullptr, {},
      api::Query().SetIfNotEmpty("search", search).Set("page", paging.page).Set("per", paging.per));
}

Result<StoreDetail> StoresGet(CallContext& call, int64_t store_id) {
  return api::CallWithToken<StoreDetail>(call.token(), endpoints::kStore, nullptr,
                                         {{"id", store_id}});
}

Result<StoreSaveResult> StoresSave(CallContext& call, int64_t store_id,
                                   const StoreSavePayload& payload) {
  // The ordered type keeps keys in the order they are inserted, where plain json would sort them
  // by name.
  nlohmann::ordered_json body = payload;
  return api::CallWithToken<StoreSaveResult>(call.token(), endpoints::kStoreSave, body,
                                             {{"id", store_id}});
}

Result<StoreEnums> StoresEnums(CallContext& call) {
  return api::CallWithToken<StoreEnums>(call.token(), endpoints::kStoreEnums);
}

Result<StoreItemDefinition> StoresItemDefinition(CallContext& call, int64_t item_id) {
  // Refuses a negative id without a request; 0 passes and is left to the backend.
  if (auto ok = staff::CheckId(item_id, "item id"); !ok) return Fail(ok.error());
  return api::CallWithToken<StoreItemDefinition>(call.token(), endpoints::kStoreItemDefinition,
                                                 nullptr, {{"id", item_id}});
}

void RegisterStoreMethods(MethodRegistry& r) {
  r.Add("StoresList", &StoresList, {"search", "page", "per"}, Needs::kSession);
  r.Add("StoresGet", &StoresGet, {"store_id"}, Needs::kSession);
  r.Add("StoresSave", &StoresSave, {"store_id", "payload"}, Needs::kSession);
  r.Add("StoresEnums", &StoresEnums, {}, Needs::kSession);
  r.Add("StoresItemDefinition", &StoresItemDefinition, {"item_id"}, Needs::kSession);
}

}  // namespace morvi
