/*
 * Answers list, read and save requests for interface definitions out of one map from id to JSON
 * text. Each handler checks the session first, then its arguments, and takes the lock just before
 * it touches the map. The text is what is kept: reads parse it again on each request, so a save
 * shows in the next list without any cache to refresh. Put and Save both store text that is known
 * to parse, and the readers rely on that because they parse without an error path.
 */
#include "testing/fake_interface_desk.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "content/interface_endpoints.h"
#include "testing/desk_text.h"
#include "testing/fake_query.h"
#include "testing/standalone_desk.h"

namespace morvi::testing {
namespace {

using nlohmann::json;
namespace ep = morvi::endpoints;

constexpr int64_t kMaxPer = 500;
constexpr int64_t kMinId = -(int64_t{1} << 31);
constexpr int64_t kMaxId = int64_t{1} << 31;

Reply Refuse(int status, const std::string& error) { return JsonReply({{"error", error}}, status); }

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A missing key and a value of another kind both give the fallback, so a definition with a width
// of "wide" or 3.5 lists as 0 instead of throwing.
int64_t IntOf(const json& def, const char* key, int64_t fallback = 0) {
  auto it = def.find(key);
  return it != def.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

// The first non-empty text in this order wins, and an empty one falls through to the next key. In
// the seeded world 3001 is labelled by its message, 3004 by its sprite name and 3000 by its name,
// while 3003 has none of the four and gets "".
std::string LabelOf(const json& def) {
  for (const char* key : {"disabledMessage", "tooltip", "spriteDisabledName", "name"}) {
    auto it = def.find(key);
    if (it != def.end() && it->is_string() && !it->get<std::string>().empty()) return *it;
  }
  return "";
}

}  // namespace

FakeInterfaceDesk::FakeInterfaceDesk(Authorize authorize) : authorize_(std::move(authorize)) {}

// The handlers hold a bare pointer to this desk, so it must outlive whatever serves the routes.
std::vector<FakeRoute> FakeInterfaceDesk::Routes() {
  return {
      LauncherRoute(ep::kInterfaces, [this](const RecordedRequest& r) { return List(r); }),
      LauncherRoute(ep::kInterface, [this](const RecordedRequest& r) { return Show(r); }),
      LauncherRoute(ep::kInterfaceSave, [this](const RecordedRequest& r) { return Save(r); }),
  };
}

// A definition without an integer "interfaceId" lands under id 0, and an id already present is
// replaced. Put does not count as a save.
void FakeInterfaceDesk::Put(const json& def) {
  std::lock_guard lock(mu_);
  texts_[IntOf(def, "interfaceId")] = def.dump(2);
}

// Put takes the lock for each definition, so this must not be called with mu_ held: std::mutex
// cannot be locked twice by one thread.
void FakeInterfaceDesk::SeedWorld() {
  Put({{"interfaceId", 3000},
       {"parentId", 3000},
       {"type", 0},
       {"width", 512},
       {"height", 334},
       {"children", {3001, 3002, 3003, 3004}},
       {"childX", {16, 8, 20, 440}},
       {"childY", {10, 36, 60, 12}},
       {"scrollMax", 0},
       {"name", "Bank"}});
  Put({{"interfaceId", 3001},
       {"parentId", 3000},
       {"type", 4},
       {"width", 200},
       {"height", 20},
       {"disabledMessage", "The Bank of Morvi"},
       {"textColor", 0xFF981F},
       {"fontIndex", 2},
       {"textShadow", true},
       {"centerText", false}});
  Put({{"interfaceId", 3002},
       {"parentId", 3000},
       {"type", 3},
       {"width", 496},
       {"height", 290},
       {"disabledColor", 0x3E3529},
       {"isFilled", false}});
  Put({{"interfaceId", 3003},
       {"parentId", 3000},
       {"type", 2},
       {"width", 4},
       {"height", 7},
       {"invSpritePadX", 10},
       {"invSpritePadY", 4},
       {"isInventoryInterface", true},
       {"inv2Actions", {"Withdraw-1", "Withdraw-10", ""}},
       {"inv2Sprites", json::array()}});
  Put({{"interfaceId", 3004},
       {"parentId", 3000},
       {"type", 5},
       {"width", 32},
       {"height", 32},
       {"spriteDisabledName", "bankicon,0"}});
  Put({{"interfaceId", 3100},
       {"parentId", 3100},
       {"type", 4},
       {"width", 120},
       {"height", 16},
       {"disabledMessage", "Welcome to Morvi"},
       {"textColor", 0}});
}

json FakeInterfaceDesk::Definition(int64_t id) const {
  std::lock_guard lock(mu_);
  auto it = texts_.find(id);
  return it == texts_.end() ? json(nullptr) : json::parse(it->second);
}

size_t FakeInterfaceDesk::SaveCount() const {
  std::lock_guard lock(mu_);
  return saves_;
}

Reply FakeInterfaceDesk::List(const RecordedRequest& r) {
  if (!authorize_(r)) return Refuse(401, "unauthenticated");
  auto query = ParseQuery(r.query);
  if (!query) return Refuse(400, "malformed query");
  // A key that is absent and one sent empty look the same from here on, so "page=" means page 1
  // just as no page does.
  auto value = [&](const char* key) { return query->contains(key) ? query->at(key) : ""; };
  auto page = ParseInt(value("page").empty() ? "1" : value("page"), 1, int64_t{1} << 31);
  auto per = ParseInt(value("per").empty() ? "200" : value("per"), 1, kMaxPer);
  if (!page || !per) return Refuse(400, "bad page or per");
  std::optional<int64_t> parent, type;
  if (!value("parent").empty() && !(parent = ParseInt(value("parent"), kMinId, kMaxId)))
    return Refuse(400, "parent must be an integer");
  if (!value("type").empty() && !(type = ParseInt(value("type"), kMinId, kMaxId)))
    return Refuse(400, "type must be an integer");
  const std::string top = value(ep::kInterfaceTopKey);
  if (!top.empty() && top != "1") return Refuse(400, "top must be 1");
  const std::string search = Lower(value("search"));

  std::lock_guard lock(mu_);
  json items = json::array();
  int64_t total = 0;
  for (const auto& [id, text] : texts_) {
    json def = json::parse(text);
    // The fallback of -1 stands for a definition without a parent, so it is not mistaken for a
    // child of interface 0.
    const int64_t parent_id = IntOf(def, "parentId", -1);
    if (parent && parent_id != *parent) continue;
    if (type && IntOf(def, "type", -1) != *type) continue;
    // A root is its own parent. With top=1 the seeded world lists 3000 and 3100 and drops the four
    // children.
    if (top == "1" && parent_id != id) continue;
    const std::string label = LabelOf(def);
    // An id has to match in full while a label may match in part: "300" finds no id in the seeded
    // world, "3001" finds one, and "bank" finds the labels of 3000, 3001 and 3004.
    if (!search.empty() && std::to_string(id) != search &&
        Lower(label).find(search) == std::string::npos)
      continue;
    // Counting goes before the page test and the loop runs to the end, so the total covers all
    // matches and not just this page. With page 2 and per 2, matches 3 and 4 are listed; a page
    // past the end gives an empty list with the right total.
    ++total;
    if (total <= (*page - 1) * *per || total > *page * *per) continue;
    const json children = def.value("children", json::array());
    items.push_back({{"id", id},
                     {"parent", parent_id},
                     {"type", IntOf(def, "type", -1)},
                     {"label", label},
                     {"width", IntOf(def, "width")},
                     {"height", IntOf(def, "height")},
                     {"has_children", children.is_array() && !children.empty()}});
  }
  return JsonReply({{"total", total}, {"page", *page}, {"per", *per}, {"items", items}});
}

Reply FakeInterfaceDesk::Show(const RecordedRequest& r) {
  if (!authorize_(r)) return Refuse(401, "unauthenticated");
  auto id = ParseInt(r.Param("id"), kMinId, kMaxId);
  if (!id) return Refuse(400, "bad id");
  std::lock_guard lock(mu_);
  auto it = texts_.find(*id);
  if (it == texts_.end()) return Refuse(404, "No interface #" + std::to_string(*id) + ".");
  return JsonReply({{"id", *id}, {"json", it->second}, {"def", json::parse(it->second)}});
}

Reply FakeInterfaceDesk::Save(const RecordedRequest& r) {
  if (!authorize_(r)) return Refuse(401, "unauthenticated");
  auto id = ParseInt(r.Param("id"), kMinId, kMaxId);
  if (!id) return Refuse(400, "bad id");
  const json body = r.Json();
  // The object test must come first, since value() throws on anything else. A missing "json"
  // becomes null and is refused along with numbers and objects.
  if (!body.is_object() || !body.value("json", json()).is_string())
    return Refuse(400, "json must be a text");
  const std::string text = body["json"];
  // Parsing without exceptions turns bad text into a discarded value, which is answered with 400.
  // This runs before the id is looked up, so a bad text for an unknown id gets 400 and not 404.
  json def = json::parse(text, nullptr, false);
  if (def.is_discarded() || !def.is_object()) return Refuse(400, "json is not a JSON object");
  std::lock_guard lock(mu_);
  auto it = texts_.find(*id);
  if (it == texts_.end()) return Refuse(404, "No interface #" + std::to_string(*id) + ".");
  // The text is kept byte for byte, spacing and key order included, so the size and digest
  // answered below describe exactly what the next read returns. Storing the parsed value would
  // change both.
  it->second = text;
  ++saves_;
  return JsonReply(
      {{"id", *id}, {"size", text.size()}, {"sha256", Sha256Hex(text)}, {"fields", def}});
}

// The stand-alone fake's interface definitions, seeded with its world.
std::unique_ptr<FakeDesk> StandaloneInterfaceDesk(const StandaloneAccount& account) {
  auto desk = std::make_unique<FakeInterfaceDesk>(account.signed_in);
  desk->SeedWorld();
  return desk;
}

}  // namespace morvi::testing
