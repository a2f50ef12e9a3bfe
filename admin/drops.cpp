/*
 * Turns each drop-table call into one backend request and hands back the JSON object of the reply.
 * All methods go through Send, which takes the token from the call and checks the form of the
 * reply. Nothing is kept between calls: a preview's reply carries a plan token, and the caller
 * gives it back to NpcDropPublish.
 */
#include "admin/drops.h"

#include <string_view>
#include <utility>

#include "admin/drop_endpoints.h"
#include "app/core/bound.h"
#include "app/core/call_context.h"
#include "backend/api_client.h"
#include "content/request.h"

namespace morvi {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace ep = endpoints;

// One request; the reply is the backend's object as it came.
Result<json> Send(CallContext& call, const api::Endpoint& endpoint,
                  const ordered_json& body = nullptr, const api::PathArgs& args = {},
                  const api::Query& query = {}) {
  auto reply = api::CallWithToken<json>(call.token(), endpoint, body, args, query);
  if (!reply) return reply;
  // Valid JSON such as [1] decodes without an error, so its kind is checked here.
  if (!reply->is_object())
    return std::unexpected(api::UnreadableReply(api::RequestName(endpoint), "not an object"));
  return reply;
}

// The match is exact, so "NPC" becomes "npc". The view points into the argument or at a literal,
// so the argument must outlive it.
std::string_view OwnerTypeOr(std::string_view type) {
  return type == "npc" || type == "system" || type == "all" ? type : "npc";
}

}  // namespace

Result<json> NpcDropList(CallContext& call, const std::string& search, int64_t page, int64_t per,
                         const std::string& owner_type) {
  // Values out of range take the default, not the nearest bound: page -3 with 251 per page goes
  // out as page=1&per=100.
  auto paging = staff::NormalizePaging(page, per, kNpcDropMaxPer, kNpcDropDefaultPer);
  return Send(call, ep::kNpcDropList, nullptr, {},
              api::Query()
                  .Set("page", paging.page)
                  .Set("per", paging.per)
                  .Set("type", OwnerTypeOr(owner_type))
                  .SetIfNotEmpty("search", search));
}

Result<json> NpcDropGet(CallContext& call, int64_t owner_id, const std::string& owner_type) {
  return Send(call, ep::kNpcDropGet, nullptr, {{"owner_id", std::to_string(owner_id)}},
              api::Query().SetIfNotEmpty("type", owner_type));
}

Result<json> NpcDropHistory(CallContext& call, int64_t owner_id, bool whole_catalog,
                            int64_t limit) {
  // A limit of 201 is sent as 50. A negative owner id is sent like any other, as system tables
  // have them.
  return Send(
      call, ep::kNpcDropHistory, nullptr, {},
      api::Query()
          .Set("limit", staff::InRangeOr(limit, 1, kNpcDropMaxHistory, kNpcDropDefaultHistory))
          .SetIf(!whole_catalog, "owner_id", owner_id));
}

Result<json> NpcDropPreview(CallContext& call, const std::string& operation, const json& table,
                            const std::string& expected_revision) {
  // The sole check made before sending. Impossible rates come back in the plan as failed gates,
  // not as an error.
  if (!table.is_object()) return Fail("The drop table to verify is not an object.");
  return Send(call, ep::kNpcDropPreview,
              ordered_json{{"operation", operation},
                           {"expected_revision", expected_revision},
                           {"table", ordered_json(table)}});
}

Result<json> NpcDropRollbackPreview(CallContext& call, const std::string& expected_revision,
                                    const std::string& target_revision, int64_t owner_id,
                                    bool whole_catalog) {
  ordered_json body{{"expected_revision", expected_revision}, {"target_revision", target_revision}};
  // The absent key is what asks for the whole catalog, so owner_id is left out and not sent as 0
  // or null.
  if (!whole_catalog) body["owner_id"] = owner_id;
  return Send(call, ep::kNpcDropRollbackPreview, body);
}

// A false `confirm` is sent as given, not refused here.
Result<json> NpcDropPublish(CallContext& call, const std::string& plan_token, bool confirm) {
  return Send(call, ep::kNpcDropPublish,
              ordered_json{{"plan_token", plan_token}, {"confirm", confirm}});
}

void RegisterDropMethods(MethodRegistry& r) {
  // The names stand in the order of the function's parameters after the CallContext.
  r.Add("NpcDropList", &NpcDropList, {"search", "page", "per", "owner_type"}, Needs::kSession);
  r.Add("NpcDropGet", &NpcDropGet, {"owner_id", "owner_type"}, Needs::kSession);
  r.Add("NpcDropHistory", &NpcDropHistory, {"owner_id", "whole_catalog", "limit"}, Needs::kSession);
  r.Add("NpcDropPreview", &NpcDropPreview, {"operation", "table", "expected_revision"},
        Needs::kSession);
  r.Add("NpcDropRollbackPreview", &NpcDropRollbackPreview,
        {"expected_revision", "target_revision", "owner_id", "whole_catalog"}, Needs::kSession);
  r.Add("NpcDropPublish", &NpcDropPublish, {"plan_token", "confirm"}, Needs::kSession);
}

}  // namespace morvi
