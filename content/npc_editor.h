// The NPC record editor: NPC definitions with their live and draft forms,
// dry-run validation, drafts saved against the revision last read (the
// backend judges it and refuses a stale one with its own text), a reset to
// the live record, the staging queue, and the older save. The backend owns
// the schema, the TOML form and the digests; the launcher passes the
// definitions and texts through. The list and the record read need a
// session; the others send at once and the backend answers for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/error.h"
#include "app/core/record_codec.h"
#include "content/records.h"
#include "content/request.h"

namespace morvi {

// Only references to it appear below, so the full type is left to the source file.
class CallContext;

// One row of the list; the full record comes from CacheGetNpc with this id.
struct CacheNpcListEntry {
  int64_t id = 0;
  std::string name;
  std::string draft_status;
  std::string draft_revision;  // left out when empty
};

// One page of NPCs. `page` and `per` come from the reply and may differ from the arguments, which
// are normalised before sending.
struct CacheNpcList {
  int64_t total = 0;
  int64_t page = 0;
  int64_t per = 0;
  std::vector<CacheNpcListEntry> items;
};

// The structured definition. Every optional is a nullable field: sent and
// read as null when unset, never left out.
struct NpcIdentity {
  std::string name;
  std::optional<std::string> description;
  std::optional<int64_t> size;
  std::optional<int64_t> combat_level;
};
// The lists are not nullable: having no models is an empty list, not a null.
struct NpcModels {
  std::vector<int64_t> body;
  std::vector<int64_t> chat_head;
};
struct NpcTurnAnimations {
  std::optional<int64_t> half;
  std::optional<int64_t> clockwise;
  std::optional<int64_t> anticlockwise;
};
// `turns` is nullable as a whole, so there are two distinct states: no turns at all, and turns
// present with its three values null. An editor should keep whichever one it read.
struct NpcAnimations {
  std::optional<int64_t> standing;
  std::optional<int64_t> walking;
  std::optional<NpcTurnAnimations> turns;
};
// One replacement pair. Neither side is nullable, so 0 is an ordinary value here and not a sign of
// "unset".
struct NpcRecolor {
  int64_t from = 0;
  int64_t to = 0;
};
// The numbers are nullable and the flag is not: an unset scale is null, which differs from 0,
// while render_priority is always true or false.
struct NpcAppearance {
  std::vector<NpcRecolor> recolors;
  std::optional<int64_t> width_scale;
  std::optional<int64_t> height_scale;
  bool render_priority = false;
  std::optional<int64_t> light_modifier;
  std::optional<int64_t> shadow_modifier_raw;
  std::optional<int64_t> head_icon;
};
struct NpcBehavior {
  bool draw_map_dot = false;
  bool interactable = false;
  std::optional<int64_t> rotation;
};
// The children are positional. In {5, null, 7} the 7 is at index 2; dropping the null would move
// it to index 1 and change which entry it is.
struct NpcMorph {
  std::optional<int64_t> varbit;
  std::optional<int64_t> varp;
  std::vector<std::optional<int64_t>> children;  // a null is no NPC
};
// The structured form of an NPC, used in both directions: read inside records and sent by
// validation and draft saves. A null `morph` means the NPC has none, which differs from a morph
// with no children.
struct NpcDefinition {
  NpcIdentity identity;
  NpcModels models;
  NpcAnimations animations;
  // Slots are positional too: in {null, "Talk", null} the action is at index 1, so empty slots
  // must be kept when the list is edited.
  std::vector<std::optional<std::string>> actions;  // a null is an empty slot
  NpcAppearance appearance;
  NpcBehavior behavior;
  std::optional<NpcMorph> morph;
};

// One finding about a definition. `severity` and `code` are plain text that nothing here
// interprets, so a new value needs no change in this record.
struct NpcIssue {
  std::string path;
  std::string code;
  std::string severity;
  std::string message;
};

// Who saved a draft, when, and on which live record it rests. It holds the names of the changed
// fields but not their values; those are in the record around it.
struct NpcDraft {
  std::string schema;
  int64_t id = 0;
  std::string base_live_record_sha256;
  std::string revision;
  int64_t actor_id = 0;
  std::string actor_name;
  std::string saved_at;
  std::vector<std::string> changed_fields;
};

// The answer of the read, the draft saves, the reset and the older save. Each reply brings a fresh
// `revision`, so the caller should replace its whole record with the reply and not keep the old
// revision.
struct CacheNpcDetail {
  bool ok = false;
  int64_t id = 0;
  std::string revision;  // what the next draft write names
  // The digest of the live record; the draft writes are given `revision`, not this.
  std::string live_record_sha256;
  std::string status;
  NpcDefinition definition;
  NpcDefinition live_definition;
  // Free-form, while the two definitions above are typed: it can hold fields that NpcDefinition
  // does not know.
  staff::FreeForm effective_definition;
  // The older save measures this text for its `size`, not the canonical one below.
  std::string toml;
  std::string canonical_toml;
  staff::FreeForm fields;
  std::vector<std::string> changed_fields;
  std::vector<NpcIssue> issues;
  std::optional<NpcDraft> draft;
  staff::FreeForm runtime;
  std::string vcs_sha;  // left out when empty
};

// The result of a dry run. It has no `revision`, so it gives nothing to pass to a draft write:
// that value still comes from the last CacheNpcDetail. `ok` starts false, so an unfilled result
// does not read as valid.
struct CacheNpcValidation {
  bool ok = false;
  int64_t id = 0;
  NpcDefinition definition;
  NpcDefinition live_definition;
  std::string canonical_toml;
  std::string canonical_sha256;
  std::string live_record_sha256;
  std::string patched_record_sha256;
  int64_t encoded_size = 0;
  std::vector<std::string> changed_fields;
  std::vector<NpcIssue> issues;
};

// One queued NPC with its findings, but without definitions; these have to be read through
// CacheGetNpc.
struct CacheNpcQueueItem {
  int64_t id = 0;
  std::string name;
  std::string revision;
  std::string live_record_sha256;
  std::string status;
  std::vector<std::string> changed_fields;
  std::vector<NpcIssue> issues;
  std::optional<NpcDraft> draft;
};

// The whole queue in one reply: the request takes no page, and the record has a count in place of
// paging fields.
struct CacheNpcQueue {
  bool ok = false;
  std::string live_archive_sha256;
  int64_t count = 0;
  std::vector<CacheNpcQueueItem> items;
  staff::FreeForm runtime;
};

// Bound.
Result<CacheNpcList> CacheListNpcs(CallContext&, const std::string& search, int64_t page,
                                   int64_t per);
// Rejects an id that fails staff::CheckId without sending a request.
Result<CacheNpcDetail> CacheGetNpc(CallContext&, int64_t id);
// Returns the schema as raw JSON, always an object on success; an array or a null in the reply
// becomes an error.
Result<nlohmann::json> CacheGetNpcSchema(CallContext&);
Result<CacheNpcQueue> CacheGetNpcStaging(CallContext&);
// Validates without saving. The TOML variant below answers with the same record, so a caller can
// handle both forms in one place.
Result<CacheNpcValidation> CacheValidateNpc(CallContext&, int64_t id,
                                            const NpcDefinition& definition);
Result<CacheNpcValidation> CacheValidateNpcToml(CallContext&, int64_t id, const std::string& toml);
// Read the record first, pass its `revision` here, then use the one in the reply for the next
// write. The TOML save and the reset belong to the same chain, so the forms can be mixed as long
// as the newest revision is used.
Result<CacheNpcDetail> CacheSaveNpcDefinition(CallContext&, int64_t id,
                                              const NpcDefinition& definition,
                                              const std::string& revision);
Result<CacheNpcDetail> CacheSaveNpcToml(CallContext&, int64_t id, const std::string& toml,
                                        const std::string& revision);
Result<CacheNpcDetail> CacheResetNpc(CallContext&, int64_t id, const std::string& revision);
// The older save: the stored record's id, its TOML's length in bytes as
// `size`, its revision as `sha256` and its fields.
Result<CacheSaveResult> CacheSaveNpc(CallContext&, int64_t id, const std::string& toml);

// The parameter only picks the overload for the type. Without a KeyStyle the keys are used as
// spelled, so this record has snake_case keys.
constexpr auto RecordFields(const CacheNpcListEntry*) {
  using codec::Field;
  using R = CacheNpcListEntry;
  return codec::Fields("NPC list entry", Field("id", &R::id), Field("name", &R::name),
                       Field("draft_status", &R::draft_status),
                       Field("draft_revision", &R::draft_revision, codec::kOmitEmpty));
}
constexpr auto RecordFields(const CacheNpcList*) {
  using codec::Field;
  using R = CacheNpcList;
  return codec::Fields("NPC list", Field("total", &R::total), Field("page", &R::page),
                       Field("per", &R::per), Field("items", &R::items));
}
// With kCamelCase the names are spelled as the members are and converted for the wire:
// "combat_level" becomes "combatLevel", while a single word such as "name" stays the same. The
// nested definition records that have names of several words rely on this, so leaving the style
// out would change their keys.
constexpr auto RecordFields(const NpcIdentity*) {
  using codec::Field;
  using R = NpcIdentity;
  return codec::Fields("identity", codec::KeyStyle::kCamelCase, Field("name", &R::name),
                       Field("description", &R::description), Field("size", &R::size),
                       Field("combat_level", &R::combat_level));
}
constexpr auto RecordFields(const NpcModels*) {
  using codec::Field;
  using R = NpcModels;
  return codec::Fields("models", codec::KeyStyle::kCamelCase, Field("body", &R::body),
                       Field("chat_head", &R::chat_head));
}
constexpr auto RecordFields(const NpcTurnAnimations*) {
  using codec::Field;
  using R = NpcTurnAnimations;
  return codec::Fields("turns", codec::KeyStyle::kCamelCase, Field("half", &R::half),
                       Field("clockwise", &R::clockwise),
                       Field("anticlockwise", &R::anticlockwise));
}
constexpr auto RecordFields(const NpcAnimations*) {
  using codec::Field;
  using R = NpcAnimations;
  return codec::Fields("animations", codec::KeyStyle::kCamelCase, Field("standing", &R::standing),
                       Field("walking", &R::walking), Field("turns", &R::turns));
}
// Both keys are single words, so no key style is needed.
constexpr auto RecordFields(const NpcRecolor*) {
  using codec::Field;
  return codec::Fields("recolor", Field("from", &NpcRecolor::from), Field("to", &NpcRecolor::to));
}
// Every underscore is converted, so "shadow_modifier_raw" is sent as "shadowModifierRaw".
constexpr auto RecordFields(const NpcAppearance*) {
  using codec::Field;
  using R = NpcAppearance;
  return codec::Fields(
      "appearance", codec::KeyStyle::kCamelCase, Field("recolors", &R::recolors),
      Field("width_scale", &R::width_scale), Field("height_scale", &R::height_scale),
      Field("render_priority", &R::render_priority), Field("light_modifier", &R::light_modifier),
      Field("shadow_modifier_raw", &R::shadow_modifier_raw), Field("head_icon", &R::head_icon));
}
constexpr auto RecordFields(const NpcBehavior*) {
  using codec::Field;
  using R = NpcBehavior;
  return codec::Fields("behavior", codec::KeyStyle::kCamelCase,
                       Field("draw_map_dot", &R::draw_map_dot),
                       Field("interactable", &R::interactable), Field("rotation", &R::rotation));
}
constexpr auto RecordFields(const NpcMorph*) {
  using codec::Field;
  using R = NpcMorph;
  return codec::Fields("morph", codec::KeyStyle::kCamelCase, Field("varbit", &R::varbit),
                       Field("varp", &R::varp), Field("children", &R::children));
}
// The style is stated here and again in the nested records; each record names its own.
constexpr auto RecordFields(const NpcDefinition*) {
  using codec::Field;
  using R = NpcDefinition;
  return codec::Fields("NPC definition", codec::KeyStyle::kCamelCase,
                       Field("identity", &R::identity), Field("models", &R::models),
                       Field("animations", &R::animations), Field("actions", &R::actions),
                       Field("appearance", &R::appearance), Field("behavior", &R::behavior),
                       Field("morph", &R::morph));
}
constexpr auto RecordFields(const NpcIssue*) {
  using codec::Field;
  using R = NpcIssue;
  return codec::Fields("NPC issue", Field("path", &R::path), Field("code", &R::code),
                       Field("severity", &R::severity), Field("message", &R::message));
}
// The draft keeps snake_case keys although the records that contain it use camelCase ones, so
// "changed_fields" here and "changedFields" around it are both intended spellings.
constexpr auto RecordFields(const NpcDraft*) {
  using codec::Field;
  using R = NpcDraft;
  return codec::Fields("NPC draft", Field("schema", &R::schema), Field("id", &R::id),
                       Field("base_live_record_sha256", &R::base_live_record_sha256),
                       Field("revision", &R::revision), Field("actor_id", &R::actor_id),
                       Field("actor_name", &R::actor_name), Field("saved_at", &R::saved_at),
                       Field("changed_fields", &R::changed_fields));
}
// The camelCase keys are written out by hand because one key, "vcs_sha", keeps its underscore;
// kCamelCase would turn it into "vcsSha". That key is also the only one omitted when empty, while
// a missing draft is a null.
constexpr auto RecordFields(const CacheNpcDetail*) {
  using codec::Field;
  using R = CacheNpcDetail;
  return codec::Fields(
      "NPC record", Field("ok", &R::ok), Field("id", &R::id), Field("revision", &R::revision),
      Field("liveRecordSha256", &R::live_record_sha256), Field("status", &R::status),
      Field("definition", &R::definition), Field("liveDefinition", &R::live_definition),
      Field("effectiveDefinition", &R::effective_definition), Field("toml", &R::toml),
      Field("canonicalToml", &R::canonical_toml), Field("fields", &R::fields),
      Field("changedFields", &R::changed_fields), Field("issues", &R::issues),
      Field("draft", &R::draft), Field("runtime", &R::runtime),
      Field("vcs_sha", &R::vcs_sha, codec::kOmitEmpty));
}
// Keys are spelled out in full here as well, so a new field of several words must be given its
// camelCase name by hand.
constexpr auto RecordFields(const CacheNpcValidation*) {
  using codec::Field;
  using R = CacheNpcValidation;
  return codec::Fields(
      "NPC validation", Field("ok", &R::ok), Field("id", &R::id),
      Field("definition", &R::definition), Field("liveDefinition", &R::live_definition),
      Field("canonicalToml", &R::canonical_toml), Field("canonicalSha256", &R::canonical_sha256),
      Field("liveRecordSha256", &R::live_record_sha256),
      Field("patchedRecordSha256", &R::patched_record_sha256),
      Field("encodedSize", &R::encoded_size), Field("changedFields", &R::changed_fields),
      Field("issues", &R::issues));
}
// `draft` is nullable and not omitted, so its key is present even for an item without one.
constexpr auto RecordFields(const CacheNpcQueueItem*) {
  using codec::Field;
  using R = CacheNpcQueueItem;
  return codec::Fields("NPC queue item", Field("id", &R::id), Field("name", &R::name),
                       Field("revision", &R::revision),
                       Field("liveRecordSha256", &R::live_record_sha256),
                       Field("status", &R::status), Field("changedFields", &R::changed_fields),
                       Field("issues", &R::issues), Field("draft", &R::draft));
}
// `runtime` passes through as free-form JSON, so its content can change without a change to this
// list.
constexpr auto RecordFields(const CacheNpcQueue*) {
  using codec::Field;
  using R = CacheNpcQueue;
  return codec::Fields(
      "NPC staging", Field("ok", &R::ok), Field("liveArchiveSha256", &R::live_archive_sha256),
      Field("count", &R::count), Field("items", &R::items), Field("runtime", &R::runtime));
}

}  // namespace morvi
