/*
 * Keeps game models, animation archives and a reference set in memory and serves them over routes
 * that check the session before a handler runs. Handlers that touch the maps take the one mutex,
 * which cannot be locked twice by a thread, so the helpers they call under it take no lock. An
 * import needs two calls in order: the preview stores a plan under a token and writes no model,
 * then the publication spends that token and writes the model that later list, detail and raw
 * requests see.
 */
#include "testing/fake_model_desk.h"

#include <algorithm>
#include <memory>

#include "content/media/model_endpoints.h"
#include "testing/fake_query.h"
#include "testing/standalone_desk.h"

namespace morvi::testing {
namespace {

using nlohmann::json;
namespace ep = morvi::endpoints;

// Caps the page size of both lists. The refusal text in List spells the number out, so the two
// have to change together.
constexpr int64_t kMaxPer = 500;

Reply Refuse(int status, const std::string& error) { return JsonReply({{"error", error}}, status); }

// The lambda takes an unsigned char because tolower is undefined for negative values, which plain
// char can hold for bytes above 127.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

// AddModel locks the mutex itself, so the constructor calls it without holding the lock.
FakeModelDesk::FakeModelDesk(Authorize authorize) : authorize_(std::move(authorize)) {
  auto fixtures = FixtureModels();
  for (auto& model : fixtures) {
    auto written = WriteModel(model.spec);
    AddModel(model.id, model.name, std::move(written.bytes), std::move(written.trailer));
    // AddModel replaces the whole record and knows no spec, so the spec has to be set after it;
    // set earlier, it would be lost.
    models_[model.id].spec = model.spec;
  }
  // The statue's skeleton: joint 0 moves the top ring (group 1), joint 1
  // the whole statue (groups 0 and 1). Frame 1 lifts the top, frame 2 turns
  // the statue a quarter about its centre, frame 3 widens the top.
  archives_[kArchive] = {
      {"baseId", 50},
      {"base", {{"jointCount", 2}, {"frameMaps", {{1}, {0, 1}}}}},
      {"frames",
       {{"0", json::array()},
        {"1", {{{"jointIdx", 0}, {"type", 1}, {"dx", 0}, {"dy", -60}, {"dz", 0}}}},
        {"2",
         {{{"jointIdx", 1}, {"type", 0}, {"dx", 0}, {"dy", 0}, {"dz", 0}},
          {{"jointIdx", 1}, {"type", 2}, {"dx", 0}, {"dy", 512}, {"dz", 0}}}},
        {"3", {{{"jointIdx", 0}, {"type", 3}, {"dx", 320}, {"dy", 128}, {"dz", 320}}}}}}};
  // A second archive with a base of its own, whose only frame has no transforms and so moves
  // nothing.
  archives_[6] = {{"baseId", 60},
                  {"base", {{"jointCount", 1}, {"frameMaps", {{0}}}}},
                  {"frames", {{"0", json::array()}}}};
  // The reference set: objects whose models are reference models.
  reference_models_[100] = {"Harn statue", fixtures[2].spec};
  // These ids have to agree with the modelIds of the objects below: a preview needs the model both
  // here and in its object's list.
  reference_models_[101] = {"Harn pillar", fixtures[1].spec};
  reference_models_[102] = {"Harn crate", fixtures[0].spec};
  // Each object's data is held twice, as TOML text here and as decoded fields in the loop below.
  // Nothing derives one from the other, so an edit to one needs the same edit to the other.
  const struct {
    int64_t id;
    const char* name;
    const char* toml;
  } objects[] = {
      {1, "Harn statue",
       "name = \"Harn statue\"\nmodelIds = [ 100, 101 ]\nmodelTypes = [ 10, 22 ]\n"},
      {2, "Harn crate", "name = \"Harn crate\"\nmodelIds = [ 102 ]\nmodelTypes = [ 10 ]\n"},
      {3, "", "modelIds = [ ]\n"},
  };
  for (const auto& o : objects) {
    json fields{{"name", o.name}};
    if (o.id == 1) fields.update({{"modelIds", {100, 101}}, {"modelTypes", {10, 22}}});
    if (o.id == 2) fields.update({{"modelIds", {102}}, {"modelTypes", {10}}});
    // Object 3 is the sparse case: assigning the fields afresh drops the name key as well. The
    // record's own name stays as an empty string, because the list reads it from every object.
    if (o.id == 3) fields = {{"modelIds", json::array()}};
    reference_objects_[o.id] = {{"name", o.name}, {"toml", o.toml}, {"fields", fields}};
  }
}

std::string FakeModelDesk::ModelBytes(int64_t id) const {
  std::lock_guard lock(mu_);
  auto it = models_.find(id);
  return it == models_.end() ? "" : it->second.bytes;
}

int64_t FakeModelDesk::PublishedImports() const {
  std::lock_guard lock(mu_);
  return published_;
}

// Replaces the whole record of an existing id, its spec included. A model added this way therefore
// has no mesh to show when a preview would replace it.
void FakeModelDesk::AddModel(int64_t id, const std::string& name, std::string bytes, json trailer) {
  std::lock_guard lock(mu_);
  models_[id] = Model{name, std::move(bytes), std::move(trailer)};
}

std::vector<FakeRoute> FakeModelDesk::Routes() {
  // The session is checked before the handler looks at the request, so a caller without one gets
  // 401 even for an unknown id. The returned closures hold this desk's pointer, so the desk must
  // outlive its routes.
  auto guarded = [this](Reply (FakeModelDesk::*handler)(const RecordedRequest&) const) {
    return [this, handler](const RecordedRequest& r) {
      if (!authorize_(r)) return Refuse(401, "unauthorized");
      return (this->*handler)(r);
    };
  };
  // The same wrapper for handlers that change state: a pointer to a non-const member function is a
  // different type and does not fit the one above.
  auto changing = [this](Reply (FakeModelDesk::*handler)(const RecordedRequest&)) {
    return [this, handler](const RecordedRequest& r) {
      if (!authorize_(r)) return Refuse(401, "unauthorized");
      return (this->*handler)(r);
    };
  };
  return {LauncherRoute(ep::kCacheModels, guarded(&FakeModelDesk::List)),
          LauncherRoute(ep::kCacheModel, guarded(&FakeModelDesk::Show)),
          LauncherRoute(ep::kCacheModelRaw, guarded(&FakeModelDesk::Raw)),
          LauncherRoute(ep::kCacheAnimArchive, guarded(&FakeModelDesk::Archive)),
          LauncherRoute(ep::kCacheSeqUsedBy, guarded(&FakeModelDesk::UsedBy)),
          LauncherRoute(ep::kReferenceObjects, guarded(&FakeModelDesk::ReferenceList)),
          LauncherRoute(ep::kReferenceObject, guarded(&FakeModelDesk::ReferenceObject)),
          LauncherRoute(ep::kReferenceRefresh, changing(&FakeModelDesk::ReferenceRefresh)),
          LauncherRoute(ep::kReferenceModel, guarded(&FakeModelDesk::ReferenceModel)),
          LauncherRoute(ep::kModelImportPreview, changing(&FakeModelDesk::ImportPreview)),
          LauncherRoute(ep::kModelImportPublish, changing(&FakeModelDesk::ImportPublish))};
}

Reply FakeModelDesk::List(const RecordedRequest& r) const {
  auto query = ParseQuery(r.query);
  if (!query) return Refuse(400, "malformed query");
  int64_t page = 1, per = 200;
  if (query->contains("page")) {
    // With the page at most 2^31 and 500 entries per page, the offset computed below stays near
    // 10^12, far from overflowing 64 bits.
    auto v = ParseInt(query->at("page"), 1, int64_t{1} << 31);
    if (!v) return Refuse(400, "page must be a whole number from 1");
    page = *v;
  }
  if (query->contains("per")) {
    auto v = ParseInt(query->at("per"), 1, kMaxPer);
    if (!v) return Refuse(400, "per must be a whole number from 1 to 500");
    per = *v;
  }
  const std::string search = query->contains("search") ? query->at("search") : "";
  const std::string needle = Lower(search);
  std::lock_guard lock(mu_);
  json items = json::array();
  int64_t total = 0;
  // Index of the first match on the page: page 2 with 200 per page covers matches 200 to 399.
  const int64_t first = (page - 1) * per;
  for (const auto& [id, model] : models_) {
    // A name matches on any part, ignoring case, but an id only as a whole: searching "1" finds
    // model 1, and model 10 only if its name contains a 1.
    if (!needle.empty() && Lower(model.name).find(needle) == std::string::npos &&
        std::to_string(id) != search)
      continue;
    // Until it is raised, total is the index of the current match. The loop runs on past the page
    // so that the answer counts every match.
    if (total >= first && total < first + per) items.push_back({{"id", id}, {"name", model.name}});
    ++total;
  }
  return JsonReply({{"total", total}, {"page", page}, {"per", per}, {"items", items}});
}

// Call with the mutex held, and use the pointer only while it is held, since it points into the
// map. An id that does not parse gives null just as an unknown one does, so callers answer 404 for
// both.
const FakeModelDesk::Model* FakeModelDesk::Find(const RecordedRequest& r) const {
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX / 10);
  if (!id) return nullptr;
  auto it = models_.find(*id);
  return it == models_.end() ? nullptr : &it->second;
}

Reply FakeModelDesk::Show(const RecordedRequest& r) const {
  std::lock_guard lock(mu_);
  const Model* model = Find(r);
  if (model == nullptr) return Refuse(404, "model not found");
  // Find has already parsed this parameter, so the conversion is reached only for an id that names
  // a model.
  json body{{"id", std::stoll(r.Param("id"))}, {"size", model->bytes.size()}};
  // A null trailer, the default in AddModel, leaves the key out instead of sending a null.
  if (!model->trailer.is_null()) body["trailer"] = model->trailer;
  return JsonReply(body);
}

Reply FakeModelDesk::Raw(const RecordedRequest& r) const {
  std::lock_guard lock(mu_);
  const Model* model = Find(r);
  if (model == nullptr) return Refuse(404, "model not found");
  Reply reply;
  reply.body = model->bytes;
  reply.content_type = "application/octet-stream";
  return reply;
}

Reply FakeModelDesk::Archive(const RecordedRequest& r) const {
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX / 10);
  std::lock_guard lock(mu_);
  // A bad id is turned into the end iterator, so one check covers it and an id that is not in the
  // map.
  auto it = id ? archives_.find(*id) : archives_.end();
  if (it == archives_.end()) return Refuse(404, "animation archive not found");
  Reply reply;
  reply.body = it->second.dump();
  return reply;
}

// Reads no shared state and so takes no lock. Any id that parses is answered with 200; all but the
// animated sequence get an empty list of NPCs.
Reply FakeModelDesk::UsedBy(const RecordedRequest& r) const {
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX / 10);
  if (!id) return Refuse(404, "seq not found");
  json npcs = json::array();
  if (*id == kAnimatedSeq)
    npcs = {{{"id", 3}, {"name", "Guard 3"}}, {{"id", 7}, {"name", "Guard 7"}}};
  Reply reply;
  reply.body = json{{"seq", *id}, {"npcs", npcs}}.dump();
  return reply;
}

// The caller must hold the mutex: ReferenceRefresh raises the fetch count and builds this answer
// under one lock, so the answer shows its own fetch.
json FakeModelDesk::ReferenceListLocked(int64_t page, int64_t per,
                                        const std::string& search) const {
  const std::string needle = Lower(search);
  json items = json::array();
  int64_t total = 0;
  const int64_t first = (page - 1) * per;
  for (const auto& [id, object] : reference_objects_) {
    // Reading a missing key of a const json object is undefined, so every object needs a name,
    // even an empty one.
    const std::string name = object["name"].get<std::string>();
    if (!needle.empty() && Lower(name).find(needle) == std::string::npos &&
        std::to_string(id) != search)
      continue;
    if (total >= first && total < first + per) items.push_back({{"id", id}, {"name", name}});
    ++total;
  }
  // The clock of the mirror: each fetch a minute after the last.
  const int64_t minute = fetches_;
  auto two = [](int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  // The first answer, with a count of 1, reads 10:01, and a count of 60 gives 11:00. The hour
  // stays between 10 and 23, so the time is valid for any count; at 840 it is back at 10:00.
  const std::string when =
      "2026-12-31T" + two(10 + (minute / 60) % 14) + ":" + two(minute % 60) + ":00Z";
  // The last digit of the digest follows the fetch count, so a refresh shows as a changed
  // configuration while the length stays at 64. It repeats after ten fetches.
  return {
      {"total", total},     {"page", page},
      {"per", per},         {"items", items},
      {"fetched_at", when}, {"config_sha256", std::string(63, 'a') + std::to_string(minute % 10)}};
}

Reply FakeModelDesk::ReferenceList(const RecordedRequest& r) const {
  auto query = ParseQuery(r.query);
  if (!query) return Refuse(400, "malformed query");
  // The defaults are given as text so that absent and supplied values pass through the same
  // parsing and range check.
  auto page = ParseInt(query->contains("page") ? query->at("page") : "1", 1, int64_t{1} << 31);
  auto per = ParseInt(query->contains("per") ? query->at("per") : "200", 1, kMaxPer);
  if (!page || !per) return Refuse(400, "page and per must be whole numbers in range");
  std::lock_guard lock(mu_);
  return JsonReply(
      ReferenceListLocked(*page, *per, query->contains("search") ? query->at("search") : ""));
}

Reply FakeModelDesk::ReferenceObject(const RecordedRequest& r) const {
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX / 10);
  std::lock_guard lock(mu_);
  auto it = id ? reference_objects_.find(*id) : reference_objects_.end();
  if (it == reference_objects_.end()) return Refuse(404, "reference object not found");
  return JsonReply({{"id", *id}, {"toml", it->second["toml"]}, {"fields", it->second["fields"]}});
}

// Only the fetch count moves, and with it the time and digest in the answer; the objects stay as
// they are. The answer is the first page, without a search.
Reply FakeModelDesk::ReferenceRefresh(const RecordedRequest&) {
  std::lock_guard lock(mu_);
  ++fetches_;
  return JsonReply(ReferenceListLocked(1, 200, ""));
}

Reply FakeModelDesk::ReferenceModel(const RecordedRequest& r) const {
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX / 10);
  std::lock_guard lock(mu_);
  auto it = id ? reference_models_.find(*id) : reference_models_.end();
  if (it == reference_models_.end()) return Refuse(404, "reference model not found");
  return JsonReply(MeshOf(it->second.second, *id));
}

Reply FakeModelDesk::ImportPreview(const RecordedRequest& r) {
  json body = r.Json();
  // A missing key, a string and a fraction such as 1.5 all come back empty, so the checks below
  // need only one test per field.
  auto integer = [&body](const char* key) -> std::optional<int64_t> {
    if (!body.contains(key) || !body[key].is_number_integer()) return std::nullopt;
    return body[key].get<int64_t>();
  };
  auto object = integer("source_object_id");
  auto source = integer("source_model_id");
  const std::string mode = body.value("mode", "");
  if (!object || !source || (mode != "new" && mode != "replace"))
    return Refuse(400,
                  "source_object_id, source_model_id and a mode of new or replace are required");
  std::lock_guard lock(mu_);
  auto obj = reference_objects_.find(*object);
  auto model = reference_models_.find(*source);
  if (obj == reference_objects_.end() || model == reference_models_.end())
    return Refuse(404, "reference object or model not found");
  const json& ids = obj->second["fields"]["modelIds"];
  // The model must belong to the object as well as exist: object 2 with model 100 is refused.
  // Object 3 has an empty list, so it refuses every model.
  if (std::find(ids.begin(), ids.end(), json(*source)) == ids.end())
    return Refuse(400, "the model is not one of the object's models");
  // The map is ordered by id, so its last key is the largest: with ids up to 5, a new model gets
  // 6.
  int64_t target = models_.empty() ? 1 : models_.rbegin()->first + 1;
  json existing = nullptr;
  bool identical = false;
  const std::string bytes = WriteModel(model->second.second).bytes;
  if (mode == "replace") {
    auto t = integer("target_model_id");
    if (!t) return Refuse(400, "target_model_id is required to replace a model");
    auto found = models_.find(*t);
    if (found == models_.end()) return Refuse(404, "target model not found");
    target = *t;
    // Stays null for a model without a spec, so a replacement can be previewed without a mesh of
    // the old model.
    if (found->second.spec) existing = MeshOf(*found->second.spec, target);
    identical = found->second.bytes == bytes;
  }
  // Plans are never erased, not even used ones, so the count keeps tokens distinct. The first
  // plan, for source 100 and target 6, is plan-1-100-6.
  std::string token = "plan-" + std::to_string(plans_.size() + 1) + "-" + std::to_string(*source) +
                      "-" + std::to_string(target);
  // The steady clock keeps a plan's age right even if the system time is changed.
  plans_[token] = Plan{*source, target, std::chrono::steady_clock::now(), false};
  return JsonReply({{"safe_to_publish", true},
                    {"plan_token", token},
                    {"source_object_id", *object},
                    {"source_model_id", *source},
                    {"target_model_id", target},
                    {"mode", mode},
                    {"source_name", model->second.first},
                    {"sha256", std::string(64, 'c')},
                    {"identical", identical},
                    {"mesh", MeshOf(model->second.second, target)},
                    {"existing_mesh", existing}});
}

// Takes everything but the confirmation from the stored plan, so the source and target published
// are those that were previewed.
Reply FakeModelDesk::ImportPublish(const RecordedRequest& r) {
  json body = r.Json();
  if (body.value("confirm", false) != true) return Refuse(400, "confirm must be true");
  const std::string token = body.value("plan_token", "");
  std::lock_guard lock(mu_);
  auto it = plans_.find(token);
  if (it == plans_.end()) return Refuse(404, "unknown import plan");
  Plan& plan = it->second;
  // Use is tested before age, so a plan that is both used and old is reported as published, not as
  // expired.
  if (plan.used) return Refuse(409, "this import plan was already published");
  if (std::chrono::steady_clock::now() - plan.issued > std::chrono::minutes(15))
    return Refuse(409, "this import plan expired; preview it again");
  // Marked under the same lock as the test above, so two simultaneous publications of one token
  // cannot both succeed.
  plan.used = true;
  // The preview checked this source and nothing removes reference models, so the lookup finds it.
  const auto& [name, spec] = reference_models_.at(plan.source_model);
  auto written = WriteModel(spec);
  // The spec is stored with the bytes so that a later preview replacing this model can show its
  // mesh.
  models_[plan.target] = Model{name, written.bytes, written.trailer, spec};
  ++published_;
  return JsonReply({{"published", true},
                    {"target_model_id", plan.target},
                    {"source_model_id", plan.source_model},
                    {"sha256", std::string(64, 'c')},
                    {"files_changed", 1}});
}

// The stand-alone fake's model archive, for any signed-in caller.
std::unique_ptr<FakeDesk> StandaloneModelDesk(const StandaloneAccount& account) {
  // The account's signed-in check becomes the desk's session check, run on every request to its
  // routes.
  return std::make_unique<FakeModelDesk>(account.signed_in);
}

}  // namespace morvi::testing
