/*
 * Sends the NPC editor's requests and decodes the replies, with each function making at most one
 * call. The token is passed on as the call holds it, without RequireToken, so these functions do
 * not stop for a missing session themselves. Definitions and TOML texts have separate endpoints
 * but share their answer types. The revision in a returned record goes back as the expected
 * revision of the next draft write.
 */
#include "content/npc_editor.h"

#include "app/core/call_context.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "content/definitions.h"
#include "content/endpoints.h"

namespace morvi {
namespace {

using nlohmann::ordered_json;
namespace ep = endpoints;

// The path argument shared by the requests that address a single NPC.
api::PathArgs IdArg(int64_t id) { return {{"id", id}}; }

}  // namespace

Result<CacheNpcList> CacheListNpcs(CallContext& call, const std::string& search, int64_t page,
                                   int64_t per) {
  auto paging = staff::NormalizePaging(page, per, kDefinitionMaxPer, kDefinitionDefaultPer);
  // An empty search leaves the key out of the query altogether.
  return api::CallWithToken<CacheNpcList>(
      call.token(), ep::kCacheNpcs, nullptr, {},
      api::Query().SetIfNotEmpty("search", search).Set("page", paging.page).Set("per", paging.per));
}

Result<CacheNpcDetail> CacheGetNpc(CallContext& call, int64_t id) {
  // A rejected id ends the call before anything is sent.
  if (auto ok = staff::CheckId(id); !ok) return Fail(ok.error());
  return api::CallWithToken<CacheNpcDetail>(call.token(), ep::kCacheNpc, nullptr, IdArg(id));
}

Result<nlohmann::json> CacheGetNpcSchema(CallContext& call) {
  auto schema = api::CallWithToken<nlohmann::json>(call.token(), ep::kCacheNpcSchema);
  // Has to come before the object test: on a failure there is no value for `schema->` to reach.
  if (!schema) return schema;
  // The schema is the whole answer: anything but an object is unreadable,
  // not an empty schema.
  if (!schema->is_object())
    return Fail(api::UnreadableReply(api::RequestName(ep::kCacheNpcSchema), "not an object"));
  return schema;
}

Result<CacheNpcQueue> CacheGetNpcStaging(CallContext& call) {
  return api::CallWithToken<CacheNpcQueue>(call.token(), ep::kCacheNpcStaging);
}

Result<CacheNpcValidation> CacheValidateNpc(CallContext& call, int64_t id,
                                            const NpcDefinition& definition) {
  // The definition becomes JSON through its RecordFields, with unset optionals written as null.
  ordered_json body{{ep::kNpcDefinitionKey, definition}};
  return api::CallWithToken<CacheNpcValidation>(call.token(), ep::kCacheNpcValidate, body,
                                                IdArg(id));
}

Result<CacheNpcValidation> CacheValidateNpcToml(CallContext& call, int64_t id,
                                                const std::string& toml) {
  // The text is not parsed here, so TOML syntax errors are the backend's to report.
  ordered_json body{{"toml", toml}};
  return api::CallWithToken<CacheNpcValidation>(call.token(), ep::kCacheNpcValidateToml, body,
                                                IdArg(id));
}

Result<CacheNpcDetail> CacheSaveNpcDefinition(CallContext& call, int64_t id,
                                              const NpcDefinition& definition,
                                              const std::string& revision) {
  ordered_json body{{ep::kNpcDefinitionKey, definition}, {ep::kNpcExpectedRevisionKey, revision}};
  return api::CallWithToken<CacheNpcDetail>(call.token(), ep::kCacheNpcDraft, body, IdArg(id));
}

Result<CacheNpcDetail> CacheSaveNpcToml(CallContext& call, int64_t id, const std::string& toml,
                                        const std::string& revision) {
  ordered_json body{{"toml", toml}, {ep::kNpcExpectedRevisionKey, revision}};
  return api::CallWithToken<CacheNpcDetail>(call.token(), ep::kCacheNpcDraftToml, body, IdArg(id));
}

Result<CacheNpcDetail> CacheResetNpc(CallContext& call, int64_t id, const std::string& revision) {
  // A reset sends no content, only the revision it expects to replace.
  ordered_json body{{ep::kNpcExpectedRevisionKey, revision}};
  return api::CallWithToken<CacheNpcDetail>(call.token(), ep::kCacheNpcDraftReset, body, IdArg(id));
}

Result<CacheSaveResult> CacheSaveNpc(CallContext& call, int64_t id, const std::string& toml) {
  // The body is the TOML alone; unlike the draft writes, it names no expected revision.
  ordered_json body{{"toml", toml}};
  auto detail =
      api::CallWithToken<CacheNpcDetail>(call.token(), ep::kCacheNpcSave, body, IdArg(id));
  if (!detail) return Fail(detail.error());
  // The values come from the stored record in the reply, not from the arguments. `size` counts
  // bytes, not characters: a lone "é" in UTF-8 counts as 2.
  return CacheSaveResult{.id = detail->id,
                         .size = static_cast<int64_t>(detail->toml.size()),
                         .sha256 = detail->revision,
                         .fields = detail->fields.value};
}

}  // namespace morvi
