/*
 * Keeps cache records, their commit log, NPC drafts and item and NPC definitions in memory and
 * answers the content endpoints from them. Install puts a session check before each method; one
 * mutex guards the state, and methods ending in Locked expect it held. A record has a working and
 * a live text, each with a revision number: saving changes the working side, publishing copies it
 * to the live side. Definitions take their own path from draft through preview to publish. Plan
 * tokens tie a publication to the revisions its preview saw. Tokens and times come from counters,
 * not from the clock.
 */
#include "testing/fake_content_desk.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <sstream>

#include "backend/endpoints.h"
#include "content/endpoints.h"
#include "testing/desk_text.h"
#include "testing/fake_query.h"

namespace morvi::testing {
namespace {

using nlohmann::json;
namespace ep = morvi::endpoints;

// A page size or log limit above its maximum is refused with 400, not cut down to fit.
constexpr int64_t kMaxPer = 500;
constexpr int64_t kDefaultPer = 200;
constexpr int64_t kMaxLogLimit = 50;
constexpr int64_t kDefaultLogLimit = 30;
constexpr size_t kFilesShown = 20;

// Plural, as they appear in paths. Deploy types are the singular form; KindOfType maps one to the
// other.
const char* const kKinds[] = {"items", "npcs", "locs", "seqs", "sprites", "interfaces"};

Reply Refuse(int status, const std::string& error) { return JsonReply({{"error", error}}, status); }

// Carriage returns count as blanks, so text with Windows line ends parses the same. A text of
// blanks alone gives "".
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// A list of integers "[ 1, 2, 3 ]"; nothing when it is not one.
std::optional<json> ParseIntList(const std::string& text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  json out = json::array();
  // For "[ 1, 2, 3 ]" the brackets are cut off, and the pieces " 1", " 2" and " 3 " are trimmed
  // before they are read as numbers.
  std::stringstream items(text.substr(1, text.size() - 2));
  std::string item;
  while (std::getline(items, item, ',')) {
    item = Trim(item);
    if (item.empty()) continue;  // "[ ]" and a trailing comma
    // Bounded by 2^53 either way, the range in which a double still holds every whole number
    // exactly.
    auto n = ParseInt(item, -(int64_t{1} << 53), int64_t{1} << 53);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

// The fields of a definition, as the service parses it: `key = value`
// lines (a quoted text, an integer, true or false, a list of integers that
// may run over several lines) under optional [section] headers; comments
// and blank lines skipped. The error names the first line that is none of
// these.
json ParseToml(const std::string& text, std::string& error) {
  json fields = json::object();
  // Where the next key goes: the top level until the first [section] header, then that section's
  // object.
  json* table = &fields;
  std::stringstream in(text);
  std::string raw;
  int line = 0;
  while (std::getline(in, raw)) {
    ++line;
    std::string l = Trim(raw);
    if (l.empty() || l[0] == '#') continue;
    if (l.front() == '[' && l.back() == ']' && l.size() > 2) {
      // A repeated header goes on filling the same section. The pointer stays good while more keys
      // are added, because the JSON object is a std::map, whose nodes do not move.
      table = &fields[Trim(l.substr(1, l.size() - 2))];
      // A new section starts as null, and a plain value of the same name may already be there;
      // either becomes an empty object.
      if (!table->is_object()) *table = json::object();
      continue;
    }
    // Only the first "=" separates, so a quoted value may contain more of them.
    auto eq = l.find('=');
    std::string key = eq == std::string::npos ? "" : Trim(l.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : Trim(l.substr(eq + 1));
    // A list that is still open takes in the following lines until one has the closing bracket. If
    // none has, the text is read to its end and refused below as an invalid value.
    while (!value.empty() && value.front() == '[' && value.find(']') == std::string::npos &&
           std::getline(in, raw)) {
      ++line;
      value += " " + Trim(raw);
    }
    // A key is made of letters, digits, "_" and "-". Dotted or quoted keys such as a.b are
    // refused.
    bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](unsigned char c) {
      return std::isalnum(c) || c == '_' || c == '-';
    });
    if (!bare || value.empty()) {
      error = "invalid TOML on line " + std::to_string(line);
      return nullptr;
    }
    // The quoted form is tested first, so "true" or "5" in quotes stays text and does not become a
    // boolean or a number.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      (*table)[key] = value.substr(1, value.size() - 2);
    } else if (value == "true" || value == "false") {
      (*table)[key] = value == "true";
    } else if (auto n = ParseInt(value, -(int64_t{1} << 53), int64_t{1} << 53)) {
      (*table)[key] = *n;
    } else if (auto list = ParseIntList(value)) {
      (*table)[key] = *list;
    } else {
      error = "invalid TOML value on line " + std::to_string(line);
      return nullptr;
    }
  }
  // A text with nothing but comments ends here. A lone [section] header passes, because its empty
  // object is already a field.
  if (fields.empty()) error = "the definition has no fields";
  return error.empty() ? fields : json(nullptr);
}

// A missing name, or one that is not text, gives "".
std::string NameOf(const json& fields) {
  auto it = fields.find("name");
  return it != fields.end() && it->is_string() ? it->get<std::string>() : "";
}

// tolower is undefined for negative values, hence the unsigned char. Works byte by byte, so only
// single-byte letters change.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The name by which the commit log knows a record, such as "items/5.toml". Log filters on it and
// Revert finds the change to undo by it, so both depend on this exact form.
std::string FileOf(const std::string& kind, int64_t id) {
  return kind + "/" + std::to_string(id) + ".toml";
}

// The kind a deploy type publishes, or "".
std::string KindOfType(const std::string& type) {
  // "item" plus "s" is "items", a known kind. The plural itself does not pass, since "itemss"
  // matches nothing.
  for (const char* kind : kKinds)
    if (type + "s" == kind) return kind;
  return "";
}

// The gates a plan of this type reports. FailGate takes one of these names;
// "manifest_matches_live" is in both lists and so stops any type.
std::vector<std::string> GatesOf(const std::string& type) {
  if (type == "interface")
    return {"base_round_trip",     "current_text_only",    "known_bootstrap",
            "candidate_text_only", "candidate_round_trip", "manifest_matches_live"};
  return {"rebuild_faithful", "archive_decodes", "semantic_ok", "manifest_matches_live"};
}

// The kind of a record path: its segment after the cache prefix.
std::string KindOfPath(const std::string& path) {
  // "/api/launcher/cache/items/5" gives "items". One handler serves several kinds, so the path is
  // what tells them apart.
  constexpr std::string_view kPrefix = "/api/launcher/cache/";
  if (!path.starts_with(kPrefix)) return "";
  std::string rest = path.substr(kPrefix.size());
  return rest.substr(0, rest.find('/'));
}

// The ids of a deploy body, or nothing when "ids" is not a list of
// integers.
std::optional<std::vector<int64_t>> IdsOf(const json& body) {
  // An empty list is a valid result. Preview reads it as the whole kind, while the publications
  // and the definition preview refuse it.
  auto it = body.find("ids");
  if (it == body.end() || !it->is_array()) return std::nullopt;
  std::vector<int64_t> ids;
  for (const auto& v : *it) {
    if (!v.is_number_integer()) return std::nullopt;
    ids.push_back(v.get<int64_t>());
  }
  return ids;
}

constexpr size_t kPreviewMaxIds = 100;
constexpr const char* kDefinitionSchema = "morvi.definition.v1";
constexpr const char* kDefinitionScope = "authoritative";

// Definitions go by the singular "item" and "npc", unlike the plural kinds of the cache records.
bool IsDefinitionKind(const std::string& kind) { return kind == "item" || kind == "npc"; }

std::string DefinitionFile(const std::string& kind) { return "data/cfg/" + kind + "s.cfg"; }

// Derived from the content alone. JSON objects keep their keys sorted, so equal values give an
// equal revision, and a record changed back to earlier values gets its earlier revision again.
std::string RecordRevision(const json& values) {
  return "rec-" + Sha256Hex(values.dump()).substr(0, 16);
}

// How the service names a value's type in its refusals.
std::string TypeOf(const json& v) {
  // Whole numbers are tested before numbers in general, because is_number() is true for both.
  if (v.is_number_integer()) return "a whole number";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "text";
  if (v.is_boolean()) return "true or false";
  if (v.is_array()) return "a list";
  if (v.is_object()) return "an object";
  return "null";
}

// Lists the keys of values that are new or differ from live. A key that only live has is not
// reported, so callers pass a complete set.
std::vector<std::string> ChangedFields(const json& live, const json& values) {
  std::vector<std::string> changed;
  for (const auto& [key, value] : values.items())
    if (!live.contains(key) || live[key] != value) changed.push_back(key);
  return changed;
}

// Keys that values lacks are left out, not set to null.
json Pick(const json& values, const std::vector<std::string>& keys) {
  json out = json::object();
  for (const auto& key : keys)
    if (values.contains(key)) out[key] = values[key];
  return out;
}

}  // namespace

FakeContentDesk::FakeContentDesk(Authorize authorize) : authorize_(std::move(authorize)) {}

// The backend is used only while the routes are registered. The handlers keep a pointer to this
// desk, which therefore has to outlive the last request.
void FakeContentDesk::Install(FakeBackend& backend) {
  Install(
      [&backend](const std::string& method, const std::string& path, FakeBackend::Handler handler) {
        backend.On(method, path, std::move(handler));
      });
}

void FakeContentDesk::Install(const Route& route) {
  // Reads need a session; the writes also a JSON object.
  auto reading = [this](Reply (FakeContentDesk::*method)(const RecordedRequest&)) {
    return [this, method](const RecordedRequest& r) {
      if (!authorize_(r)) return Refuse(401, "unauthorized");
      return (this->*method)(r);
    };
  };
  auto writing = [this](auto method) {
    return [this, method](const RecordedRequest& r) {
      auto who = authorize_(r);
      if (!who) return Refuse(401, "unauthorized");
      // A body that is not JSON parses to a discarded value, which is no object either, so the
      // methods behind this check can index the body freely.
      if (!r.Json().is_object()) return Refuse(400, "the body must be a JSON object");
      // std::invoke accepts both a member function pointer and the lambda that npc_form returns,
      // which takes the desk as its first argument.
      return std::invoke(method, this, r, *who);
    };
  };
  // The NPC validation and draft routes come in two forms, each reading
  // its own key: the structured definition, or the TOML text.
  auto npc_form = [](Reply (FakeContentDesk::*method)(const RecordedRequest&, const std::string&,
                                                      std::string_view),
                     std::string_view key) {
    // The key is held as a view, so its text has to outlive the handler. The callers below pass
    // constants.
    return [method, key](FakeContentDesk* desk, const RecordedRequest& r, const std::string& who) {
      return (desk->*method)(r, who, key);
    };
  };
  // FakeBackend searches from the newest route back, so where two paths can match the same
  // request, the one registered later here answers it.
  route("GET", ep::kCacheKindList.path, reading(&FakeContentDesk::List));
  for (const auto* e : {&ep::kCacheItem, &ep::kCacheLoc, &ep::kCacheSeq})
    route("GET", e->path, reading(&FakeContentDesk::Show));
  for (const auto* e : {&ep::kCacheItemSave, &ep::kCacheLocSave, &ep::kCacheSeqSave})
    route("PUT", e->path, writing(&FakeContentDesk::Save));
  route("GET", ep::kCacheVcsLog.path, reading(&FakeContentDesk::Log));
  route("POST", ep::kCacheDeployPreview.path, writing(&FakeContentDesk::Preview));
  route("POST", ep::kCacheDeployPublish.path, writing(&FakeContentDesk::Publish));
  route("POST", ep::kCacheVcsRevert.path, writing(&FakeContentDesk::Revert));
  route("GET", ep::kCacheNpcs.path, reading(&FakeContentDesk::NpcList));
  route("GET", ep::kCacheNpc.path, reading(&FakeContentDesk::NpcShow));
  route("GET", ep::kCacheNpcSchema.path, reading(&FakeContentDesk::NpcSchema));
  route("GET", ep::kCacheNpcStaging.path, reading(&FakeContentDesk::NpcStaging));
  route("POST", ep::kCacheNpcValidate.path,
        writing(npc_form(&FakeContentDesk::NpcValidate, ep::kNpcDefinitionKey)));
  route("POST", ep::kCacheNpcValidateToml.path,
        writing(npc_form(&FakeContentDesk::NpcValidate, "toml")));
  route("PUT", ep::kCacheNpcDraft.path,
        writing(npc_form(&FakeContentDesk::NpcSaveDraft, ep::kNpcDefinitionKey)));
  route("PUT", ep::kCacheNpcDraftToml.path,
        writing(npc_form(&FakeContentDesk::NpcSaveDraft, "toml")));
  route("DELETE", ep::kCacheNpcDraftReset.path, writing(&FakeContentDesk::NpcReset));
  route("PUT", ep::kCacheNpcSave.path, writing(&FakeContentDesk::NpcSave));
  route("GET", ep::kDefinitions.path, reading(&FakeContentDesk::DefinitionList));
  route("GET", ep::kDefinition.path, reading(&FakeContentDesk::DefinitionShow));
  route("PUT", ep::kDefinitionSave.path, writing(&FakeContentDesk::DefinitionSave));
  route("DELETE", ep::kDefinitionDraft.path, writing(&FakeContentDesk::DefinitionDiscard));
  route("GET", ep::kDefinitionStaging.path, reading(&FakeContentDesk::DefinitionStaging));
  route("POST", ep::kDefinitionPreview.path, writing(&FakeContentDesk::DefinitionPreview));
  route("POST", ep::kDefinitionPublish.path, writing(&FakeContentDesk::DefinitionPublish));
}

// Adds count records with consecutive ids as already live, and logs them as a single commit.
// Seed("items", 10, 3, "Sword") makes the ids 10 to 12, named "Sword 10" to "Sword 12". The commit
// records no earlier texts and cannot be reverted.
void FakeContentDesk::Seed(const std::string& kind, int64_t first_id, int count,
                           const std::string& name) {
  std::lock_guard lock(mu_);
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    int64_t id = first_id + i;
    Record rec;
    rec.toml =
        "name = \"" + name + " " + std::to_string(id) + "\"\nid = " + std::to_string(id) + "\n";
    std::string error;
    rec.fields = ParseToml(rec.toml, error);
    rec.name = NameOf(rec.fields);
    rec.lower = Lower(rec.name);
    // Working and live text start out equal, so a fresh record has nothing to publish.
    rec.live_toml = rec.toml;
    kinds_[kind][id] = std::move(rec);
    files.push_back(FileOf(kind, id));
  }
  CommitLocked("importer@morvi.gg", "Import " + std::to_string(count) + " " + kind,
               std::move(files), false, {});
}

// Stores the text as given. One that does not parse is kept all the same, with null fields and an
// empty name.
void FakeContentDesk::SeedToml(const std::string& kind, int64_t id, const std::string& toml) {
  std::lock_guard lock(mu_);
  Record rec;
  rec.toml = toml;
  std::string error;
  rec.fields = ParseToml(rec.toml, error);
  rec.name = NameOf(rec.fields);
  rec.lower = Lower(rec.name);
  rec.live_toml = rec.toml;
  kinds_[kind][id] = std::move(rec);
  CommitLocked("importer@morvi.gg", "Import " + kind + " " + std::to_string(id), {FileOf(kind, id)},
               false, {});
}

// Makes the gate fail in later plans. With "semantic_ok" failing, every type but "interface" is
// stopped, since that one has no such gate. A name that is in no list has no effect.
void FakeContentDesk::FailGate(const std::string& gate) {
  std::lock_guard lock(mu_);
  failing_gates_.insert(gate);
}

// The delay is put on the finished reply, so the publication has already happened while the client
// waits, even if it gives up. Requests refused with an error status are not delayed.
void FakeContentDesk::DelayPublishReplies(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  publish_delay_ = delay;
}

// The working text, which may be ahead of what is live. Nothing for an unknown record.
std::optional<std::string> FakeContentDesk::Toml(const std::string& kind, int64_t id) const {
  std::lock_guard lock(mu_);
  auto k = kinds_.find(kind);
  if (k == kinds_.end()) return std::nullopt;
  auto it = k->second.find(id);
  if (it == k->second.end()) return std::nullopt;
  return it->second.toml;
}

int64_t FakeContentDesk::Revision(const std::string& kind, int64_t id) const {
  std::lock_guard lock(mu_);
  auto k = kinds_.find(kind);
  if (k == kinds_.end() || !k->second.contains(id)) return 0;
  return k->second.at(id).revision;
}

// Compares revision numbers, not texts: a record saved again with the same text is not live until
// it is published.
bool FakeContentDesk::IsLive(const std::string& kind, int64_t id) const {
  std::lock_guard lock(mu_);
  auto k = kinds_.find(kind);
  if (k == kinds_.end() || !k->second.contains(id)) return false;
  const Record& rec = k->second.at(id);
  return rec.revision == rec.live_revision;
}

size_t FakeContentDesk::CommitCount() const {
  std::lock_guard lock(mu_);
  return commits_.size();
}

// Null for an unknown kind or id, and it adds neither. The pointer is into kinds_, so it may be
// used only while the lock is held.
FakeContentDesk::Record* FakeContentDesk::FindLocked(const std::string& kind, int64_t id) {
  auto k = kinds_.find(kind);
  if (k == kinds_.end()) return nullptr;
  auto it = k->second.find(id);
  return it == k->second.end() ? nullptr : &it->second;
}

// Appends to the log, oldest first. The changes carry the text before the edit, which is what
// Revert puts back; commits that cannot be reverted pass none.
void FakeContentDesk::CommitLocked(const std::string& author, const std::string& subject,
                                   std::vector<std::string> files, bool revertable,
                                   std::vector<Change> changes) {
  Commit c;
  // The number of earlier commits goes into the hash, so two commits with the same subject still
  // differ. It is cut to 40 digits, the length of a Git commit id.
  c.sha = Sha256Hex(std::to_string(commits_.size()) + subject).substr(0, 40);
  c.author = author;
  // Commits are a minute apart on a made-up clock: the first is at 00:00:00 and the fourth at
  // 00:03:00, whenever the test runs.
  std::time_t t = 1798761600 + static_cast<std::time_t>(commits_.size()) * 60;  // 2027-01-01
  std::tm tm{};
  char when[32] = "";
  if (gmtime_r(&t, &tm) != nullptr &&
      std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm) > 0)
    c.when = when;
  c.subject = subject;
  c.files = std::move(files);
  c.revertable = revertable;
  c.changes = std::move(changes);
  commits_.push_back(std::move(c));
}

Reply FakeContentDesk::List(const RecordedRequest& r) {
  const std::string kind = r.Param("kind");
  // Checked before the lookup below, which adds an empty entry for a kind it has not seen yet.
  if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds))
    return Refuse(404, "not found");
  auto query = ParseQuery(r.query);
  if (!query) return Refuse(400, "malformed query");
  int64_t page = 1;
  int64_t per = kDefaultPer;
  if (query->contains("page")) {
    auto v = ParseInt(query->at("page"), 1, int64_t{1} << 31);
    if (!v) return Refuse(400, "page must be a whole number from 1");
    page = *v;
  }
  if (query->contains("per")) {
    auto v = ParseInt(query->at("per"), 1, kMaxPer);
    if (!v) return Refuse(400, "per must be a whole number from 1 to 500");
    per = *v;
  }
  std::string search = query->contains("search") ? query->at("search") : "";
  std::string needle = Lower(search);
  std::lock_guard lock(mu_);
  json items = json::array();
  int64_t total = 0;
  // Page 2 with 200 per page starts at match 200 and takes those up to 399. With the limits above,
  // the product stays far inside 64 bits.
  int64_t first = (page - 1) * per;
  for (const auto& [id, rec] : kinds_[kind]) {
    // A record matches when its name contains the search text in any case, or when its id is
    // exactly that text. "12" finds id 12 but not id 112, unless the name has it. An empty search
    // matches everything.
    if (!needle.empty() && rec.lower.find(needle) == std::string::npos &&
        std::to_string(id) != search)
      continue;
    if (total >= first && total < first + per) items.push_back({{"id", id}, {"name", rec.name}});
    // Counts matches outside the page too, so the loop runs to the end and a page past the last
    // one still reports the right total.
    ++total;
  }
  return JsonReply({{"total", total}, {"page", page}, {"per", per}, {"items", items}});
}

Reply FakeContentDesk::Show(const RecordedRequest& r) {
  const std::string kind = KindOfPath(r.path);
  // An id that is negative or not a number cannot name a record, so it gets the same 404 as an
  // unknown one.
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX / 10);
  if (!id) return Refuse(404, "no such record");
  std::lock_guard lock(mu_);
  Record* rec = FindLocked(kind, *id);
  if (!rec) return Refuse(404, "no such record");
  return JsonReply({{"id", *id}, {"toml", rec->toml}, {"fields", rec->fields}});
}

Reply FakeContentDesk::Save(const RecordedRequest& r, const std::string& author) {
  return SaveAs(KindOfPath(r.path), r, author);
}

// Replaces the working text and leaves the live side alone, so the record is pending until it is
// published. A body without a text gets 400, a text that does not parse gets 422, and neither
// changes anything. NpcSave uses this too, with a fixed kind.
Reply FakeContentDesk::SaveAs(const std::string& kind, const RecordedRequest& r,
                              const std::string& author) {
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX / 10);
  if (!id) return Refuse(404, "no such record");
  json body = r.Json();
  if (!body.is_object() || !body.contains("toml") || !body["toml"].is_string())
    return Refuse(400, "toml is required");
  std::string toml = body["toml"];
  if (Trim(toml).empty()) return Refuse(422, "toml is empty");
  std::string error;
  json fields = ParseToml(toml, error);
  if (!error.empty()) return Refuse(422, error);
  std::lock_guard lock(mu_);
  Record* rec = FindLocked(kind, *id);
  if (!rec) return Refuse(404, "no such record");
  // Kept for the commit, so that Revert can restore it.
  std::string before = rec->toml;
  rec->toml = toml;
  // Fields, name and lower-case name are all derived from the text. They have to change with it,
  // because the lists search and show them without parsing again.
  rec->fields = fields;
  rec->name = NameOf(fields);
  rec->lower = Lower(rec->name);
  // Goes up even when the text is the same as before, so a plan that covers this record becomes
  // stale.
  ++rec->revision;
  CommitLocked(author, "Update " + FileOf(kind, *id), {FileOf(kind, *id)}, true,
               {{kind, *id, before}});
  return JsonReply({{"id", *id},
                    {"size", toml.size()},
                    {"sha256", Sha256Hex(toml)},
                    {"revision", rec->revision},
                    {"fields", fields}});
}

// Works out what a publication would do without doing it, for Preview and Publish alike. The
// hashes and sizes cover every record of the kind; ids only narrows which ones are listed as
// changed, and an empty list means all of them.
json FakeContentDesk::PlanLocked(const std::string& type, const std::string& kind,
                                 const std::vector<int64_t>& ids,
                                 std::vector<int64_t>& changed) const {
  changed.clear();
  // Stands in for a kind without records, since this const method cannot add an entry to kinds_.
  const Kind empty;
  auto k = kinds_.find(kind);
  const Kind& records = k == kinds_.end() ? empty : k->second;
  std::string live;
  std::string planned;
  int64_t live_size = 0;
  int64_t planned_size = 0;
  for (const auto& [id, rec] : records) {
    live += rec.live_toml;
    planned += rec.toml;
    live_size += static_cast<int64_t>(rec.live_toml.size());
    planned_size += static_cast<int64_t>(rec.toml.size());
    bool in_scope = ids.empty() || std::find(ids.begin(), ids.end(), id) != ids.end();
    // A record is pending while its two revisions differ, whatever its texts say: revision 3
    // against live revision 2 counts.
    if (in_scope && rec.revision != rec.live_revision) changed.push_back(id);
  }
  json gates = json::object();
  bool all_pass = true;
  for (const auto& gate : GatesOf(type)) {
    bool pass = !failing_gates_.contains(gate);
    gates[gate] = pass;
    all_pass = all_pass && pass;
  }
  std::string live_sha = Sha256Hex(live);
  std::string planned_sha = Sha256Hex(planned);
  // Filled in as for a preview that went well. Publish overwrites the fields its outcome changes.
  json report = {
      {"ok", true},
      {"destructive", false},
      {"published", false},
      {"refused", false},
      {"safe_to_publish", all_pass},
      {"pending_edits", changed.size()},
      {"changed_ids", changed},
      {"gates", gates},
      {"live_archive_sha256", live_sha},
      {"planned_archive_sha256", planned_sha},
      {"live_archive_size", live_size},
      {"planned_archive_size", planned_size},
      {"live_manifest_sha256", Sha256Hex("manifest " + live_sha)},
      {"planned_manifest_sha256", Sha256Hex("manifest " + planned_sha)},
      {"manifest", {{"type", type}, {"records", records.size()}, {"archive", planned_sha}}},
      {"runtime", {{"builder", "fake"}, {"workers", 1}}},
      {"exit_code", 0},
      {"elapsed_ms", 3},
  };
  if (!all_pass) report["publish_blocker"] = "a safety gate failed";
  return report;
}

Reply FakeContentDesk::Preview(const RecordedRequest& r, const std::string&) {
  json body = r.Json();
  std::string type = body.value("type", "");
  std::string kind = KindOfType(type);
  if (kind.empty()) return Refuse(400, "unknown deploy type");
  auto ids = IdsOf(body);
  if (!ids) return Refuse(400, "ids must be a list of integers");
  std::lock_guard lock(mu_);
  // One unknown id refuses the whole request, and from here on the lookups of changed ids cannot
  // fail.
  for (int64_t id : *ids)
    if (!FindLocked(kind, id)) return Refuse(404, "no " + type + " " + std::to_string(id));
  std::vector<int64_t> changed;
  json report = PlanLocked(type, kind, *ids, changed);
  // A token is given only when the gates pass and something is pending; otherwise it is empty, and
  // the report says why or shows no changes.
  if (report["safe_to_publish"].get<bool>() && !changed.empty()) {
    std::string token = "plan-" + Sha256Hex(std::to_string(next_plan_++) + type).substr(0, 24);
    Plan plan{kind, *ids, {}, false};
    // The revisions seen now, for the changed records only. With ids 1 and 2 requested and only 2
    // edited, at revision 3, the plan holds {2: 3}.
    for (int64_t id : changed) plan.revisions[id] = FindLocked(kind, id)->revision;
    plans_[token] = std::move(plan);
    report["plan_token"] = token;
  } else {
    report["plan_token"] = "";
  }
  return JsonReply(report);
}

// Publishes the named records, with or without a plan token. A bad token is refused with 409; a
// failed gate or nothing to publish is a normal reply with "published" false. Without a token
// there is no comparison with an earlier preview.
Reply FakeContentDesk::Publish(const RecordedRequest& r, const std::string& author) {
  json body = r.Json();
  if (body.value("confirm", false) != true) return Refuse(400, "confirm must be true");
  std::string type = body.value("type", "");
  std::string kind = KindOfType(type);
  if (kind.empty()) return Refuse(400, "unknown deploy type");
  auto ids = IdsOf(body);
  // Unlike in a preview, an empty list is refused here, so a whole kind cannot be published by
  // leaving the ids out.
  if (!ids || ids->empty()) return Refuse(400, "ids must be a non-empty list of integers");
  std::lock_guard lock(mu_);
  for (int64_t id : *ids)
    if (!FindLocked(kind, id)) return Refuse(404, "no " + type + " " + std::to_string(id));
  std::vector<int64_t> changed;
  json report = PlanLocked(type, kind, *ids, changed);

  Plan* plan = nullptr;
  if (body.contains(ep::kCachePlanTokenKey)) {
    const json& token = body[ep::kCachePlanTokenKey];
    // A token that is not text is treated as unknown. A key that is present must therefore hold a
    // token from Preview; an empty one is refused as well.
    auto it = token.is_string() ? plans_.find(token.get<std::string>()) : plans_.end();
    if (it == plans_.end()) return Refuse(409, "unknown plan token");
    plan = &it->second;
    if (plan->used) return Refuse(409, "the plan token was already used");
    // The ids are compared as lists, so [2, 1] does not fit a plan made for [1, 2].
    if (plan->kind != kind || plan->ids != *ids)
      return Refuse(409, "the plan token belongs to another publication");
    // The same snapshot taken again. If the preview saw {2: 3} and record 2 was saved since, this
    // gives {2: 4} and the plan is stale. A record newly edited or published in between changes
    // the map as well.
    std::map<int64_t, int64_t> now;
    for (int64_t id : changed) now[id] = FindLocked(kind, id)->revision;
    if (now != plan->revisions)
      return Refuse(409, "the plan is stale: records changed since the preview");
  }
  // Refused by the report, not by the status. The plan is not marked as used, so its token still
  // works once the gate passes.
  if (!report["safe_to_publish"].get<bool>()) {
    report["ok"] = false;
    report["refused"] = true;
  } else if (changed.empty()) {
    report["publish_blocker"] = "nothing differs from live";
  } else {
    std::vector<std::string> files;
    for (int64_t id : changed) {
      Record* rec = FindLocked(kind, id);
      // Makes both sides equal, which is what takes the record off the pending list.
      rec->live_revision = rec->revision;
      rec->live_toml = rec->toml;
      // The draft's text is live now. If the draft stayed, its base would no longer match the live
      // text and it would show as stale.
      if (kind == "npcs") npc_drafts_.erase(id);
      files.push_back(FileOf(kind, id));
    }
    // Marked only after a real publication, so a token publishes once at most.
    if (plan) plan->used = true;
    CommitLocked(author, "Publish " + std::to_string(changed.size()) + " " + kind, std::move(files),
                 false, {});
    report["published"] = true;
    // The report was computed before the records changed, so its live side is set to what was
    // planned.
    report["live_archive_sha256"] = report["planned_archive_sha256"];
    report["live_archive_size"] = report["planned_archive_size"];
    report["live_manifest_sha256"] = report["planned_manifest_sha256"];
    report["pending_edits"] = 0;
  }
  Reply reply = JsonReply(report);
  reply.delay = publish_delay_;
  return reply;
}

Reply FakeContentDesk::Log(const RecordedRequest& r) {
  auto query = ParseQuery(r.query);
  if (!query) return Refuse(400, "malformed query");
  int64_t limit = kDefaultLogLimit;
  if (query->contains("limit")) {
    auto v = ParseInt(query->at("limit"), 1, kMaxLogLimit);
    if (!v) return Refuse(400, "limit must be a whole number from 1 to 50");
    limit = *v;
  }
  std::string path = query->contains("path") ? query->at("path") : "";
  std::string cursor = query->contains("cursor") ? query->at("cursor") : "";
  std::lock_guard lock(mu_);
  // Walks from the newest commit to the oldest.
  auto it = commits_.rbegin();
  if (!cursor.empty()) {
    // The cursor is the id of the last entry of the page before, so reading goes on with the
    // commit after it. Commits added meanwhile are newer and do not shift the pages.
    it = std::find_if(commits_.rbegin(), commits_.rend(),
                      [&](const Commit& c) { return c.sha == cursor; });
    if (it == commits_.rend()) return Refuse(400, "unknown cursor");
    ++it;
  }
  json entries = json::array();
  std::string last;
  bool more = false;
  for (; it != commits_.rend(); ++it) {
    const Commit& c = *it;
    // The path has to equal a file name in full, such as "items/5.toml"; a folder matches nothing.
    if (!path.empty() && std::find(c.files.begin(), c.files.end(), path) == c.files.end()) continue;
    // Checked only when another matching commit turns up after the page is full. With a limit of 2
    // and three matches, the third sets has_more; with exactly two it stays false, so a client is
    // not sent to an empty page.
    if (static_cast<int64_t>(entries.size()) == limit) {
      more = true;
      break;
    }
    // At most 20 names are listed. A commit of 25 files shows 20, with file_count 25 and
    // files_truncated true.
    std::vector<std::string> shown(
        c.files.begin(),
        c.files.begin() + static_cast<std::ptrdiff_t>(std::min(c.files.size(), kFilesShown)));
    entries.push_back({{"sha", c.sha},
                       {"short_sha", c.sha.substr(0, 7)},
                       {"author_name", c.author.substr(0, c.author.find('@'))},
                       {"author_email", c.author},
                       {"when", c.when},
                       {"subject", c.subject},
                       {"files", shown},
                       {"file_count", c.files.size()},
                       {"files_truncated", shown.size() < c.files.size()},
                       {"revertable", c.revertable}});
    last = c.sha;
  }
  return JsonReply({{"head", commits_.empty() ? "" : commits_.back().sha},
                    {"entries", entries},
                    {"has_more", more},
                    {"next_cursor", more ? last : ""}});
}

// Puts one file back to its text before the given commit, as a new commit on top. Later edits of
// that file go too: with A changed to B and then to C, reverting the first commit gives A, and
// reverting that revert gives C again.
Reply FakeContentDesk::Revert(const RecordedRequest& r, const std::string& author) {
  json body = r.Json();
  std::string sha = body.value("sha", "");
  std::string path = body.value("path", "");
  // Refusals come with status 200 and "ok" false, so a client has to look at the body.
  auto refused = [](const std::string& error) {
    return JsonReply({{"ok", false}, {"head", ""}, {"error", error}});
  };
  if (sha.empty() || path.empty()) return refused("a commit and a path are required");
  std::lock_guard lock(mu_);
  auto it =
      std::find_if(commits_.begin(), commits_.end(), [&](const Commit& c) { return c.sha == sha; });
  if (it == commits_.end()) return refused("unknown commit " + sha);
  // Imports and publications are not revertable, because they recorded no earlier text.
  if (!it->revertable) return refused("commit " + sha.substr(0, 7) + " cannot be reverted");
  auto change = std::find_if(it->changes.begin(), it->changes.end(),
                             [&](const Change& c) { return FileOf(c.kind, c.id) == path; });
  if (change == it->changes.end())
    return refused("commit " + sha.substr(0, 7) + " does not touch " + path);
  // A copy, so that nothing below depends on an iterator into commits_, which CommitLocked appends
  // to.
  Change restore = *change;
  std::string short_sha = sha.substr(0, 7);
  // The record exists: its change was logged when it was found and saved, and the methods here do
  // not remove records.
  Record* rec = FindLocked(restore.kind, restore.id);
  std::string before = rec->toml;
  std::string error;
  rec->fields = ParseToml(restore.before, error);
  rec->name = NameOf(rec->fields);
  rec->lower = Lower(rec->name);
  rec->toml = restore.before;
  // The revision goes up instead of returning to an old number, so the restored text still has to
  // be published, and plans made before the revert are stale.
  ++rec->revision;
  CommitLocked(author, "Revert " + path + " to before " + short_sha, {path}, true,
               {{restore.kind, restore.id, before}});
  return JsonReply({{"ok", true}, {"head", commits_.back().sha}});
}

void FakeContentDesk::SeedDefinition(const std::string& kind, int64_t id, json values) {
  std::lock_guard lock(mu_);
  Definition d;
  // Taken before the values are moved away on the next line.
  d.live_revision = RecordRevision(values);
  d.live = std::move(values);
  definitions_[kind][id] = std::move(d);
}

// Plays an edit made behind the editor's back. The given keys are laid over the live record, which
// gets a new revision when its content changed, so a draft based on the old one turns stale. The
// new serial makes open plans of the kind stale too.
void FakeContentDesk::ChangeDefinitionSource(const std::string& kind, int64_t id,
                                             const json& values) {
  std::lock_guard lock(mu_);
  Definition& d = definitions_[kind][id];
  d.live.update(values);
  d.live_revision = RecordRevision(d.live);
  ++source_serial_[kind];
}

// Any number above zero fails the "players_offline" gate of a preview and makes a publication
// refuse.
void FakeContentDesk::SetPlayersOnline(int64_t count) {
  std::lock_guard lock(mu_);
  players_online_ = count;
}

// Null for an unknown record. A draft is not taken into account.
json FakeContentDesk::LiveDefinition(const std::string& kind, int64_t id) const {
  std::lock_guard lock(mu_);
  auto k = definitions_.find(kind);
  if (k == definitions_.end() || !k->second.contains(id)) return nullptr;
  return k->second.at(id).live;
}

bool FakeContentDesk::HasDraft(const std::string& kind, int64_t id) const {
  std::lock_guard lock(mu_);
  auto k = definitions_.find(kind);
  return k != definitions_.end() && k->second.contains(id) && k->second.at(id).draft.has_value();
}

// Depends on how often the source changed, not on what is in it. A kind that was never changed
// counts as serial 0, and seeding leaves the serial as it is.
std::string FakeContentDesk::SourceRevisionLocked(const std::string& kind) const {
  auto it = source_serial_.find(kind);
  int64_t serial = it == source_serial_.end() ? 0 : it->second;
  return "cfg-" + Sha256Hex(kind + std::to_string(serial)).substr(0, 12);
}

// Hashes one "id JSON" line per live record. DefinitionPreview writes its candidate in the same
// form, so with no drafts at all the two hashes are equal.
json FakeContentDesk::SourceFileLocked(const std::string& kind) const {
  std::string text;
  auto k = definitions_.find(kind);
  if (k != definitions_.end())
    for (const auto& [id, d] : k->second) text += std::to_string(id) + " " + d.live.dump() + "\n";
  return {{"path", DefinitionFile(kind)}, {"sha256", Sha256Hex(text)}, {"bytes", text.size()}};
}

std::string FakeContentDesk::StampLocked() {
  // A counter takes the place of the clock: each call is a second later than the one before, so
  // saved times are distinct and in order.
  std::time_t t = 1798761600 + static_cast<std::time_t>(++clock_);  // 2027-01-01
  std::tm tm{};
  char when[32] = "";
  if (gmtime_r(&t, &tm) == nullptr ||
      std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
    return "";
  return when;
}

namespace {

// No draft is "clean". A draft is "staged" while the live record still has the revision it was
// based on, and "stale" once that changed.
std::string StatusOf(const std::optional<std::string>& draft_base, const std::string& live) {
  if (!draft_base) return "clean";
  return *draft_base == live ? "staged" : "stale";
}

}  // namespace

// The common reply of show, save and discard. "definition" is the draft when there is one and the
// live record otherwise, while "liveDefinition" is the live one in either case.
json FakeContentDesk::DefinitionDetailLocked(const std::string& kind, int64_t id,
                                             const Definition& d) const {
  json draft = nullptr;
  if (d.draft)
    draft = {{"kind", kind},
             {"id", id},
             {"revision", d.draft->revision},
             {"baseRecordRevision", d.draft->base},
             {"changedFields", d.draft->changed},
             {"actorId", 1},
             {"actorName", d.draft->actor},
             {"savedAt", d.draft->saved_at}};
  return {
      {"schema", kDefinitionSchema},
      {"scope", kDefinitionScope},
      {"kind", kind},
      {"id", id},
      {"status", StatusOf(d.draft ? std::optional(d.draft->base) : std::nullopt, d.live_revision)},
      {"revision", d.draft ? d.draft->revision : d.live_revision},
      {"liveRecordRevision", d.live_revision},
      {"sourceRevision", SourceRevisionLocked(kind)},
      {"definition", d.draft ? d.draft->values : d.live},
      {"liveDefinition", d.live},
      {"changedFields", d.draft ? d.draft->changed : std::vector<std::string>{}},
      {"draft", draft},
      {"sourceFiles", json::array({SourceFileLocked(kind)})},
      {"publicationEffect", "Publishing rewrites " + DefinitionFile(kind) +
                                " and restarts the game service while no player is online."}};
}

Reply FakeContentDesk::DefinitionList(const RecordedRequest& r) {
  const std::string kind = r.Param("kind");
  if (!IsDefinitionKind(kind)) return Refuse(404, "unknown definition kind");
  auto query = ParseQuery(r.query);
  if (!query) return Refuse(400, "malformed query");
  // The parameter has to be there but may be empty, which lists everything.
  if (!query->contains("search")) return Refuse(400, "search is required");
  auto page = ParseInt(query->contains("page") ? query->at("page") : "1", 1, int64_t{1} << 31);
  auto per = ParseInt(query->contains("per") ? query->at("per") : "200", 1, kMaxPer);
  if (!page || !per) return Refuse(400, "page and per must be whole numbers (per 1 to 500)");
  const std::string& search = query->at("search");
  const std::string needle = Lower(search);
  std::lock_guard lock(mu_);
  json items = json::array();
  int64_t total = 0;
  int64_t first = (*page - 1) * *per;
  for (const auto& [id, d] : definitions_[kind]) {
    // Names and the search go by the live record, so a draft that renames something is still found
    // under its old name.
    std::string name = d.live.value("name", "");
    if (!needle.empty() && Lower(name).find(needle) == std::string::npos &&
        std::to_string(id) != search)
      continue;
    if (total >= first && total < first + *per) {
      json entry = {{"id", id},
                    {"name", name},
                    {"status", StatusOf(d.draft ? std::optional(d.draft->base) : std::nullopt,
                                        d.live_revision)}};
      if (d.draft) entry["draftRevision"] = d.draft->revision;
      items.push_back(entry);
    }
    ++total;
  }
  return JsonReply({{"schema", kDefinitionSchema},
                    {"scope", kDefinitionScope},
                    {"kind", kind},
                    {"total", total},
                    {"page", *page},
                    {"per", *per},
                    {"items", items},
                    {"sourceRevision", SourceRevisionLocked(kind)}});
}

Reply FakeContentDesk::DefinitionShow(const RecordedRequest& r) {
  const std::string kind = r.Param("kind");
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX / 10);
  if (!IsDefinitionKind(kind) || !id) return Refuse(404, "no such definition");
  std::lock_guard lock(mu_);
  auto& records = definitions_[kind];
  auto it = records.find(*id);
  if (it == records.end()) return Refuse(404, "no " + kind + " " + std::to_string(*id));
  return JsonReply(DefinitionDetailLocked(kind, *id, it->second));
}

Reply FakeContentDesk::DefinitionSave(const RecordedRequest& r, const std::string& author) {
  const std::string kind = r.Param("kind");
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX / 10);
  if (!IsDefinitionKind(kind) || !id) return Refuse(404, "no such definition");
  json body = r.Json();
  // Indexing a missing key adds it as null, which then fails the type checks below. Adding the
  // second key does not disturb the first reference, because the object is a std::map.
  const json& values = body[ep::kDefinitionValuesKey];
  const json& base = body[ep::kDefinitionBaseRevisionKey];
  if (!values.is_object()) return Refuse(400, "definition must be an object");
  if (!base.is_string()) return Refuse(400, "base_revision must be text");
  std::lock_guard lock(mu_);
  auto& records = definitions_[kind];
  auto it = records.find(*id);
  if (it == records.end()) return Refuse(404, "no " + kind + " " + std::to_string(*id));
  Definition& d = it->second;
  // What the client must have read last. After someone else's save this is the new draft's
  // revision, so a save based on the older one is refused and cannot overwrite it.
  const std::string current = d.draft ? d.draft->revision : d.live_revision;
  if (base.get<std::string>() != current)
    return Refuse(409, "revision conflict: " + kind + " " + std::to_string(*id) +
                           " is at revision " + current + ", not " + base.get<std::string>() +
                           "; reload it and apply your change again");
  // The revision may be right and the draft still out of date, when the live record changed under
  // it. Saving on would hide that change, so the draft has to be discarded first.
  if (d.draft && d.draft->base != d.live_revision)
    return Refuse(409, "the draft of " + kind + " " + std::to_string(*id) +
                           " is stale: the source changed since it was saved; discard it first");
  // A save can set only fields the live record has, and only to a value of the same type: where
  // live holds 5, a value of 5.5 is "a number" and not "a whole number", and is refused. The first
  // bad field ends the request before anything changes.
  for (const auto& [key, value] : values.items()) {
    if (!d.live.contains(key)) return Refuse(422, "unknown field " + key);
    if (TypeOf(value) != TypeOf(d.live[key]))
      return Refuse(422, "field " + key + " must be " + TypeOf(d.live[key]));
  }
  // The values are laid over the live record, not over the earlier draft. A field changed in that
  // draft but left out now goes back to its live value.
  json merged = d.live;
  merged.update(values);
  auto changed = ChangedFields(d.live, merged);
  // A save that amounts to the live record leaves no draft, so the status returns to "clean".
  if (changed.empty()) {
    d.draft.reset();
  } else {
    // Each save gets a new number from a counter that NPC drafts share, so a draft revision is not
    // used twice.
    d.draft = DefinitionDraft{merged,          "draft-" + std::to_string(next_draft_++),
                              d.live_revision, std::move(changed),
                              author,          StampLocked()};
  }
  return JsonReply(DefinitionDetailLocked(kind, *id, d));
}

// Drops the draft, a stale one too, which is how an editor gets out of the conflict that
// DefinitionSave reports. The current revision must be given. Without a draft that is the live
// one, and nothing changes.
Reply FakeContentDesk::DefinitionDiscard(const RecordedRequest& r, const std::string&) {
  const std::string kind = r.Param("kind");
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX / 10);
  if (!IsDefinitionKind(kind) || !id) return Refuse(404, "no such definition");
  json body = r.Json();
  const json& revision = body[ep::kDefinitionRevisionKey];
  if (!revision.is_string()) return Refuse(400, "revision must be text");
  std::lock_guard lock(mu_);
  auto& records = definitions_[kind];
  auto it = records.find(*id);
  if (it == records.end()) return Refuse(404, "no " + kind + " " + std::to_string(*id));
  Definition& d = it->second;
  const std::string current = d.draft ? d.draft->revision : d.live_revision;
  if (revision.get<std::string>() != current)
    return Refuse(409, "revision conflict: " + kind + " " + std::to_string(*id) +
                           " is at revision " + current + ", not " + revision.get<std::string>());
  d.draft.reset();
  return JsonReply(DefinitionDetailLocked(kind, *id, d));
}

Reply FakeContentDesk::DefinitionStaging(const RecordedRequest& r) {
  const std::string kind = r.Param("kind");
  if (!IsDefinitionKind(kind)) return Refuse(404, "unknown definition kind");
  std::lock_guard lock(mu_);
  json items = json::array();
  for (const auto& [id, d] : definitions_[kind]) {
    if (!d.draft) continue;
    // Stale drafts are listed along with the others; "status" tells them apart.
    items.push_back({{"kind", kind},
                     {"id", id},
                     {"name", d.draft->values.value("name", "")},
                     {"revision", d.draft->revision},
                     {"baseRecordRevision", d.draft->base},
                     {"changedFields", d.draft->changed},
                     {"actorId", 1},
                     {"actorName", d.draft->actor},
                     {"savedAt", d.draft->saved_at},
                     {"status", StatusOf(d.draft->base, d.live_revision)},
                     {"liveRecordRevision", d.live_revision}});
  }
  return JsonReply({{"schema", kDefinitionSchema},
                    {"scope", kDefinitionScope},
                    {"kind", kind},
                    {"count", items.size()},
                    {"items", items},
                    {"sourceRevision", SourceRevisionLocked(kind)}});
}

// Shows what publishing the named drafts would change and checks three gates. A missing draft, a
// stale one or players online do not refuse the request; they appear as failed gates, and the
// report then has no plan token.
Reply FakeContentDesk::DefinitionPreview(const RecordedRequest& r, const std::string&) {
  json body = r.Json();
  const std::string kind = body.value("kind", "");
  if (!IsDefinitionKind(kind)) return Refuse(400, "kind must be item or npc");
  auto ids = IdsOf(body);
  if (!ids || ids->empty() || ids->size() > kPreviewMaxIds)
    return Refuse(400, "ids must be a list of 1 to 100 integers");
  std::lock_guard lock(mu_);
  auto& records = definitions_[kind];
  json changes = json::array();
  bool all_staged = true;
  bool all_current = true;
  std::map<int64_t, std::string> revisions;
  for (int64_t id : *ids) {
    auto it = records.find(id);
    if (it == records.end()) return Refuse(404, "no " + kind + " " + std::to_string(id));
    const Definition& d = it->second;
    // Nothing to show for this record, but the gate fails, so one id without a draft stops the
    // whole plan.
    if (!d.draft) {
      all_staged = false;
      continue;
    }
    if (d.draft->base != d.live_revision) all_current = false;
    revisions[id] = d.draft->revision;
    // Before and after hold the changed fields only, so they can be read side by side.
    changes.push_back({{"id", id},
                       {"name", d.draft->values.value("name", "")},
                       {"changedFields", d.draft->changed},
                       {"before", Pick(d.live, d.draft->changed)},
                       {"after", Pick(d.draft->values, d.draft->changed)}});
  }
  std::string candidate;
  for (const auto& [id, d] : records)
    candidate += std::to_string(id) + " " + (d.draft ? d.draft->values : d.live).dump() + "\n";
  json gates = json::array({
      {{"name", "drafts_staged"},
       {"passed", all_staged},
       {"detail", all_staged ? "every record has a draft" : "a record has no draft"}},
      {{"name", "drafts_current"},
       {"passed", all_current},
       {"detail", all_current ? "every draft is based on the live record"
                              : "a draft is stale: the source changed since it was saved"}},
      {{"name", "players_offline"},
       {"passed", players_online_ == 0},
       {"detail", std::to_string(players_online_) + " players online"}},
  });
  bool safe = all_staged && all_current && players_online_ == 0;
  json report = {
      {"schema", kDefinitionSchema},
      {"scope", kDefinitionScope},
      {"kind", kind},
      {"ids", *ids},
      {"safeToPublish", safe},
      {"sourceRevision", SourceRevisionLocked(kind)},
      {"sourceFiles", {{"definitions", SourceFileLocked(kind)}}},
      {"candidateFiles",
       {{"definitions",
         {{"path", DefinitionFile(kind)},
          {"sha256", Sha256Hex(candidate)},
          {"bytes", candidate.size()}}}}},
      {"changes", changes},
      {"onlinePlayers", {{"available", true}, {"count", players_online_}}},
      {"gates", gates},
      {"publicationEffect", "Publishing rewrites " + DefinitionFile(kind) +
                                " and restarts the game service while no player is online."}};
  // The key "planToken" is absent when a gate failed, unlike the cache preview, which sends an
  // empty one.
  if (safe) {
    std::string token = "dplan-" + Sha256Hex(std::to_string(next_plan_++) + kind).substr(0, 24);
    // Remembers the draft revisions and the source revision seen now. DefinitionPublish compares
    // both with what it finds.
    definition_plans_[token] = {kind, *ids, revisions, SourceRevisionLocked(kind), false};
    report["planToken"] = token;
    report["expiresAt"] = "2027-01-01T01:00:00Z";
  }
  return JsonReply(report);
}

// Publishes exactly what a preview showed: kind and ids come from the plan, and the request brings
// only the token and the confirmation.
Reply FakeContentDesk::DefinitionPublish(const RecordedRequest& r, const std::string& author) {
  json body = r.Json();
  if (body.value("confirm", false) != true) return Refuse(400, "confirm must be true");
  const json& token = body[ep::kDefinitionPlanTokenKey];
  if (!token.is_string() || token.get<std::string>().empty())
    return Refuse(400, "plan_token is required");
  std::lock_guard lock(mu_);
  auto it = definition_plans_.find(token.get<std::string>());
  if (it == definition_plans_.end()) return Refuse(409, "unknown plan token");
  DefinitionPlan& plan = it->second;
  if (plan.used) return Refuse(409, "the plan was already published");
  auto& records = definitions_[plan.kind];
  // The draft revisions as they are now. A discarded draft is missing from the map and a draft
  // saved again has another number; either makes it differ from the plan.
  std::map<int64_t, std::string> now;
  for (int64_t id : plan.ids) {
    const Definition& d = records[id];
    if (d.draft) now[id] = d.draft->revision;
  }
  // The source revision is shared by the whole kind. With two open plans for items, publishing one
  // makes the other stale, even if they name different ids.
  if (now != plan.revisions || plan.source != SourceRevisionLocked(plan.kind))
    return Refuse(409, "the plan is stale: drafts or the source changed since the preview");
  json reply = {{"schema", kDefinitionSchema},
                {"published", false},
                {"scope", kDefinitionScope},
                {"kind", plan.kind},
                {"ids", plan.ids},
                {"sourceRevision", SourceRevisionLocked(plan.kind)},
                {"auditReceiptId", nullptr},
                {"receipt", json::object()}};
  // Counted again, because players may have joined since the preview. The reply is a 200 with
  // "published" false and the plan stays unused, so the same token works after they leave.
  if (players_online_ > 0) {
    reply["receipt"] = {{"refused", std::to_string(players_online_) + " players are online"}};
    return JsonReply(reply);
  }
  for (const auto& [id, revision] : plan.revisions) {
    Definition& d = records[id];
    if (!d.draft) continue;  // the staleness check above makes this unreachable
    // The draft becomes the live record, and its revision follows from the new content.
    d.live = d.draft->values;
    d.live_revision = RecordRevision(d.live);
    d.draft.reset();
  }
  plan.used = true;
  // Has to follow the staleness check above and come before the reply reads the source revision,
  // which then shows the new one.
  ++source_serial_[plan.kind];
  int64_t receipt = next_receipt_++;
  reply["published"] = true;
  reply["sourceRevision"] = SourceRevisionLocked(plan.kind);
  reply["auditReceiptId"] = receipt;
  reply["receipt"] = {{"id", receipt},
                      {"actor", author},
                      {"publishedAt", StampLocked()},
                      {"files", {DefinitionFile(plan.kind)}},
                      {"restarted", "game"}};
  return JsonReply(reply);
}

namespace {

// "combatLevel" -> "combat_level".
std::string SnakeKey(const std::string& key) {
  // A capital letter becomes "_" and its small form, so "shadowModifierRaw" gives
  // "shadow_modifier_raw". It turns the JSON keys of a definition into the keys of the TOML.
  std::string snake;
  for (char c : key) {
    if (std::isupper(static_cast<unsigned char>(c)) != 0) {
      snake += '_';
      snake += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      snake += c;
    }
  }
  return snake;
}

// The NPC editor's definition of a record, from the fields its TOML holds:
// every nullable value is null unless the TOML sets it.
json NpcDefinitionOf(const json& fields) {
  // The complete shape with unset values. NpcSchema and NpcMissingField call this with no fields
  // to learn which groups and keys exist, so a key added here is required from clients at once.
  json def = {
      {"identity",
       {{"name", NameOf(fields)},
        {"description", nullptr},
        {"size", nullptr},
        {"combatLevel", nullptr}}},
      {"models", {{"body", json::array()}, {"chatHead", json::array()}}},
      {"animations", {{"standing", nullptr}, {"walking", nullptr}, {"turns", nullptr}}},
      {"actions", json::array()},
      {"appearance",
       {{"recolors", json::array()},
        {"widthScale", nullptr},
        {"heightScale", nullptr},
        {"renderPriority", false},
        {"lightModifier", nullptr},
        {"shadowModifierRaw", nullptr},
        {"headIcon", nullptr}}},
      {"behavior", {{"drawMapDot", true}, {"interactable", true}, {"rotation", nullptr}}},
      {"morph", nullptr},
  };
  // Fills the groups from the TOML sections of the same name: "combat_level = 12" under [identity]
  // sets identity.combatLevel to 12. A name there replaces the top-level one. Groups that are
  // lists or null are not read from the TOML, and keys without a place in the shape are ignored.
  for (auto& [group, values] : def.items()) {
    auto table = fields.find(group);
    if (!values.is_object() || table == fields.end() || !table->is_object()) continue;
    for (auto& [key, value] : values.items()) {
      const std::string snake = SnakeKey(key);
      if (table->contains(snake)) value = (*table)[snake];
    }
  }
  return def;
}

// The service's canonical text of a definition: its name and id, then one
// table per group of its set scalar values (lists stay in the definition).
std::string CanonicalNpcToml(int64_t id, const json& def) {
  // JSON objects are walked in key order, so the same definition gives the same text, and its hash
  // can be compared. An identity with the name "Guard" and size 2 gives an [identity] table with
  // those two lines. The definition must have an identity group.
  std::string out =
      "name = \"" + def["identity"].value("name", "") + "\"\nid = " + std::to_string(id) + "\n";
  for (const auto& [group, values] : def.items()) {
    if (!values.is_object()) continue;
    std::string table;
    for (const auto& [key, value] : values.items()) {
      // Null, lists and numbers with a fraction have no line in this text. Reading it back gives
      // null or the default for them.
      if (!value.is_string() && !value.is_boolean() && !value.is_number_integer()) continue;
      const std::string snake = SnakeKey(key);
      table += snake + " = " +
               (value.is_string() ? "\"" + value.get<std::string>() + "\"" : value.dump()) + "\n";
    }
    // A group with nothing set gets no header.
    if (!table.empty()) out.append("[").append(group).append("]\n").append(table);
  }
  return out;
}

// The paths ("identity.name", "actions") where two definitions differ.
std::vector<std::string> NpcChangedFields(const json& live, const json& def) {
  std::vector<std::string> changed;
  for (const auto& [group, values] : live.items()) {
    const json& other = def.contains(group) ? def[group] : json(nullptr);
    if (values.is_object() && other.is_object()) {
      for (const auto& [key, value] : values.items())
        if (!other.contains(key) || other[key] != value)
          changed.push_back(std::string(group).append(".").append(key));
    } else if (values != other) {
      changed.push_back(group);
    }
  }
  return changed;
}

// The service reads a definition whole: every field of every group is
// sent, null where it is unset. The first one left out, or "".
std::string NpcMissingField(const json& def) {
  // Compared with the empty shape in key order, and the first gap ends the search. For a list or
  // null group only its presence counts. Extra groups and keys are accepted.
  const json shape = NpcDefinitionOf(json::object());
  for (const auto& [group, values] : shape.items()) {
    if (!def.contains(group)) return "definition." + group + " is missing";
    const json& given = def[group];
    if (!values.is_object()) continue;
    if (!given.is_object()) return "definition." + group + " must be an object";
    for (const auto& [key, value] : values.items())
      if (!given.contains(key)) return "definition." + group + "." + key + " is missing";
  }
  return "";
}

// What the service finds wrong with a definition.
json NpcIssuesOf(const json& def) {
  json issues = json::array();
  // The fallback makes the expression a temporary, which the const reference keeps alive to the
  // end of the function.
  const json& identity = def.contains("identity") ? def["identity"] : json(nullptr);
  const json& name =
      identity.is_object() && identity.contains("name") ? identity["name"] : json(nullptr);
  // An empty list means the definition can be saved. The second case matters because
  // CanonicalNpcToml writes the name between quotes as it is: a quote or line break in it would
  // spoil the text.
  if (!name.is_string() || Trim(name.get<std::string>()).empty())
    issues.push_back({{"path", "identity.name"},
                      {"code", "required"},
                      {"severity", "error"},
                      {"message", "an NPC needs a name"}});
  else if (name.get<std::string>().find_first_of("\"\n") != std::string::npos)
    issues.push_back({{"path", "identity.name"},
                      {"code", "invalid"},
                      {"severity", "error"},
                      {"message", "a name holds no quotes or line breaks"}});
  return issues;
}

}  // namespace

// The revision a client must send back. With a draft it is the draft's own; otherwise it is a hash
// of the live text, so it changes when a publication changes that text.
std::string FakeContentDesk::NpcRevisionLocked(int64_t id, const Record& rec) const {
  auto draft = npc_drafts_.find(id);
  if (draft != npc_drafts_.end()) return draft->second.revision;
  return "live-" + Sha256Hex(rec.live_toml).substr(0, 16);
}

// The common reply of the NPC methods. The definition is the draft's, or the one read from the
// live text. "toml" and "fields" are the working record, which NpcSave can change without a draft.
json FakeContentDesk::NpcDetailLocked(int64_t id, const Record& rec) const {
  std::string error;
  json live = NpcDefinitionOf(ParseToml(rec.live_toml, error));
  auto it = npc_drafts_.find(id);
  const NpcDraftState* draft = it == npc_drafts_.end() ? nullptr : &it->second;
  const std::string live_sha = Sha256Hex(rec.live_toml);
  // The draft's definition is stored whole, because lists would be lost if it were read back from
  // the canonical text.
  json def = draft ? draft->definition : live;
  json draft_json = nullptr;
  if (draft)
    draft_json = {{"schema", "morvi.npc-draft.v1"},
                  {"id", id},
                  {"base_live_record_sha256", draft->base},
                  {"revision", draft->revision},
                  {"actor_id", 1},
                  {"actor_name", draft->actor},
                  {"saved_at", draft->saved_at},
                  {"changed_fields", draft->changed}};
  // "live" means no draft. A draft is "draft" while the live text still hashes to its base, and
  // "stale" when the live text has changed since.
  return {{"ok", true},
          {"id", id},
          {"revision", NpcRevisionLocked(id, rec)},
          {"liveRecordSha256", live_sha},
          {"status", !draft                    ? "live"
                     : draft->base == live_sha ? "draft"
                                               : "stale"},
          {"definition", def},
          {"liveDefinition", live},
          {"effectiveDefinition", def},
          {"toml", rec.toml},
          {"canonicalToml", CanonicalNpcToml(id, def)},
          {"fields", rec.fields},
          {"changedFields", draft ? draft->changed : std::vector<std::string>{}},
          {"issues", NpcIssuesOf(def)},
          {"draft", draft_json},
          {"runtime", {{"builder", "fake"}}}};
}

// Pages and searches like List, on the working names, and adds the state of the draft to each
// entry. Entries without a draft say "none" and have no "draft_revision".
Reply FakeContentDesk::NpcList(const RecordedRequest& r) {
  auto query = ParseQuery(r.query);
  if (!query) return Refuse(400, "malformed query");
  auto page = ParseInt(query->contains("page") ? query->at("page") : "1", 1, int64_t{1} << 31);
  auto per = ParseInt(query->contains("per") ? query->at("per") : "200", 1, kMaxPer);
  if (!page || !per) return Refuse(400, "page and per must be whole numbers (per 1 to 500)");
  const std::string search = query->contains("search") ? query->at("search") : "";
  const std::string needle = Lower(search);
  std::lock_guard lock(mu_);
  json items = json::array();
  int64_t total = 0;
  int64_t first = (*page - 1) * *per;
  for (const auto& [id, rec] : kinds_["npcs"]) {
    if (!needle.empty() && rec.lower.find(needle) == std::string::npos &&
        std::to_string(id) != search)
      continue;
    if (total >= first && total < first + *per) {
      auto draft = npc_drafts_.find(id);
      json entry = {{"id", id}, {"name", rec.name}, {"draft_status", "none"}};
      if (draft != npc_drafts_.end()) {
        entry["draft_status"] = draft->second.base == Sha256Hex(rec.live_toml) ? "draft" : "stale";
        entry["draft_revision"] = draft->second.revision;
      }
      items.push_back(entry);
    }
    ++total;
  }
  return JsonReply({{"total", total}, {"page", *page}, {"per", *per}, {"items", items}});
}

Reply FakeContentDesk::NpcShow(const RecordedRequest& r) {
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX / 10);
  std::lock_guard lock(mu_);
  if (!id) return Refuse(404, "no such NPC");
  Record* rec = FindLocked("npcs", *id);
  if (!rec) return Refuse(404, "no such NPC");
  return JsonReply(NpcDetailLocked(*id, *rec));
}

// Lists the keys of each group from the empty shape, so it touches no shared state and takes no
// lock. Groups that are not objects get an empty list.
Reply FakeContentDesk::NpcSchema(const RecordedRequest&) {
  json groups = NpcDefinitionOf(json::object());
  json schema = {{"schema", "morvi.npc.v1"}, {"groups", json::object()}};
  for (const auto& [group, values] : groups.items()) {
    json keys = json::array();
    if (values.is_object())
      for (const auto& [key, value] : values.items()) keys.push_back(key);
    schema["groups"][group] = keys;
  }
  return JsonReply(schema);
}

Reply FakeContentDesk::NpcStaging(const RecordedRequest&) {
  std::lock_guard lock(mu_);
  // The live texts joined in the same order as in PlanLocked, so the hash equals
  // "live_archive_sha256" of an NPC plan.
  std::string live;
  for (const auto& [id, rec] : kinds_["npcs"]) live += rec.live_toml;
  json items = json::array();
  for (const auto& [id, draft] : npc_drafts_) {
    Record* rec = FindLocked("npcs", id);
    if (!rec) continue;
    json detail = NpcDetailLocked(id, *rec);
    items.push_back({{"id", id},
                     {"name", draft.definition["identity"].value("name", "")},
                     {"revision", draft.revision},
                     {"liveRecordSha256", detail["liveRecordSha256"]},
                     {"status", detail["status"]},
                     {"changedFields", draft.changed},
                     {"issues", detail["issues"]},
                     {"draft", detail["draft"]}});
  }
  return JsonReply({{"ok", true},
                    {"liveArchiveSha256", Sha256Hex(live)},
                    {"count", items.size()},
                    {"items", items},
                    {"runtime", {{"builder", "fake"}}}});
}

// The definition a validation or draft body asks for under `key`: the
// given one, or the TOML's fields over the record's current definition.
// Fills `error` (the service's refusal) when the body is unusable.
json FakeContentDesk::NpcBodyDefinitionLocked(const json& body, int64_t id, std::string_view key,
                                              std::string& error) {
  Record* rec = FindLocked("npcs", id);
  // The comma expression sets the error and returns null in one statement. Callers test the error,
  // not the returned value, and recognise an unknown NPC by this exact text.
  if (!rec) return error = "no such NPC", nullptr;
  const std::string k(key);
  if (k == ep::kNpcDefinitionKey) {
    if (!body.contains(k) || !body[k].is_object()) return error = k + " must be an object", nullptr;
    const json& def = body[k];
    // A sent definition replaces the current one as a whole, so a gap in it is refused and not
    // filled from the record.
    error = NpcMissingField(def);
    if (!error.empty()) return nullptr;
    return def;
  }
  if (!body.contains(k) || !body[k].is_string()) return error = k + " must be text", nullptr;
  json fields = ParseToml(body[k].get<std::string>(), error);
  if (!error.empty()) return nullptr;
  // TOML is laid over the current definition, the draft's if there is one. A key the text leaves
  // out keeps its current value, and so do the lists.
  json def = NpcDetailLocked(id, *rec)["definition"];
  // The name is the exception: it is taken from the top level of the text even when it is missing
  // there, and becomes "". Unless [identity] sets one below, NpcIssuesOf then reports it.
  def["identity"]["name"] = NameOf(fields);
  json overrides = NpcDefinitionOf(fields);
  // Only keys the text really has are copied. Copying all of overrides would reset the others to
  // null.
  for (auto& [group, values] : def.items()) {
    if (!values.is_object() || !fields.contains(group)) continue;
    for (auto& [key, value] : values.items())
      if (fields[group].contains(SnakeKey(key))) value = overrides[group][key];
  }
  return def;
}

// A dry run of a draft save that changes nothing. Problems with the content come back as issues in
// a 200 reply with "ok" false; a body that gives no definition at all gets 422, and an unknown NPC
// 404.
Reply FakeContentDesk::NpcValidate(const RecordedRequest& r, const std::string&,
                                   std::string_view key) {
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX / 10);
  if (!id) return Refuse(404, "no such NPC");
  std::lock_guard lock(mu_);
  std::string error;
  json def = NpcBodyDefinitionLocked(r.Json(), *id, key, error);
  if (!error.empty()) return Refuse(error == "no such NPC" ? 404 : 422, error);
  // Not null: NpcBodyDefinitionLocked has found the record under the same lock.
  Record* rec = FindLocked("npcs", *id);
  std::string parse_error;
  json live = NpcDefinitionOf(ParseToml(rec->live_toml, parse_error));
  std::string canonical = CanonicalNpcToml(*id, def);
  json issues = NpcIssuesOf(def);
  return JsonReply({{"ok", issues.empty()},
                    {"id", *id},
                    {"definition", def},
                    {"liveDefinition", live},
                    {"canonicalToml", canonical},
                    {"canonicalSha256", Sha256Hex(canonical)},
                    {"liveRecordSha256", Sha256Hex(rec->live_toml)},
                    {"patchedRecordSha256", Sha256Hex("record " + canonical)},
                    {"encodedSize", canonical.size()},
                    {"changedFields", NpcChangedFields(live, def)},
                    {"issues", issues}});
}

// Stores a draft and puts its text into the working record, after checking in turn the body, the
// revision, the draft's base and the content. Nothing is written before the last check has passed,
// and no commit is logged.
Reply FakeContentDesk::NpcSaveDraft(const RecordedRequest& r, const std::string& author,
                                    std::string_view key) {
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX / 10);
  if (!id) return Refuse(404, "no such NPC");
  json body = r.Json();
  const json& expected = body[ep::kNpcExpectedRevisionKey];
  if (!expected.is_string())
    return Refuse(400, std::string(ep::kNpcExpectedRevisionKey) + " must be text");
  std::lock_guard lock(mu_);
  std::string error;
  json def = NpcBodyDefinitionLocked(body, *id, key, error);
  if (!error.empty()) return Refuse(error == "no such NPC" ? 404 : 422, error);
  Record* rec = FindLocked("npcs", *id);
  const std::string current = NpcRevisionLocked(*id, *rec);
  if (expected.get<std::string>() != current)
    return Refuse(409, "npc " + std::to_string(*id) + " changed since it was read: revision " +
                           expected.get<std::string>() + " is not the current revision " + current);
  const std::string live_sha = Sha256Hex(rec->live_toml);
  // A draft whose live record changed under it cannot be saved again, even with the right
  // revision. NpcReset clears it.
  auto draft = npc_drafts_.find(*id);
  if (draft != npc_drafts_.end() && draft->second.base != live_sha)
    return Refuse(409, "the draft of npc " + std::to_string(*id) +
                           " is stale: the live record changed since it was saved; reset it");
  json issues = NpcIssuesOf(def);
  // Only the first issue is sent as the refusal. NpcValidate gives the full list.
  if (!issues.empty()) return Refuse(422, issues[0]["message"].get<std::string>());
  std::string parse_error;
  json live = NpcDefinitionOf(ParseToml(rec->live_toml, parse_error));
  auto changed = NpcChangedFields(live, def);
  // The working record is what the deploy gate publishes.
  rec->toml = changed.empty() ? rec->live_toml : CanonicalNpcToml(*id, def);
  rec->fields = ParseToml(rec->toml, parse_error);
  rec->name = NameOf(rec->fields);
  rec->lower = Lower(rec->name);
  ++rec->revision;
  // A draft equal to live is no draft. Setting the live revision too keeps the record off the
  // pending list: from 4 and 4, a real change gives 5 against 4, which a plan picks up, and saving
  // the live values again gives 6 and 6.
  if (changed.empty()) {
    rec->live_revision = rec->revision;
    npc_drafts_.erase(*id);
  } else {
    // The base is the hash of the live text at this moment. Later comparisons with it decide
    // between "draft" and "stale".
    npc_drafts_[*id] = {def,      "npc-draft-" + std::to_string(next_draft_++),
                        live_sha, changed,
                        author,   StampLocked()};
  }
  return JsonReply(NpcDetailLocked(*id, *rec));
}

// Drops the draft and takes the working record back to the live text. It accepts a stale draft, as
// long as the revision sent is the current one.
Reply FakeContentDesk::NpcReset(const RecordedRequest& r, const std::string&) {
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX / 10);
  if (!id) return Refuse(404, "no such NPC");
  json body = r.Json();
  const json& expected = body[ep::kNpcExpectedRevisionKey];
  if (!expected.is_string())
    return Refuse(400, std::string(ep::kNpcExpectedRevisionKey) + " must be text");
  std::lock_guard lock(mu_);
  Record* rec = FindLocked("npcs", *id);
  if (!rec) return Refuse(404, "no such NPC");
  const std::string current = NpcRevisionLocked(*id, *rec);
  if (expected.get<std::string>() != current)
    return Refuse(409, "npc " + std::to_string(*id) + " changed since it was read: revision " +
                           expected.get<std::string>() + " is not the current revision " + current);
  // Without a draft nothing changes, so a text stored through NpcSave stays pending.
  if (npc_drafts_.erase(*id) > 0) {
    std::string parse_error;
    rec->toml = rec->live_toml;
    rec->fields = ParseToml(rec->toml, parse_error);
    rec->name = NameOf(rec->fields);
    rec->lower = Lower(rec->name);
    // Both revisions move to the same new number. Nothing is pending, and a plan made from the
    // draft no longer matches.
    rec->live_revision = ++rec->revision;
  }
  return JsonReply(NpcDetailLocked(*id, *rec));
}

Reply FakeContentDesk::NpcSave(const RecordedRequest& r, const std::string& author) {
  // SaveAs takes and releases the lock itself, so it is called before the lock below. A refusal is
  // passed on as it came and leaves the draft in place.
  Reply saved = SaveAs("npcs", r, author);
  if (saved.status != 200) return saved;
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX / 10);
  if (!id) return saved;
  std::lock_guard lock(mu_);
  // The saved text replaces what the draft had put into the working record, so the draft goes. The
  // reply is the NPC detail and not the short one SaveAs makes.
  npc_drafts_.erase(*id);
  return JsonReply(NpcDetailLocked(*id, *FindLocked("npcs", *id)));
}

}  // namespace morvi::testing
