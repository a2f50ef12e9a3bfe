/*
 * Serves a catalog of drop tables held in memory as a list of revisions, each a full copy of the
 * catalog, the last one being live. Every endpoint checks the caller's permission before it takes
 * the mutex. A change takes two calls: a preview builds a candidate catalog, judges it and stores
 * it as a plan under a token, and Publish turns that plan into the next revision. Both calls
 * compare revision ids, so a plan made from a catalog that has since changed is refused.
 */
#include "testing/fake_drop_desk.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>

#include "admin/drop_endpoints.h"
#include "testing/desk_text.h"
#include "testing/fake_query.h"

namespace morvi::testing {
namespace {

using nlohmann::json;
namespace ep = morvi::endpoints;

// The sign of an owner id tells the kind of table: below zero is a system table, zero and up an
// NPC's. Preview accepts both ends of the range, so 14476 passes and 14477 is refused.
constexpr int64_t kMinOwner = -65535;
constexpr int64_t kMaxOwner = 14476;
constexpr int64_t kMaxItem = 1000000;
constexpr int64_t kMaxRollMax = 65535;
constexpr int64_t kMaxPer = 250;
constexpr int64_t kMaxHistory = 200;

// CleanRule only asks that these three fields are texts. An unknown name therefore gets through a
// preview and fails the vocabulary gate, rather than being refused with a 400.
const char* const kRollTypes[] = {"weighted", "independent", "script"};
const char* const kBehaviors[] = {
    "item", "quest_head", "animated_tokens", "random_hill_giant", "defender_progression", "halt"};
const char* const kConditions[] = {"none", "quest_npc", "action_not_timed_out"};

Reply Refuse(int status, const std::string& error) { return JsonReply({{"error", error}}, status); }

template <size_t N>
bool OneOf(const char* const (&names)[N], const std::string& value) {
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return value == n; });
}

// Shortened ids serve messages and the icon version only. Lookups and comparisons use the full id,
// so a short one sent back by a client matches nothing.
std::string Short(const std::string& revision) { return revision.substr(0, 12); }

std::string Lower(std::string s) {
  // The cast matters because std::tolower is undefined for negative values, which a plain char can
  // hold for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string ItemName(const json& id) {
  static const std::map<int64_t, const char*> kNames = {{995, "Coins"},
                                                        {526, "Bones"},
                                                        {1739, "Cowhide"},
                                                        {2132, "Raw beef"},
                                                        {314, "Feather"},
                                                        {1351, "Bronze axe"},
                                                        {1205, "Bronze dagger"},
                                                        {882, "Bronze arrow"},
                                                        {1623, "Uncut sapphire"},
                                                        {985, "Tooth half of key"},
                                                        {987, "Loop half of key"},
                                                        {1969, "Spinach roll"}};
  // A null item id has no name. An id missing from the table gets a made-up one, so 996 becomes
  // "Item 996".
  if (!id.is_number_integer()) return "";
  auto it = kNames.find(id.get<int64_t>());
  return it == kNames.end() ? "Item " + std::to_string(id.get<int64_t>()) : it->second;
}

int64_t IntOr(const json& rule, const char* key, int64_t fallback) {
  auto it = rule.find(key);
  return it != rule.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

// A rule as the service stores it: its fields only, in their types. Empty
// `why` when the rule is well formed.
json CleanRule(const json& rule, std::string& why) {
  // Stops at the first bad field and names it in `why`, so callers must test `why` before using
  // the result. Members not listed here are dropped without an error.
  if (!rule.is_object()) {
    why = "a rule is not an object";
    return nullptr;
  }
  json out = json::object();
  for (const char* key : {"roll_stage", "item_id_offset", "minimum_amount", "amount_offset",
                          "weight", "chance_numerator", "chance_denominator"}) {
    auto it = rule.find(key);
    if (it == rule.end() || !it->is_number_integer()) {
      why = std::string("rule field ") + key + " must be an integer";
      return nullptr;
    }
    out[key] = *it;
  }
  // Null is allowed because rules whose behavior is not "item" need no item. JudgeTable asks
  // enabled "item" rules for a real id.
  auto item = rule.find("item_id");
  if (item == rule.end() || !(item->is_null() || item->is_number_integer())) {
    why = "rule field item_id must be an integer or null";
    return nullptr;
  }
  out["item_id"] = *item;
  for (const char* key :
       {"legacy_inverted", "member_scaled", "stop_on_match", "announce", "enabled"}) {
    auto it = rule.find(key);
    if (it == rule.end() || !it->is_boolean()) {
      why = std::string("rule field ") + key + " must be true or false";
      return nullptr;
    }
    out[key] = *it;
  }
  for (const char* key : {"roll_type", "behavior", "condition_key"}) {
    auto it = rule.find(key);
    if (it == rule.end() || !it->is_string()) {
      why = std::string("rule field ") + key + " must be a text";
      return nullptr;
    }
    out[key] = *it;
  }
  return out;
}

// The outcome of one check. `detail` holds the reason for a failure, or a short confirmation when
// the gate passed. PlanLocked pairs the gates of different tables by position, so JudgeTable must
// return them in the same order for every table.
struct Gate {
  std::string name;
  bool passed = true;
  std::string detail;
};

// The gates a candidate table passes before it may go live.
std::vector<Gate> JudgeTable(int64_t owner, const json& table) {
  // Each gate starts as passed, and a failure replaces it whole but for its name. When several
  // rules of a table fail the same gate, the detail tells of the last one.
  Gate vocab{"vocabulary_known", true, ""};
  Gate rates{"rates_possible", true, ""};
  Gate items{"item_ids_in_range", true, ""};
  const int64_t roll_max = IntOr(table, "weighted_roll_max", 1300);
  int64_t weights = 0;
  int n = 0;
  for (const auto& rule : table.value("rules", json::array())) {
    ++n;
    const std::string at = "rule " + std::to_string(n) + " of #" + std::to_string(owner) + ": ";
    const std::string type = rule.value("roll_type", "");
    if (!OneOf(kRollTypes, type) || !OneOf(kBehaviors, rule.value("behavior", "")) ||
        !OneOf(kConditions, rule.value("condition_key", ""))) {
      vocab = {vocab.name, false, at + "unknown roll type, behaviour or condition"};
    }
    // A disabled rule still had its names checked above, but its numbers are not judged and its
    // weight is left out of the sum.
    if (!rule.value("enabled", true)) continue;
    const int64_t num = IntOr(rule, "chance_numerator", 0);
    const int64_t den = IntOr(rule, "chance_denominator", 1);
    // A weighted rule is judged by its weight alone, which is why the seeded ones can carry an
    // unused chance of 0 in 1. For the other types the chance counts: 1 in 0 fails, 1 in 128
    // passes.
    if (type == "weighted") {
      weights += IntOr(rule, "weight", 0);
      if (IntOr(rule, "weight", 0) < 0) rates = {rates.name, false, at + "a negative weight"};
    } else if (den < 1 || num < 0) {
      rates = {rates.name, false,
               at + "a chance of " + std::to_string(num) + " in " + std::to_string(den) +
                   " cannot happen"};
    }
    if (rule.value("behavior", "") == "item") {
      // The table is const, so this read relies on item_id being present. CleanRule puts it into
      // every stored rule, as null if need be, and a null fails the test below.
      const json& id = rule["item_id"];
      if (!id.is_number_integer() || id.get<int64_t>() < 0 || id.get<int64_t>() > kMaxItem)
        items = {items.name, false, at + "item id outside 0..1000000"};
    }
    if (IntOr(rule, "minimum_amount", 1) < 0 || IntOr(rule, "amount_offset", 0) < 0 ||
        IntOr(rule, "item_id_offset", 0) < 0)
      rates = {rates.name, false, at + "a negative amount or offset"};
  }
  // A maximum of 1300 gives 1301 outcomes, so weights adding up to 1301 still fit and 1302 fail.
  // The sum is judged only while the gate stands, which keeps the detail of a rule that failed
  // earlier.
  if (rates.passed && weights > roll_max + 1)
    rates = {rates.name, false,
             "weights of #" + std::to_string(owner) + " sum to " + std::to_string(weights) +
                 " of " + std::to_string(roll_max + 1) + " possible outcomes"};
  if (roll_max < 1 || roll_max > kMaxRollMax)
    rates = {rates.name, false, "weighted roll maximum outside 1..65535"};
  if (vocab.passed) vocab.detail = std::to_string(n) + " rules use known names";
  if (rates.passed) rates.detail = "every enabled rule can roll";
  if (items.passed) items.detail = "every item id is in range";
  return {vocab, rates, items};
}

// The revision a catalog gets when it follows `previous`: each revision is
// one of its own, also when it holds what an earlier one held.
std::string CandidateRevision(const std::string& previous, const std::map<int64_t, json>& catalog) {
  // A map with integer keys is written as an array of key and value pairs in ascending key order,
  // so equal catalogs give equal text. PlanLocked and PushRevisionLocked share this function, and
  // only the previous id makes a restored catalog differ from its first appearance.
  return Sha256Hex(previous + "\n" + json(catalog).dump());
}

// Disabled rules count too. Each table must have a "rules" member, which Import and Preview both
// write.
size_t RuleCount(const std::map<int64_t, json>& catalog) {
  size_t n = 0;
  for (const auto& [_, t] : catalog) n += t["rules"].size();
  return n;
}

}  // namespace

// Importing nothing creates a first revision with an empty catalog. The other methods call
// revisions_.back() without testing for an empty list, so at least one revision must exist from
// here on.
FakeDropDesk::FakeDropDesk(Authorize authorize) : authorize_(std::move(authorize)) { Import({}); }

std::vector<FakeRoute> FakeDropDesk::Routes() {
  return {
      LauncherRoute(ep::kNpcDropList, [this](const RecordedRequest& r) { return List(r); }),
      LauncherRoute(ep::kNpcDropGet, [this](const RecordedRequest& r) { return Get(r); }),
      LauncherRoute(ep::kNpcDropHistory, [this](const RecordedRequest& r) { return History(r); }),
      LauncherRoute(ep::kNpcDropPreview, [this](const RecordedRequest& r) { return Preview(r); }),
      LauncherRoute(ep::kNpcDropRollbackPreview,
                    [this](const RecordedRequest& r) { return RollbackPreview(r); }),
      LauncherRoute(ep::kNpcDropPublish, [this](const RecordedRequest& r) { return Publish(r); }),
  };
}

// Starts the history over with a single revision. Earlier plan tokens become unknown, while the
// counters for plans, receipts and publications run on, so a new token does not repeat an old one.
void FakeDropDesk::Import(const std::map<int64_t, json>& tables) {
  Revision rev;
  rev.summary = "Imported the legacy drop definitions";
  rev.actor_name = "migration";
  rev.action = "import";
  for (const auto& [owner, t] : tables) {
    json rules = json::array();
    for (const auto& rule : t.value("rules", json::array())) {
      std::string why;
      json clean = CleanRule(rule, why);
      // An ill-formed rule is left out without notice and the rest of its table is kept, whereas
      // Preview refuses the whole table.
      if (why.empty()) rules.push_back(std::move(clean));
    }
    rev.catalog[owner] = {{"owner_name", t.value("owner_name", "")},
                          {"weighted_roll_max", t.value("weighted_roll_max", 1300)},
                          {"rules", std::move(rules)}};
  }
  std::lock_guard lock(mu_);
  revisions_.clear();
  plans_.clear();
  PushRevisionLocked(std::move(rev));
}

void FakeDropDesk::SeedWorld() {
  // Weighted rules go to roll stage 40 and the others to 20. For example, ("weighted", 995, 600,
  // 0, 1, 5) is a weight of 600 for at least 5 coins, and ("independent", 1623, 0, 1, 128) is a
  // sapphire at 1 in 128.
  auto rule = [](const char* type, json item, int64_t weight, int64_t num, int64_t den,
                 int64_t min_amount = 1) {
    const bool weighted = std::string(type) == "weighted";
    return json{{"roll_stage", weighted ? 40 : 20},
                {"roll_type", type},
                {"behavior", "item"},
                {"item_id", std::move(item)},
                {"item_id_offset", 0},
                {"minimum_amount", min_amount},
                {"amount_offset", 0},
                {"weight", weight},
                {"chance_numerator", num},
                {"chance_denominator", den},
                {"legacy_inverted", false},
                {"member_scaled", false},
                {"condition_key", "none"},
                {"stop_on_match", false},
                {"announce", false},
                {"enabled", true}};
  };
  json always_bones = rule("independent", 526, 0, 1, 1);
  Import({
      {1,
       {{"owner_name", "Goblin"},
        {"weighted_roll_max", 1300},
        {"rules",
         {always_bones, rule("weighted", 995, 600, 0, 1, 5), rule("weighted", 1205, 120, 0, 1)}}}},
      {2,
       {{"owner_name", "Cow"},
        {"weighted_roll_max", 1300},
        {"rules",
         {always_bones, rule("independent", 1739, 0, 1, 1), rule("independent", 2132, 0, 1, 1)}}}},
      {3,
       {{"owner_name", "Guard"},
        {"weighted_roll_max", 1300},
        {"rules",
         {always_bones, rule("weighted", 995, 400, 0, 1, 12),
          rule("independent", 1623, 0, 1, 128)}}}},
      {-1,
       {{"owner_name", "Rare drop table"},
        {"weighted_roll_max", 127},
        {"rules", {rule("weighted", 985, 4, 0, 1), rule("weighted", 987, 4, 0, 1)}}}},
  });
}

std::string FakeDropDesk::LiveRevision() const {
  std::lock_guard lock(mu_);
  return revisions_.back().id;
}

// Returns a copy taken under the lock, or null when the owner has no table in the live revision.
json FakeDropDesk::LiveTable(int64_t owner_id) const {
  std::lock_guard lock(mu_);
  const auto& live = revisions_.back().catalog;
  auto it = live.find(owner_id);
  return it == live.end() ? json(nullptr) : it->second;
}

size_t FakeDropDesk::RevisionCount() const {
  std::lock_guard lock(mu_);
  return revisions_.size();
}

// Counts successful Publish calls only. The revision made by an import shows in RevisionCount but
// not here.
size_t FakeDropDesk::PublishCount() const {
  std::lock_guard lock(mu_);
  return publishes_;
}

// Gives nothing when the caller may go on. A request without a known caller gets 401, and a known
// one without the permission gets 403. `who` is filled only on success. The endpoints call this
// before locking, so authorize_ runs without mu_ held.
std::optional<Reply> FakeDropDesk::Refused(const RecordedRequest& r, Caller* who) const {
  auto caller = authorize_(r);
  if (!caller) return Refuse(401, "unauthenticated");
  const auto& held = caller->permissions;
  if (std::find(held.begin(), held.end(), kPermission) == held.end())
    return Refuse(403, "missing permission game.drops.manage");
  if (who) *who = std::move(*caller);
  return std::nullopt;
}

// The caller must hold mu_. An import comes without an id and gets one here, while Publish brings
// the id its preview announced, which must be kept. The time is set here for both.
void FakeDropDesk::PushRevisionLocked(Revision rev) {
  const std::string previous = revisions_.empty() ? "" : revisions_.back().id;
  if (rev.id.empty()) rev.id = CandidateRevision(previous, rev.catalog);
  rev.published_at = UtcNow();
  revisions_.push_back(std::move(rev));
}

// The pointer leads into revisions_, so it is good only while mu_ is held and nothing is pushed.
// RollbackPreview copies what it needs before it unlocks.
const FakeDropDesk::Revision* FakeDropDesk::FindLocked(const std::string& id) const {
  for (const auto& rev : revisions_)
    if (rev.id == id) return &rev;
  return nullptr;
}

Reply FakeDropDesk::List(const RecordedRequest& r) {
  if (auto refused = Refused(r)) return *refused;
  auto query = ParseQuery(r.query);
  if (!query) return Refuse(400, "malformed query");
  // With the page at most 2^31 and 250 tables per page, the products in the paging test stay near
  // 5.4 * 10^11, far inside int64_t.
  auto page = ParseInt(query->contains("page") ? query->at("page") : "1", 1, int64_t{1} << 31);
  auto per = ParseInt(query->contains("per") ? query->at("per") : "100", 1, kMaxPer);
  const std::string type = query->contains("type") ? query->at("type") : "npc";
  if (!page || !per || (type != "npc" && type != "system" && type != "all"))
    return Refuse(400, "bad page, per or type");
  const std::string search = Lower(query->contains("search") ? query->at("search") : "");

  std::lock_guard lock(mu_);
  const auto& live = revisions_.back().catalog;
  json items = json::array();
  json summary = {{"table_count", live.size()},
                  {"rule_count", RuleCount(live)},
                  {"npc_table_count", 0},
                  {"system_table_count", 0}};
  int64_t total = 0;
  for (const auto& [owner, t] : live) {
    // The summary counts the whole live catalog, so this comes before the filters. `total` below
    // counts only the tables that pass them.
    summary[owner < 0 ? "system_table_count" : "npc_table_count"] =
        summary[owner < 0 ? "system_table_count" : "npc_table_count"].get<int64_t>() + 1;
    if (type == "npc" && owner < 0) continue;
    if (type == "system" && owner >= 0) continue;
    const std::string name = t["owner_name"];
    // A search matches part of a name in any case, or the owner id as a whole: "1" finds owner 1
    // by its id, but not owner 10.
    if (!search.empty() && Lower(name).find(search) == std::string::npos &&
        std::to_string(owner) != search)
      continue;
    ++total;
    // Tables outside the page are counted but not listed, so `total` covers all matches. Page 2 at
    // 100 per page lists matches 101 to 200.
    if (total <= (*page - 1) * *per || total > *page * *per) continue;
    json counts = {{"weighted", 0}, {"independent", 0}, {"script", 0}};
    for (const auto& rule : t["rules"]) {
      const std::string rt = rule["roll_type"];
      // An import can bring in a roll type outside these three. It is skipped here, so the three
      // counts may add up to less than rule_count.
      if (counts.contains(rt)) counts[rt] = counts[rt].get<int64_t>() + 1;
    }
    items.push_back({{"owner_id", owner},
                     {"owner_name", name},
                     {"rule_count", t["rules"].size()},
                     {"weighted_count", counts["weighted"]},
                     {"independent_count", counts["independent"]},
                     {"script_count", counts["script"]}});
  }
  return JsonReply({{"items", items},
                    {"total", total},
                    {"page", *page},
                    {"per", *per},
                    {"summary", summary},
                    {"source_revision", revisions_.back().id}});
}

Reply FakeDropDesk::Get(const RecordedRequest& r) {
  if (auto refused = Refused(r)) return *refused;
  auto owner = ParseInt(r.Param("owner_id"), kMinOwner, kMaxOwner);
  auto query = ParseQuery(r.query);
  if (!owner || !query) return Refuse(400, "bad owner id or query");
  const std::string type = query->contains("type") ? query->at("type") : "";
  std::lock_guard lock(mu_);
  const auto& live = revisions_.back().catalog;
  auto it = live.find(*owner);
  // The type, when given, must agree with the sign of the id: asking for owner -1 as "npc" gives
  // 404 even though the table exists.
  const bool kind_ok = type.empty() || type == "all" || (type == "npc") == (*owner >= 0);
  if (it == live.end() || !kind_ok)
    return Refuse(404, "No drop table for owner #" + std::to_string(*owner) + ".");
  // Works on a copy, since the names and chances added below are for the reply and must not enter
  // the stored revision, whose text feeds the next revision id.
  json table = it->second;
  table["owner_id"] = *owner;
  table["npc_name_snapshot"] = table["owner_name"];
  // One more than the maximum, as in JudgeTable. The Goblin's coins with weight 600 and maximum
  // 1300 read "600 in 1301".
  const int64_t outcomes = table["weighted_roll_max"].get<int64_t>() + 1;
  for (auto& rule : table["rules"]) {
    rule["item_name"] = ItemName(rule["item_id"]);
    if (rule["roll_type"] == "weighted" && rule["enabled"] == true)
      rule["effective_chance"] =
          std::to_string(rule["weight"].get<int64_t>()) + " in " + std::to_string(outcomes);
  }
  json history = json::array();
  for (auto rev = revisions_.rbegin(); rev != revisions_.rend(); ++rev) {
    // A revision without an owner, an import or a rollback of the whole catalog, touches every
    // table and so belongs to each one's history.
    if (rev->owner_id && *rev->owner_id != *owner) continue;
    history.push_back({{"new_revision", rev->id},
                       {"summary", rev->summary},
                       {"actor_name", rev->actor_name},
                       {"published_at", rev->published_at},
                       {"audit_receipt_id",
                        rev->audit_receipt_id ? json(*rev->audit_receipt_id) : json(nullptr)}});
  }
  // The icon version comes from the first revision, so publishing does not change it; only an
  // import can.
  return JsonReply({{"table", table},
                    {"history", history},
                    {"source_revision", revisions_.back().id},
                    {"item_icon_version", "icons-" + Short(revisions_.front().id)}});
}

Reply FakeDropDesk::History(const RecordedRequest& r) {
  if (auto refused = Refused(r)) return *refused;
  auto query = ParseQuery(r.query);
  if (!query) return Refuse(400, "malformed query");
  auto limit = ParseInt(query->contains("limit") ? query->at("limit") : "50", 1, kMaxHistory);
  std::optional<int64_t> owner;
  if (query->contains("owner_id")) {
    owner = ParseInt(query->at("owner_id"), kMinOwner, kMaxOwner);
    if (!owner) return Refuse(400, "bad owner id");
  }
  if (!limit) return Refuse(400, "bad limit");
  std::lock_guard lock(mu_);
  json items = json::array();
  for (auto rev = revisions_.rbegin(); rev != revisions_.rend(); ++rev) {
    // The limit applies to the entries kept, newest first, so revisions of other owners do not use
    // it up.
    if (static_cast<int64_t>(items.size()) >= *limit) break;
    if (owner && rev->owner_id && *rev->owner_id != *owner) continue;
    items.push_back({{"new_revision", rev->id},
                     {"published_at", rev->published_at},
                     {"summary", rev->summary},
                     {"actor_name", rev->actor_name},
                     {"action", rev->action},
                     {"owner_id", rev->owner_id ? json(*rev->owner_id) : json(nullptr)},
                     {"table_count", rev->catalog.size()},
                     {"rule_count", RuleCount(rev->catalog)},
                     {"audit_receipt_id",
                      rev->audit_receipt_id ? json(*rev->audit_receipt_id) : json(nullptr)}});
  }
  return JsonReply({{"items", items}, {"source_revision", revisions_.back().id}});
}

// Judges and stores a plan whose expected revision, candidate, action and summary the caller has
// filled in. The caller holds mu_ and has already compared the expected revision with the live
// one. A plan that fails a gate is stored as well, so that Publish can answer with that reason
// instead of an unknown token.
json FakeDropDesk::PlanLocked(Plan plan) {
  std::vector<Gate> gates;
  for (const auto& [owner, t] : plan.candidate) {
    auto judged = JudgeTable(owner, t);
    // The first table supplies the starting gates, and a later table replaces a gate only when it
    // is the first to fail it. A candidate without tables, as after deleting the last one, has
    // only the revision gate added below.
    if (gates.empty()) {
      gates = judged;
      continue;
    }
    for (size_t i = 0; i < gates.size(); ++i)
      if (gates[i].passed && !judged[i].passed) gates[i] = judged[i];
  }
  // Added after the merge, because putting it in front earlier would shift the positions by which
  // the gates are paired.
  gates.insert(gates.begin(), Gate{"revision_current", true,
                                   "based on the live revision " + Short(plan.expected_revision)});
  plan.safe = std::all_of(gates.begin(), gates.end(), [](const Gate& g) { return g.passed; });
  json gate_list = json::array();
  for (const auto& g : gates)
    gate_list.push_back({{"name", g.name}, {"passed", g.passed}, {"detail", g.detail}});
  // The counter gives two previews of the same candidate different tokens, so using one plan does
  // not use up the other.
  const std::string token = "plan-" + std::to_string(next_plan_++) + "-" +
                            Sha256Hex(plan.summary + json(plan.candidate).dump()).substr(0, 24);
  plan.candidate_revision = CandidateRevision(plan.expected_revision, plan.candidate);
  const std::string& candidate_revision = plan.candidate_revision;
  json reply = {{"safe_to_publish", plan.safe},
                {"plan_token", token},
                {"summary", plan.summary},
                {"expected_revision", plan.expected_revision},
                {"candidate_revision", candidate_revision},
                {"rule_count", RuleCount(plan.candidate)},
                {"table_count", plan.candidate.size()},
                {"gates", gate_list}};
  // The move comes last: the reply and the token were built from the plan, and candidate_revision
  // refers to a member of it.
  plans_[token] = std::move(plan);
  return reply;
}

Reply FakeDropDesk::Preview(const RecordedRequest& r) {
  if (auto refused = Refused(r)) return *refused;
  const json body = r.Json();
  // A missing member reads as null through value(), so one type test covers both absent and
  // mistyped. The object test has to come first, because value() throws on anything else.
  if (!body.is_object() || !body.contains("table") || !body["table"].is_object() ||
      !body.value("operation", json()).is_string() ||
      !body.value("expected_revision", json()).is_string())
    return Refuse(400, "operation, expected_revision and table are required");
  const std::string operation = body["operation"];
  const json& table = body["table"];
  auto owner_it = table.find("owner_id");
  if (owner_it == table.end() || !owner_it->is_number_integer() ||
      owner_it->get<int64_t>() < kMinOwner || owner_it->get<int64_t>() > kMaxOwner)
    return Refuse(400, "table.owner_id must be an integer from -65535 to 14476");
  const int64_t owner = owner_it->get<int64_t>();

  std::lock_guard lock(mu_);
  const Revision& live = revisions_.back();
  if (body["expected_revision"] != live.id)
    return Refuse(409, "The live catalog is at " + Short(live.id) +
                           "; refresh before verifying so an intervening edit is kept.");
  Plan plan;
  plan.expected_revision = live.id;
  // The candidate is the whole live catalog with one table changed. Publishing replaces
  // everything, so a plan based on an older revision would undo the edits made in between.
  plan.candidate = live.catalog;
  plan.owner_id = owner;
  if (operation == "delete") {
    // owner_id is known to be present by now, so a size of one means that nothing else was sent.
    if (table.size() != 1) return Refuse(400, "a deletion names only the owner_id");
    if (!plan.candidate.erase(owner))
      return Refuse(404, "No drop table for owner #" + std::to_string(owner) + ".");
    plan.action = "delete";
    plan.summary = "Delete the drop table of #" + std::to_string(owner);
  } else if (operation == "upsert") {
    if (!table.value("rules", json()).is_array() ||
        !table.value("weighted_roll_max", json()).is_number_integer())
      return Refuse(400, "table.rules and table.weighted_roll_max are required");
    json rules = json::array();
    for (const auto& rule : table["rules"]) {
      std::string why;
      json clean = CleanRule(rule, why);
      if (!why.empty()) return Refuse(400, why);
      rules.push_back(std::move(clean));
    }
    // Get returns the owner's name under npc_name_snapshot too, so a table that was read and sent
    // back keeps it. When the name is left empty, an existing table keeps its present one.
    std::string name = table.value("npc_name_snapshot", "");
    auto old = plan.candidate.find(owner);
    if (name.empty() && old != plan.candidate.end()) name = old->second["owner_name"];
    // `old` must be read before the assignment to candidate[owner] below, which inserts the entry
    // for a new owner. The rule count in the summary is likewise taken before the rules are moved.
    // Saving the seeded Goblin unchanged gives "Update the drop table of #1 (Goblin): 3 rules".
    plan.action = old == plan.candidate.end() ? "create" : "update";
    plan.summary = (old == plan.candidate.end() ? "Create" : "Update") +
                   std::string(" the drop table of #") + std::to_string(owner) +
                   (name.empty() ? "" : " (" + name + ")") + ": " + std::to_string(rules.size()) +
                   " rules";
    plan.candidate[owner] = {{"owner_name", name},
                             {"weighted_roll_max", table["weighted_roll_max"]},
                             {"rules", std::move(rules)}};
  } else {
    return Refuse(400, "operation must be upsert or delete");
  }
  return JsonReply(PlanLocked(std::move(plan)));
}

Reply FakeDropDesk::RollbackPreview(const RecordedRequest& r) {
  if (auto refused = Refused(r)) return *refused;
  const json body = r.Json();
  if (!body.is_object() || !body.value("expected_revision", json()).is_string() ||
      !body.value("target_revision", json()).is_string() ||
      (body.contains("owner_id") && !body["owner_id"].is_number_integer()))
    return Refuse(400, "expected_revision and target_revision are required");
  std::lock_guard lock(mu_);
  const Revision& live = revisions_.back();
  if (body["expected_revision"] != live.id)
    return Refuse(409, "The live catalog is at " + Short(live.id) + "; refresh first.");
  const Revision* target = FindLocked(body["target_revision"]);
  if (!target)
    return Refuse(404, "There is no revision " + body["target_revision"].get<std::string>());
  Plan plan;
  plan.expected_revision = live.id;
  plan.action = "rollback";
  // With an owner, only that table goes back and the rest stays live. If the target revision did
  // not have the table, restoring means removing it. Without an owner the whole catalog is taken
  // from the target, and the plan's owner stays unset.
  if (body.contains("owner_id")) {
    const int64_t owner = body["owner_id"];
    plan.owner_id = owner;
    plan.candidate = live.catalog;
    auto then = target->catalog.find(owner);
    if (then == target->catalog.end()) {
      plan.candidate.erase(owner);
    } else {
      plan.candidate[owner] = then->second;
    }
    plan.summary = "Restore #" + std::to_string(owner) + " to " + Short(target->id);
  } else {
    plan.candidate = target->catalog;
    plan.summary = "Restore the whole catalog to " + Short(target->id);
  }
  return JsonReply(PlanLocked(std::move(plan)));
}

Reply FakeDropDesk::Publish(const RecordedRequest& r) {
  Caller who;
  if (auto refused = Refused(r, &who)) return *refused;
  const json body = r.Json();
  if (!body.is_object() || !body.value("plan_token", json()).is_string() ||
      !body.value("confirm", json()).is_boolean())
    return Refuse(400, "plan_token and confirm are required");
  // Refused before the plan is looked up, so an unconfirmed request leaves the plan usable.
  if (body["confirm"] != true) return Refuse(400, "a publication must be confirmed");
  std::lock_guard lock(mu_);
  auto it = plans_.find(body["plan_token"]);
  if (it == plans_.end()) return Refuse(404, "unknown plan token");
  Plan& plan = it->second;
  // A used plan would fail the revision test below as well, since its own publication moved the
  // live id. Testing `used` first gives the more exact answer.
  if (plan.used) return Refuse(409, "This plan was already used; verify again.");
  if (!plan.safe) return Refuse(409, "This plan failed a gate and cannot be published.");
  // This must be a copy: pushing a revision can move the list's elements, and the reply still
  // needs the old id.
  const std::string previous = revisions_.back().id;
  if (plan.expected_revision != previous)
    return Refuse(409, "The live catalog moved on since this plan was verified.");
  plan.used = true;
  Revision rev;
  rev.summary = plan.summary;
  rev.actor_name = who.name;
  rev.action = plan.action;
  rev.owner_id = plan.owner_id;
  rev.audit_receipt_id = next_receipt_++;
  rev.catalog = plan.candidate;
  // The id shown by the preview is taken over as it is. It is still right because the live
  // revision is the one it was computed from.
  rev.id = plan.candidate_revision;
  PushRevisionLocked(std::move(rev));
  ++publishes_;
  return JsonReply({{"source_revision", revisions_.back().id},
                    {"previous_revision", previous},
                    {"summary", revisions_.back().summary}});
}

}  // namespace morvi::testing
