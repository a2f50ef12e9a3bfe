/*
 * Turns three bound calls into requests on the interface endpoints, each carrying the caller's
 * session token: a filtered page of the list, one definition, and the save of its text. The id and
 * the text's syntax are not checked here, so a bad one is left to the service to refuse.
 * RegisterInterfaceMethods ties each function to its name, its argument names in parameter order
 * and the need for a session.
 */
#include "content/interfaces.h"

#include "app/core/bound.h"
#include "app/core/call_context.h"
#include "backend/api_client.h"
#include "content/interface_endpoints.h"

namespace morvi {

namespace ep = endpoints;

Result<CacheInterfaceList> CacheListInterfaces(CallContext& call, const std::string& search,
                                               const std::string& parent, const std::string& type,
                                               bool top_level_only, int64_t page, int64_t per) {
  // Page 0 becomes 1, and a per of 501 falls back to 200, not to the cap of 500.
  auto paging = staff::NormalizePaging(page, per, kInterfaceMaxPer, kInterfaceDefaultPer);
  return api::CallWithToken<CacheInterfaceList>(
      call.token(), ep::kInterfaces, nullptr, {},
      api::Query()
          .SetIfNotEmpty("search", search)
          .SetIfNotEmpty("parent", parent)
          .SetIfNotEmpty("type", type)
          .SetIf(top_level_only, ep::kInterfaceTopKey, "1")
          .Set("page", paging.page)
          .Set("per", paging.per));
}

Result<CacheInterfaceDetail> CacheGetInterface(CallContext& call, int64_t id) {
  return api::CallWithToken<CacheInterfaceDetail>(call.token(), ep::kInterface, nullptr,
                                                  {{"id", id}});
}

Result<CacheSaveResult> CacheSaveInterface(CallContext& call, int64_t id, const std::string& json) {
  // Only a text of no characters stops here; a single space is sent.
  if (json.empty()) return Fail("The interface definition is empty; there is nothing to save.");
  // The text travels as a JSON string under "json", not as a nested object, so its white space and
  // key order survive.
  return api::CallWithToken<CacheSaveResult>(call.token(), ep::kInterfaceSave,
                                             nlohmann::ordered_json{{"json", json}}, {{"id", id}});
}

void RegisterInterfaceMethods(MethodRegistry& r) {
  r.Add("CacheListInterfaces", &CacheListInterfaces,
        {"search", "parent", "type", "top_level_only", "page", "per"}, Needs::kSession);
  r.Add("CacheGetInterface", &CacheGetInterface, {"id"}, Needs::kSession);
  r.Add("CacheSaveInterface", &CacheSaveInterface, {"id", "json"}, Needs::kSession);
}

}  // namespace morvi
