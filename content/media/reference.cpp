/*
 * Bound methods that pass requests about the reference set to the backend with the call's token.
 * Ids go through CheckReferenceId first, so one out of range fails without a request. An import
 * takes two calls: CachePreviewModelImport sends the chosen ids and mode and answers a plan token,
 * and CachePublishModelImport sends that token back. Nothing is kept here between the two, so the
 * caller must carry the token.
 */
#include "content/media/reference.h"

#include "app/core/bound.h"
#include "app/core/call_context.h"
#include "backend/api_client.h"
#include "content/media/model_endpoints.h"
#include "content/request.h"

namespace morvi {
namespace {

// An id of the reference set: 0 to kReferenceIdLimit - 1.
Status CheckReferenceId(int64_t id, std::string_view what) {
  // The general id check runs first and its error is returned unchanged; only the upper limit is
  // added here.
  if (auto ok = staff::CheckId(id, what); !ok) return ok;
  // The limit itself is excluded: 131069 passes, while 131070 fails with a text ending in "is out
  // of range (at most 131069)".
  if (id >= kReferenceIdLimit)
    return Fail(std::string(what) + " " + std::to_string(id) + " is out of range (at most " +
                std::to_string(kReferenceIdLimit - 1) + ")");
  return {};
}

}  // namespace

Result<CacheReferenceList> CacheListReferenceObjects(CallContext& call, const std::string& search,
                                                     int64_t page, int64_t per) {
  // The same maximum and default as the model list uses, but written as literals: changing
  // kModelMaxPer or kModelDefaultPer does not change this list.
  auto paging = staff::NormalizePaging(page, per, 500, 200);
  return api::CallWithToken<CacheReferenceList>(
      call.token(), endpoints::kReferenceObjects, nullptr, {},
      api::Query().SetIfNotEmpty("search", search).Set("page", paging.page).Set("per", paging.per));
}

Result<CacheItemDetail> CacheGetReferenceObject(CallContext& call, int64_t id) {
  if (auto ok = CheckReferenceId(id, "reference object id"); !ok) return Fail(ok.error());
  return api::CallWithToken<CacheItemDetail>(call.token(), endpoints::kReferenceObject, nullptr,
                                             {{"id", id}});
}

Result<CacheReferenceList> CacheRefreshReferenceObjects(CallContext& call) {
  // Sends an empty JSON object as the body, where the reading calls in this file pass nullptr. The
  // answer has the same type as the list's.
  return api::CallWithToken<CacheReferenceList>(call.token(), endpoints::kReferenceRefresh,
                                                nlohmann::ordered_json::object());
}

Result<CacheReferenceMesh> CacheGetReferenceModel(CallContext& call, int64_t id) {
  if (auto ok = CheckReferenceId(id, "reference model id"); !ok) return Fail(ok.error());
  return api::CallWithToken<CacheReferenceMesh>(call.token(), endpoints::kReferenceModel, nullptr,
                                                {{"id", id}});
}

Result<CacheModelImportPreview> CachePreviewModelImport(CallContext& call, int64_t object_id,
                                                        int64_t model_id, const std::string& mode,
                                                        int64_t target_model_id) {
  if (auto ok = CheckReferenceId(object_id, "reference object id"); !ok) return Fail(ok.error());
  if (auto ok = CheckReferenceId(model_id, "reference model id"); !ok) return Fail(ok.error());
  // The comparison is exact, so "New" or an empty mode is refused before a body is built.
  if (mode != "new" && mode != "replace")
    return Fail("The import mode must be \"new\" or \"replace\".");
  nlohmann::ordered_json body{
      {"source_object_id", object_id}, {"source_model_id", model_id}, {"mode", mode}};
  // The target is checked and sent only for "replace". With "new" the argument is ignored, so even
  // an out-of-range target does not fail the call.
  if (mode == "replace") {
    if (auto ok = CheckReferenceId(target_model_id, "target model id"); !ok)
      return Fail(ok.error());
    body["target_model_id"] = target_model_id;
  }
  return api::CallWithToken<CacheModelImportPreview>(call.token(), endpoints::kModelImportPreview,
                                                     body);
}

Result<CacheModelImportResult> CachePublishModelImport(CallContext& call,
                                                       const std::string& plan_token) {
  // An empty token is refused here, without a request.
  if (plan_token.empty()) return Fail("There is no import preview to publish; preview it first.");
  // The body names no model or mode: the token alone tells the backend which plan to publish.
  // confirm is always true, so calling this method is itself the confirmation.
  nlohmann::ordered_json body{{"confirm", true}, {"plan_token", plan_token}};
  return api::CallWithToken<CacheModelImportResult>(call.token(), endpoints::kModelImportPublish,
                                                    body);
}

void RegisterReferenceMethods(MethodRegistry& r) {
  r.Add("CacheListReferenceObjects", &CacheListReferenceObjects, {"search", "page", "per"},
        Needs::kSession);
  r.Add("CacheGetReferenceObject", &CacheGetReferenceObject, {"id"}, Needs::kSession);
  r.Add("CacheRefreshReferenceObjects", &CacheRefreshReferenceObjects, {}, Needs::kSession);
  r.Add("CacheGetReferenceModel", &CacheGetReferenceModel, {"id"}, Needs::kSession);
  // These names follow the order of the function's parameters after the call context;
  // target_model_id is listed although only "replace" uses it.
  r.Add("CachePreviewModelImport", &CachePreviewModelImport,
        {"object_id", "model_id", "mode", "target_model_id"}, Needs::kSession);
  r.Add("CachePublishModelImport", &CachePublishModelImport, {"plan_token"}, Needs::kSession);
}

}  // namespace morvi
