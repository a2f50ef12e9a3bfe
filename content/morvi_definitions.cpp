/*
 * Turns each bound call on item and NPC definitions into one backend request and returns the
 * decoded record or the first failure. The calls that take a kind go through KindAndToken, so a
 * bad kind is reported even when there is no session. A revision read from a record travels back
 * with the next save or discard, and the plan token of a preview travels back with the
 * publication. No state is kept here between calls.
 */
#include "content/morvi_definitions.h"

#include "app/core/call_context.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "content/endpoints.h"

namespace morvi {
namespace {

using nlohmann::ordered_json;

// The kind, then the session: the token of the call, or the first failure.
Result<std::string> KindAndToken(const CallContext& call, const std::string& kind) {
  if (auto ok = CheckDefinitionKind(kind); !ok) return Fail(ok.error());
  return call.RequireToken();
}

}  // namespace

Result<std::string> CheckDefinitionKind(const std::string& kind) {
  // The match is exact, case included: "Item" and "npcs" both fall through to the error, which
  // quotes the text received.
  if (kind == "item" || kind == "npc") return kind;
  return Fail("Unknown definition kind \"" + kind + "\": it must be \"item\" or \"npc\".");
}

// The function has the same name as its record and hides it, so the record needs the `struct`
// keyword here and in the template argument below.
Result<struct MorviDefinitionList> MorviDefinitionList(CallContext& call, const std::string& kind,
                                                       const std::string& search, int64_t page,
                                                       int64_t per) {
  auto token = KindAndToken(call, kind);
  if (!token) return Fail(token.error());
  // The query carries the result of this step, not the caller's raw page and per.
  auto paging =
      staff::NormalizePaging(page, per, kMorviDefinitionMaxPer, kMorviDefinitionDefaultPer);
  return api::CallWithToken<struct MorviDefinitionList>(
      *token, endpoints::kDefinitions, nullptr, {{"kind", kind}},
      api::Query().Set("search", search).Set("page", paging.page).Set("per", paging.per));
}

Result<MorviDefinitionDetail> MorviDefinitionGet(CallContext& call, const std::string& kind,
                                                 int64_t id) {
  auto token = KindAndToken(call, kind);
  if (!token) return Fail(token.error());
  // The id is tested last, so a call with no session and a bad id reports the session.
  if (auto ok = staff::CheckId(id); !ok) return Fail(ok.error());
  return api::CallWithToken<MorviDefinitionDetail>(*token, endpoints::kDefinition, nullptr,
                                                   {{"kind", kind}, {"id", id}});
}

Result<MorviDefinitionDetail> MorviDefinitionSave(CallContext& call, const std::string& kind,
                                                  int64_t id, const nlohmann::json& fields,
                                                  const std::string& revision) {
  auto token = KindAndToken(call, kind);
  if (!token) return Fail(token.error());
  // The caller's fields go into the body unchanged, next to the revision they were edited from.
  ordered_json body{{endpoints::kDefinitionValuesKey, fields},
                    {endpoints::kDefinitionBaseRevisionKey, revision}};
  return api::CallWithToken<MorviDefinitionDetail>(*token, endpoints::kDefinitionSave, body,
                                                   {{"kind", kind}, {"id", id}});
}

Result<MorviDefinitionDetail> MorviDefinitionDiscard(CallContext& call, const std::string& kind,
                                                     int64_t id, const std::string& revision) {
  auto token = KindAndToken(call, kind);
  if (!token) return Fail(token.error());
  // A discard names its revision under a different key than a save does, so the two bodies cannot
  // share one builder as they stand.
  ordered_json body{{endpoints::kDefinitionRevisionKey, revision}};
  return api::CallWithToken<MorviDefinitionDetail>(*token, endpoints::kDefinitionDraft, body,
                                                   {{"kind", kind}, {"id", id}});
}

Result<struct MorviDefinitionStaging> MorviDefinitionStaging(CallContext& call,
                                                             const std::string& kind) {
  auto token = KindAndToken(call, kind);
  if (!token) return Fail(token.error());
  return api::CallWithToken<struct MorviDefinitionStaging>(*token, endpoints::kDefinitionStaging,
                                                           nullptr, {{"kind", kind}});
}

Result<struct MorviDefinitionPreview> MorviDefinitionPreview(CallContext& call,
                                                             const std::string& kind,
                                                             const std::vector<int64_t>& ids) {
  auto token = KindAndToken(call, kind);
  if (!token) return Fail(token.error());
  // Both ends are included: 1 and 100 ids pass, 0 and 101 fail, the latter with "A preview takes
  // from 1 to 100 definitions; 101 were chosen."
  if (ids.empty() || ids.size() > kMorviPreviewMaxIds)
    return Fail("A preview takes from 1 to " + std::to_string(kMorviPreviewMaxIds) +
                " definitions; " + std::to_string(ids.size()) + " were chosen.");
  // The kind travels in the body here, not as a path argument as in the other calls that take one.
  ordered_json body{{"kind", kind}, {"ids", ids}};
  return api::CallWithToken<struct MorviDefinitionPreview>(*token, endpoints::kDefinitionPreview,
                                                           body);
}

Result<MorviDefinitionPublication> MorviDefinitionPublish(CallContext& call,
                                                          const std::string& plan_token) {
  auto token = call.RequireToken();
  if (!token) return Fail(token.error());
  // A preview can come back with an empty plan token; passing that on ends here, before a request
  // is made.
  if (plan_token.empty()) return Fail("Preview the definitions before you publish them.");
  // The confirmation is a constant: calling this function is the confirmation, so any question to
  // the user has to come before it.
  ordered_json body{{endpoints::kDefinitionPlanTokenKey, plan_token}, {"confirm", true}};
  return api::CallWithToken<MorviDefinitionPublication>(*token, endpoints::kDefinitionPublish,
                                                        body);
}

}  // namespace morvi
