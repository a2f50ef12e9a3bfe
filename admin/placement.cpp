/*
 * Shapes the NPC placement calls into backend requests and returns the reply's object as it came
 * or, for a terrain tile, a PNG data URL. Calls without a body go through Get and those with one
 * through Send, and both have Object check the reply. Malformed tile arguments and placements are
 * refused before sending, while an unusable list filter is just left out. Nothing is kept between
 * calls: the caller carries queue ids, revisions and the plan token from one to the next.
 */
#include "admin/placement.h"

#include <string_view>

#include "admin/placement_endpoints.h"
#include "app/core/base64.h"
#include "app/core/bound.h"
#include "app/core/call_context.h"
#include "backend/api_client.h"
#include "content/request.h"

namespace morvi {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace ep = endpoints;

// The eight bytes that open every PNG file.
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// The backend's object as it came; a reply of another kind does not decode.
Result<json> Object(Result<json> reply, const api::Endpoint& endpoint) {
  // A failed call passes through first, so its own error is not replaced by one about the form of
  // the reply.
  if (!reply) return reply;
  if (!reply->is_object())
    return std::unexpected(api::UnreadableReply(api::RequestName(endpoint), "not an object"));
  return reply;
}

Result<json> Get(CallContext& call, const api::Endpoint& endpoint, const api::PathArgs& args = {},
                 const api::Query& query = {}) {
  return Object(api::CallWithToken<json>(call.token(), endpoint, nullptr, args, query), endpoint);
}

Result<json> Send(CallContext& call, const api::Endpoint& endpoint, const ordered_json& body,
                  const api::PathArgs& args = {}) {
  return Object(api::CallWithToken<json>(call.token(), endpoint, body, args), endpoint);
}

// An empty value and "all" both mean no filter, and the key is then left out of the query.
bool IsFilter(const std::string& value) { return !value.empty() && value != "all"; }

// Exactly 64 lowercase hex digits: a shorter value or one with an "A" in it fails.
bool IsCatalogRevision(const std::string& revision) {
  if (revision.size() != 64) return false;
  for (char c : revision)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Null is no object and fails too, so NpcPlacementStage tests for null before it asks.
Status CheckObject(const json& placement) {
  if (!placement.is_object()) return Fail("The working placement must be an object.");
  return {};
}

}  // namespace

Result<json> NpcPlacementUnderlay(CallContext& call) {
  return Get(call, ep::kNpcPlacementUnderlay);
}

Result<std::string> NpcPlacementUnderlayTile(CallContext& call, int64_t region, int64_t plane,
                                             const std::string& revision) {
  // Both ends are included: region 0 and kUnderlayMaxRegion are valid. The three checks stand
  // before the request, so a bad argument costs no round trip.
  if (region < 0 || region > kUnderlayMaxRegion)
    return Fail("There is no map region " + std::to_string(region) + ".");
  if (plane < 0 || plane > kUnderlayMaxPlane)
    return Fail("The map has no terrain on plane " + std::to_string(plane) + ".");
  if (!IsCatalogRevision(revision)) return Fail("The map catalog revision is not valid.");
  // The endpoint's reply limit (1 MiB) bounds the read.
  auto bytes =
      api::GetBytesWithToken(call.token(), ep::kNpcPlacementUnderlayTile,
                             {{"revision", revision}, {"plane", plane}, {"region", region}});
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The read is raw and could bring back anything, so the start of the bytes is compared. The rest
  // of the image is not decoded here.
  if (bytes->size() < kPngSignature.size() || !bytes->starts_with(kPngSignature))
    return Fail("The terrain tile of region " + std::to_string(region) + " is not a PNG image.");
  // Base64 turns 3 bytes into 4 characters, so a tile at the limit of 1048576 bytes becomes about
  // 1.4 million characters.
  return std::string(kPngDataUrlPrefix) + EncodeBase64(*bytes);
}

Result<json> NpcPlacementList(CallContext& call, const std::string& search, int64_t page,
                              int64_t per, int64_t plane, const std::string& movement,
                              const std::string& source, const std::string& draft) {
  auto paging = staff::NormalizePaging(page, per, kPlacementMaxPer, kPlacementDefaultPer);
  // Plane 0 is a real plane, so no filter is asked for by a value outside the range: -1 drops the
  // key and lists every plane. NpcPlacementUnderlayTile differs, as it refuses a plane it does not
  // have.
  return Get(call, ep::kNpcPlacementList, {},
             api::Query()
                 .Set("page", paging.page)
                 .Set("per", paging.per)
                 .SetIfNotEmpty("search", search)
                 .SetIf(plane >= 0 && plane <= kPlacementMaxPlane, "plane", plane)
                 .SetIf(IsFilter(movement), ep::kNpcPlacementMovementKey, movement)
                 .SetIf(IsFilter(source), "source", source)
                 .SetIf(IsFilter(draft), "draft", draft));
}

Result<json> NpcPlacementMap(CallContext& call, int64_t plane) {
  // Follows the list's rule: a plane out of range drops the filter and is not an error.
  return Get(call, ep::kNpcPlacementMap, {},
             api::Query().SetIf(plane >= 0 && plane <= kPlacementMaxPlane, "plane", plane));
}

Result<json> NpcPlacementGet(CallContext& call, const std::string& key) {
  return Get(call, ep::kNpcPlacement, {{"key", key}});
}

Result<json> NpcPlacementValidate(CallContext& call, const json& placement,
                                  const std::string& source_key) {
  if (auto ok = CheckObject(placement); !ok) return Fail(ok.error());
  ordered_json body{{ep::kNpcPlacementKey, placement}};
  // An empty source key leaves the field out, so the backend sees no key instead of an empty one.
  if (!source_key.empty()) body[ep::kNpcPlacementSourceKeyKey] = source_key;
  return Send(call, ep::kNpcPlacementValidate, body);
}

Result<json> NpcPlacementStage(CallContext& call, const std::string& operation,
                               const std::string& source_key, const json& placement,
                               const std::string& source_revision, const std::string& queue_id,
                               const std::string& queue_revision) {
  ordered_json body{{ep::kNpcPlacementOperationKey, operation},
                    {ep::kNpcPlacementSourceRevisionKey, source_revision}};
  if (!source_key.empty()) body[ep::kNpcPlacementSourceKeyKey] = source_key;
  // Null means that the operation brings no placement, and the field is left out. Any other value
  // that is not an object ends the call before anything is sent.
  if (!placement.is_null()) {
    if (auto ok = CheckObject(placement); !ok) return Fail(ok.error());
    body[ep::kNpcPlacementKey] = placement;
  }
  // The queue id decides for both fields. Without it the queue revision is ignored; with it the
  // revision goes along even when empty.
  if (!queue_id.empty()) {
    body[ep::kNpcPlacementQueueIdKey] = queue_id;
    body[ep::kNpcPlacementQueueRevisionKey] = queue_revision;
  }
  return Send(call, ep::kNpcPlacementStage, body);
}

Result<json> NpcPlacementStaging(CallContext& call) { return Get(call, ep::kNpcPlacementStaging); }

// The id of the queued change goes into the path and its revision into the body.
Result<json> NpcPlacementDiscard(CallContext& call, const std::string& queue_id,
                                 const std::string& revision) {
  return Send(call, ep::kNpcPlacementDiscard,
              ordered_json{{ep::kNpcPlacementRevisionKey, revision}}, {{"id", queue_id}});
}

// The ids are not checked here: an empty list goes out as [].
Result<json> NpcPlacementPreview(CallContext& call, const std::vector<std::string>& ids) {
  return Send(call, ep::kNpcPlacementPreview, ordered_json{{ep::kNpcPlacementIdsKey, ids}});
}

// `confirm` goes as given, so a false one still reaches the backend.
Result<json> NpcPlacementPublish(CallContext& call, const std::string& plan_token, bool confirm) {
  return Send(call, ep::kNpcPlacementPublish,
              ordered_json{{ep::kNpcPlacementPlanTokenKey, plan_token},
                           {ep::kNpcPlacementConfirmKey, confirm}});
}

// Every one of them needs a session: without one nothing is sent.
void RegisterPlacementMethods(MethodRegistry& r) {
  // Each list of names follows the function's parameters after the CallContext. A parameter added
  // or moved above has to be added or moved here as well.
  r.Add("NpcPlacementUnderlay", &NpcPlacementUnderlay, {}, Needs::kSession);
  r.Add("NpcPlacementUnderlayTile", &NpcPlacementUnderlayTile, {"region", "plane", "revision"},
        Needs::kSession);
  r.Add("NpcPlacementList", &NpcPlacementList,
        {"search", "page", "per", "plane", "movement", "source", "draft"}, Needs::kSession);
  r.Add("NpcPlacementMap", &NpcPlacementMap, {"plane"}, Needs::kSession);
  r.Add("NpcPlacementGet", &NpcPlacementGet, {"key"}, Needs::kSession);
  r.Add("NpcPlacementValidate", &NpcPlacementValidate, {"placement", "source_key"},
        Needs::kSession);
  // Six names for six parameters, several of them strings: two swapped names would still compile
  // and send the values under the wrong keys.
  r.Add("NpcPlacementStage", &NpcPlacementStage,
        {"operation", "source_key", "placement", "source_revision", "queue_id", "queue_revision"},
        Needs::kSession);
  r.Add("NpcPlacementStaging", &NpcPlacementStaging, {}, Needs::kSession);
  r.Add("NpcPlacementDiscard", &NpcPlacementDiscard, {"queue_id", "revision"}, Needs::kSession);
  r.Add("NpcPlacementPreview", &NpcPlacementPreview, {"ids"}, Needs::kSession);
  r.Add("NpcPlacementPublish", &NpcPlacementPublish, {"plan_token", "confirm"}, Needs::kSession);
}

}  // namespace morvi
