/*
 * Converts the cache records that carry a free-form object between JSON and their structs. Writing
 * fills an ordered_json, so keys come out in the order in which the code adds them. Reading goes
 * field by field through api::ReadField, while the free-form members pass through FreeMember and
 * end up as objects whatever the reply held. nlohmann::json finds these functions by
 * argument-dependent lookup, so they must stay in the namespace of the records.
 */
#include "content/records.h"

#include "backend/api_client.h"
#include "content/request.h"

namespace morvi {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A free-form member of a reply: the object it holds, else {}.
json FreeMember(const json& j, const char* key) {
  // A reply that is itself an array or a scalar has no members, so it gives {} as well.
  if (!j.is_object()) return json::object();
  auto it = j.find(key);
  return it == j.end() ? json::object() : staff::FreeObject(*it);
}

// An empty value adds no key at all, so the interface sees the key as absent and not as "".
void PutUnlessEmpty(ordered_json& j, const char* key, const std::string& value) {
  if (!value.empty()) j[key] = value;
}

}  // namespace

void to_json(ordered_json& j, const CacheItemDetail& v) {
  // The braced list becomes an object only because each element is a pair that starts with a
  // string; an element of another shape would turn the whole list into an array.
  j = ordered_json{{"id", v.id}, {"toml", v.toml}, {"fields", v.fields}};
}
void from_json(const json& j, CacheItemDetail& v) {
  api::ReadField(j, "id", v.id);
  api::ReadField(j, "toml", v.toml);
  v.fields = FreeMember(j, "fields");
}

void to_json(ordered_json& j, const CacheSaveResult& v) {
  j = ordered_json{{"id", v.id}, {"size", v.size}, {"sha256", v.sha256}, {"fields", v.fields}};
}
void from_json(const json& j, CacheSaveResult& v) {
  api::ReadField(j, "id", v.id);
  api::ReadField(j, "size", v.size);
  api::ReadField(j, "sha256", v.sha256);
  v.fields = FreeMember(j, "fields");
}

void to_json(ordered_json& j, const CacheDeployResult& v) {
  j = ordered_json::object();
  j["ok"] = v.ok;
  j["destructive"] = v.destructive;
  j["published"] = v.published;
  j["refused"] = v.refused;
  j["safe_to_publish"] = v.safe_to_publish;
  // The key is written either way, as a number or as null; wrapping both branches gives the
  // conditional one type.
  j["pending_edits"] = v.pending_edits ? ordered_json(*v.pending_edits) : ordered_json(nullptr);
  j["changed_ids"] = v.changed_ids;
  j["gates"] = v.gates;
  j["live_archive_sha256"] = v.live_archive_sha256;
  j["planned_archive_sha256"] = v.planned_archive_sha256;
  j["live_archive_size"] = v.live_archive_size;
  j["planned_archive_size"] = v.planned_archive_size;
  j["live_manifest_sha256"] = v.live_manifest_sha256;
  j["planned_manifest_sha256"] = v.planned_manifest_sha256;
  j["manifest"] = v.manifest;
  j["plan_token"] = v.plan_token;
  j["runtime"] = v.runtime;
  PutUnlessEmpty(j, "publish_blocker", v.publish_blocker);
  j["exit_code"] = v.exit_code;
  j["elapsed_ms"] = v.elapsed_ms;
  PutUnlessEmpty(j, "diagnostic", v.diagnostic);
  PutUnlessEmpty(j, "error", v.error);
}
void from_json(const json& j, CacheDeployResult& v) {
  api::ReadField(j, "ok", v.ok);
  api::ReadField(j, "destructive", v.destructive);
  api::ReadField(j, "published", v.published);
  api::ReadField(j, "refused", v.refused);
  api::ReadField(j, "safe_to_publish", v.safe_to_publish);
  // The count is stored only when the key is there and not null, so that a reported 0 stays
  // distinct from no count, which leaves the optional as it was.
  int64_t pending = 0;
  if (j.is_object() && j.contains("pending_edits") && !j["pending_edits"].is_null()) {
    api::ReadField(j, "pending_edits", pending);
    v.pending_edits = pending;
  }
  api::ReadField(j, "changed_ids", v.changed_ids);
  api::ReadField(j, "gates", v.gates);
  api::ReadField(j, "live_archive_sha256", v.live_archive_sha256);
  api::ReadField(j, "planned_archive_sha256", v.planned_archive_sha256);
  api::ReadField(j, "live_archive_size", v.live_archive_size);
  api::ReadField(j, "planned_archive_size", v.planned_archive_size);
  api::ReadField(j, "live_manifest_sha256", v.live_manifest_sha256);
  api::ReadField(j, "planned_manifest_sha256", v.planned_manifest_sha256);
  v.manifest = FreeMember(j, "manifest");
  api::ReadField(j, "plan_token", v.plan_token);
  v.runtime = FreeMember(j, "runtime");
  api::ReadField(j, "publish_blocker", v.publish_blocker);
  api::ReadField(j, "exit_code", v.exit_code);
  api::ReadField(j, "elapsed_ms", v.elapsed_ms);
  api::ReadField(j, "diagnostic", v.diagnostic);
  api::ReadField(j, "error", v.error);
}

}  // namespace morvi
