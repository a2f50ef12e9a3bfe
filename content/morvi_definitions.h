// The authoritative item and NPC definitions, kept in the game server's
// source files: lists, records with drafts pinned to a revision, the
// staging queue, a verified preview that issues a plan token and the
// publication of that plan. The launcher holds no definitions and judges no
// gate: it checks its arguments (the kind first, then the session, then the
// rest; nothing is sent when one fails) and returns the backend's record.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/core/error.h"
#include "app/core/record_codec.h"
#include "content/request.h"

namespace morvi {

// A forward declaration is enough because the functions below take the context by reference; their
// definitions include the full type.
class CallContext;

struct MorviDefinitionListEntry {
  int64_t id = 0;
  std::string name;
  std::string status;          // "clean", "staged", "stale" or "invalid"
  std::string draft_revision;  // left out when empty
};

// One page of the list. `page` and `per` are the backend's answer and can differ from what the
// caller passed, since the request normalises both first; a pager should go by these.
struct MorviDefinitionList {
  std::string schema;
  std::string scope;
  std::string kind;
  int64_t total = 0;
  int64_t page = 0;
  int64_t per = 0;
  std::vector<MorviDefinitionListEntry> items;
  std::string source_revision;
};

// Describes one file by path, digest and size. A definition record holds these in a list, a
// preview in two maps.
struct MorviDefinitionSourceFile {
  std::string path;
  std::string sha256;
  int64_t bytes = 0;
};

// A draft carries two revisions: its own, and that of the record it is based on. It appears only
// inside MorviDefinitionDetail.
struct MorviDefinitionDraft {
  std::string kind;
  int64_t id = 0;
  std::string revision;
  std::string base_record_revision;
  std::vector<std::string> changed_fields;
  int64_t actor_id = 0;
  std::string actor_name;
  std::string saved_at;
};

// The answer of the read, the save and the discard alike, so a caller can replace the record it
// holds with the reply and take the next revision from there.
struct MorviDefinitionDetail {
  std::string schema;
  std::string scope;
  std::string kind;
  int64_t id = 0;
  std::string status;
  std::string revision;  // what the next save or discard names
  // Identifies the live record, not the editable one: a save or discard is given `revision`
  // instead.
  std::string live_record_revision;
  std::string source_revision;
  // Both forms stay free-form JSON because the launcher has no field list for them, unlike
  // NpcDefinition in the NPC editor.
  staff::FreeForm definition;
  staff::FreeForm live_definition;
  std::vector<std::string> changed_fields;
  std::optional<MorviDefinitionDraft> draft;  // null without a draft
  std::vector<MorviDefinitionSourceFile> source_files;
  std::string publication_effect;
};

// One queued draft. It repeats each field of MorviDefinitionDraft in flat form and adds the name,
// the status and the live record's revision.
struct MorviDefinitionStagingItem {
  std::string kind;
  int64_t id = 0;
  std::string name;
  std::string revision;
  std::string base_record_revision;
  std::vector<std::string> changed_fields;
  int64_t actor_id = 0;
  std::string actor_name;
  std::string saved_at;
  std::string status;
  std::string live_record_revision;  // left out when empty
};

// The queue for one kind. The request sends no paging, so the record has a count but no page or
// per.
struct MorviDefinitionStaging {
  std::string schema;
  std::string scope;
  std::string kind;
  int64_t count = 0;
  std::vector<MorviDefinitionStagingItem> items;
  std::string source_revision;
};

// One definition's part of a preview: the names of the changed fields, and the free-form values on
// either side of the change.
struct MorviDefinitionChange {
  int64_t id = 0;
  std::string name;
  std::vector<std::string> changed_fields;
  staff::FreeForm before;
  staff::FreeForm after;
};

// One check reported by the backend. `passed` starts false, so a gate that was never filled in
// does not read as passed.
struct MorviDefinitionGate {
  std::string name;
  bool passed = false;
  std::string detail;
};

// Player count as the preview reports it. A `count` of 0 is a known empty server, while null is an
// unknown number; code that treats them alike loses that difference.
struct MorviOnlineGate {
  bool available = false;
  std::optional<int64_t> count;  // players online; null when unknown
  std::string error;             // left out when empty
};

// Links a choice of ids to a later publication: the ids go in, and the plan token that comes out
// is all that MorviDefinitionPublish takes.
struct MorviDefinitionPreview {
  std::string schema;
  std::string scope;
  std::string kind;
  std::vector<int64_t> ids;
  // Read from the reply, not worked out here from `gates` or `online_players`.
  bool safe_to_publish = false;
  std::string plan_token;  // left out when empty
  // Kept as text. The publish call does not receive it, so expiry is not judged on this side.
  std::string expires_at;  // left out when empty
  std::string source_revision;
  // Both maps iterate in key order, whatever the order in the reply, and each value also carries
  // its own path.
  std::map<std::string, MorviDefinitionSourceFile> source_files;
  std::map<std::string, MorviDefinitionSourceFile> candidate_files;
  std::vector<MorviDefinitionChange> changes;
  MorviOnlineGate online_players;
  std::vector<MorviDefinitionGate> gates;
  std::string publication_effect;
};

// The outcome of a publication. A null audit_receipt_id means no receipt id was given, which
// differs from an id of 0.
struct MorviDefinitionPublication {
  std::string schema;
  bool published = false;
  std::string scope;
  std::string kind;
  std::vector<int64_t> ids;
  std::string source_revision;
  std::optional<int64_t> audit_receipt_id;
  staff::FreeForm receipt;
};

// Page sizes of the definition list.
inline constexpr int64_t kMorviDefinitionMaxPer = 500;
// Lies within the maximum of 500 above; keep it so when changing either, as both go to the same
// normalising step.
inline constexpr int64_t kMorviDefinitionDefaultPer = 200;
// The most records one preview takes.
inline constexpr size_t kMorviPreviewMaxIds = 100;

// The pointer parameter is unnamed and only selects the overload by record type, so no object is
// needed. The first text labels the record, and each Field ties a JSON key to a member: renaming a
// member is local, renaming a key changes what is exchanged with the backend. The return type is
// deduced, so the body must be visible wherever the overload is used.
constexpr auto RecordFields(const MorviDefinitionListEntry*) {
  using codec::Field;
  using R = MorviDefinitionListEntry;
  return codec::Fields("definition list entry", Field("id", &R::id), Field("name", &R::name),
                       Field("status", &R::status),
                       Field("draftRevision", &R::draft_revision, codec::kOmitEmpty));
}
constexpr auto RecordFields(const MorviDefinitionList*) {
  using codec::Field;
  using R = MorviDefinitionList;
  return codec::Fields("definition list", Field("schema", &R::schema), Field("scope", &R::scope),
                       Field("kind", &R::kind), Field("total", &R::total), Field("page", &R::page),
                       Field("per", &R::per), Field("items", &R::items),
                       Field("sourceRevision", &R::source_revision));
}
constexpr auto RecordFields(const MorviDefinitionSourceFile*) {
  using codec::Field;
  using R = MorviDefinitionSourceFile;
  return codec::Fields("source file", Field("path", &R::path), Field("sha256", &R::sha256),
                       Field("bytes", &R::bytes));
}
constexpr auto RecordFields(const MorviDefinitionDraft*) {
  using codec::Field;
  using R = MorviDefinitionDraft;
  return codec::Fields("definition draft", Field("kind", &R::kind), Field("id", &R::id),
                       Field("revision", &R::revision),
                       Field("baseRecordRevision", &R::base_record_revision),
                       Field("changedFields", &R::changed_fields), Field("actorId", &R::actor_id),
                       Field("actorName", &R::actor_name), Field("savedAt", &R::saved_at));
}
// `draft` has no kOmitEmpty: a record without a draft keeps the key with a null value.
constexpr auto RecordFields(const MorviDefinitionDetail*) {
  using codec::Field;
  using R = MorviDefinitionDetail;
  return codec::Fields(
      "definition", Field("schema", &R::schema), Field("scope", &R::scope), Field("kind", &R::kind),
      Field("id", &R::id), Field("status", &R::status), Field("revision", &R::revision),
      Field("liveRecordRevision", &R::live_record_revision),
      Field("sourceRevision", &R::source_revision), Field("definition", &R::definition),
      Field("liveDefinition", &R::live_definition), Field("changedFields", &R::changed_fields),
      Field("draft", &R::draft), Field("sourceFiles", &R::source_files),
      Field("publicationEffect", &R::publication_effect));
}
// Only the live record's revision may be left out; the other keys stay even when their text is
// empty.
constexpr auto RecordFields(const MorviDefinitionStagingItem*) {
  using codec::Field;
  using R = MorviDefinitionStagingItem;
  return codec::Fields("staged definition", Field("kind", &R::kind), Field("id", &R::id),
                       Field("name", &R::name), Field("revision", &R::revision),
                       Field("baseRecordRevision", &R::base_record_revision),
                       Field("changedFields", &R::changed_fields), Field("actorId", &R::actor_id),
                       Field("actorName", &R::actor_name), Field("savedAt", &R::saved_at),
                       Field("status", &R::status),
                       Field("liveRecordRevision", &R::live_record_revision, codec::kOmitEmpty));
}
constexpr auto RecordFields(const MorviDefinitionStaging*) {
  using codec::Field;
  using R = MorviDefinitionStaging;
  return codec::Fields("definition staging", Field("schema", &R::schema), Field("scope", &R::scope),
                       Field("kind", &R::kind), Field("count", &R::count),
                       Field("items", &R::items), Field("sourceRevision", &R::source_revision));
}
constexpr auto RecordFields(const MorviDefinitionChange*) {
  using codec::Field;
  using R = MorviDefinitionChange;
  return codec::Fields("definition change", Field("id", &R::id), Field("name", &R::name),
                       Field("changedFields", &R::changed_fields), Field("before", &R::before),
                       Field("after", &R::after));
}
constexpr auto RecordFields(const MorviDefinitionGate*) {
  using codec::Field;
  using R = MorviDefinitionGate;
  return codec::Fields("definition gate", Field("name", &R::name), Field("passed", &R::passed),
                       Field("detail", &R::detail));
}
// The two ways to say "nothing" differ here: an unknown count is a null under its key, an empty
// error has no key.
constexpr auto RecordFields(const MorviOnlineGate*) {
  using codec::Field;
  using R = MorviOnlineGate;
  return codec::Fields("online players", Field("available", &R::available),
                       Field("count", &R::count), Field("error", &R::error, codec::kOmitEmpty));
}
// The plan token and its expiry are both omitted when empty, so a preview that issues no plan has
// neither key instead of two empty texts.
constexpr auto RecordFields(const MorviDefinitionPreview*) {
  using codec::Field;
  using R = MorviDefinitionPreview;
  return codec::Fields(
      "definition preview", Field("schema", &R::schema), Field("scope", &R::scope),
      Field("kind", &R::kind), Field("ids", &R::ids), Field("safeToPublish", &R::safe_to_publish),
      Field("planToken", &R::plan_token, codec::kOmitEmpty),
      Field("expiresAt", &R::expires_at, codec::kOmitEmpty),
      Field("sourceRevision", &R::source_revision), Field("sourceFiles", &R::source_files),
      Field("candidateFiles", &R::candidate_files), Field("changes", &R::changes),
      Field("onlinePlayers", &R::online_players), Field("gates", &R::gates),
      Field("publicationEffect", &R::publication_effect));
}
constexpr auto RecordFields(const MorviDefinitionPublication*) {
  using codec::Field;
  using R = MorviDefinitionPublication;
  return codec::Fields(
      "definition publication", Field("schema", &R::schema), Field("published", &R::published),
      Field("scope", &R::scope), Field("kind", &R::kind), Field("ids", &R::ids),
      Field("sourceRevision", &R::source_revision), Field("auditReceiptId", &R::audit_receipt_id),
      Field("receipt", &R::receipt));
}

// The kind unchanged when it is exactly "item" or "npc", else the
// unknown-kind error.
Result<std::string> CheckDefinitionKind(const std::string& kind);

// Bound. Three of them share the name of the record they answer with: past
// their declaration, name the record as `struct MorviDefinitionList`.
Result<MorviDefinitionList> MorviDefinitionList(CallContext&, const std::string& kind,
                                                const std::string& search, int64_t page,
                                                int64_t per);
// Fails without a request when the id does not pass staff::CheckId.
Result<MorviDefinitionDetail> MorviDefinitionGet(CallContext&, const std::string& kind, int64_t id);
// `revision` is the `revision` of the record last read. The reply is a record again, so a second
// save takes its revision from the first save's reply, not from the original read.
Result<MorviDefinitionDetail> MorviDefinitionSave(CallContext&, const std::string& kind, int64_t id,
                                                  const nlohmann::json& fields,
                                                  const std::string& revision);
// Takes the revision by the same rule as a save and likewise answers with the record.
Result<MorviDefinitionDetail> MorviDefinitionDiscard(CallContext&, const std::string& kind,
                                                     int64_t id, const std::string& revision);
// The plain record name still works in this return type because the function is not yet declared
// at that point; after this line it means the function.
Result<MorviDefinitionStaging> MorviDefinitionStaging(CallContext&, const std::string& kind);
// The limit counts the ids as given, so a repeated id counts twice.
Result<MorviDefinitionPreview> MorviDefinitionPreview(CallContext&, const std::string& kind,
                                                      const std::vector<int64_t>& ids);
// Comes after a preview: it takes neither kind nor ids, because the plan token stands for them.
Result<MorviDefinitionPublication> MorviDefinitionPublish(CallContext&,
                                                          const std::string& plan_token);

}  // namespace morvi
