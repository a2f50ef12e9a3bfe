/*
 * Answers the shop catalog requests from shops and items held in memory under one mutex. A request
 * first passes the permission check, then its handler parses the input, takes the lock and builds
 * the reply. Methods ending in Locked expect the caller to hold the lock already, since std::mutex
 * cannot be taken twice by one thread. A save checks everything against the stored shop before it
 * writes, then raises the serial from which the revision is built, so an editor holding the old
 * revision is refused.
 */
#include "testing/fake_store_desk.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "admin/store_endpoints.h"
#include "testing/fake_query.h"

namespace morvi::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kScope = "live";
constexpr const char* kPermission = "game.shop.manage-stock";
constexpr int64_t kMaxPer = 200;
// 2^31 - 1, the largest signed 32-bit value; it caps stock amounts as well as prices.
constexpr int64_t kMaxPrice = 2147483647;
const std::vector<std::string> kCurrencies = {"COINS", "TOKKUL", "PK_POINTS"};

Reply Refusal(int status, const std::string& error) {
  return JsonReply({{"error", error}}, status);
}

// A reply whose members keep the order they were written in.
Reply Ordered(const ordered_json& body) {
  // A plain json object sorts its keys, so the ordered body is dumped here directly; JsonReply()
  // supplies only the rest of the reply.
  Reply reply = JsonReply(nullptr);
  reply.body = body.dump();
  return reply;
}

// Folds ASCII letters only; other bytes, such as those of UTF-8 letters, stay as they are.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// An integer member of `body` of JSON integer type in [lo, hi].
std::optional<int64_t> Member(const json& body, const char* key, int64_t lo, int64_t hi) {
  // contains() is false for anything but an object, so a stock row that is a string or a number
  // ends here and body[key] is not reached. A value written as 5.0 is a float to the JSON library
  // and is refused too.
  if (!body.contains(key) || !body[key].is_number_integer()) return std::nullopt;
  auto v = body[key].get<int64_t>();
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

}  // namespace

FakeStoreDesk::FakeStoreDesk(Authorize authorize) : authorize_(std::move(authorize)) {}

std::vector<FakeRoute> FakeStoreDesk::Routes() {
  namespace ep = endpoints;
  // Wraps a handler so that it runs only after Refuse() lets the request through. The routes keep
  // a pointer to this desk, so the desk must outlive them.
  auto route = [this](const api::Endpoint& e,
                      Reply (FakeStoreDesk::*handler)(const RecordedRequest&)) {
    return LauncherRoute(e, [this, handler](const RecordedRequest& r) {
      if (auto refused = Refuse(r)) return *refused;
      return (this->*handler)(r);
    });
  };
  return {route(ep::kStores, &FakeStoreDesk::List), route(ep::kStore, &FakeStoreDesk::Get),
          route(ep::kStoreSave, &FakeStoreDesk::Save),
          route(ep::kStoreEnums, &FakeStoreDesk::Enums),
          route(ep::kStoreItemDefinition, &FakeStoreDesk::ItemDefinition)};
}

// No session gives 401 before permissions are looked at; a session without the shop permission
// gives 403. Nothing means the request may go on.
std::optional<Reply> FakeStoreDesk::Refuse(const RecordedRequest& r) const {
  auto permissions = authorize_(r);
  if (!permissions) return Refusal(401, "unauthorized");
  if (std::find(permissions->begin(), permissions->end(), kPermission) == permissions->end())
    return Refusal(403, "forbidden");
  return std::nullopt;
}

void FakeStoreDesk::SeedItem(int64_t id, std::string name, int64_t price, int64_t sell_floor) {
  std::lock_guard lock(mu_);
  items_[id] = Item{std::move(name), price, sell_floor};
}

// Stores the shop without the checks of Save(), and starts its serial at 1 even when the id was in
// use.
void FakeStoreDesk::SeedShop(int64_t id, Shop shop) {
  std::lock_guard lock(mu_);
  shops_[id] = Stored{std::move(shop), 1};
}

void FakeStoreDesk::ChangeElsewhere(int64_t id, const std::string& name) {
  std::lock_guard lock(mu_);
  // at() throws for an unknown id, here and in Revision(), whereas ShopNow() returns nothing.
  auto& s = shops_.at(id);
  s.shop.name = name;
  ++s.serial;
}

std::optional<FakeStoreDesk::Shop> FakeStoreDesk::ShopNow(int64_t id) const {
  std::lock_guard lock(mu_);
  auto it = shops_.find(id);
  if (it == shops_.end()) return std::nullopt;
  return it->second.shop;
}

std::string FakeStoreDesk::Revision(int64_t id) const {
  std::lock_guard lock(mu_);
  return RevisionLocked(id, shops_.at(id));
}

size_t FakeStoreDesk::Saves() const {
  std::lock_guard lock(mu_);
  // Counts applied saves only; refused saves and ChangeElsewhere() leave it alone.
  return static_cast<size_t>(changes_);
}

// Shop 1 starts as "shop1-rev1-" plus a number made from its name. The serial makes the revision
// change even when a save keeps the name. std::hash may differ between standard libraries, so
// tests should ask Revision() rather than spell the text out.
std::string FakeStoreDesk::RevisionLocked(int64_t id, const Stored& s) const {
  return "shop" + std::to_string(id) + "-rev" + std::to_string(s.serial) + "-" +
         std::to_string(std::hash<std::string>{}(s.shop.name) % 100000);
}

ordered_json FakeStoreDesk::DetailLocked(int64_t id, const Stored& s) const {
  ordered_json items = ordered_json::array();
  int64_t position = 0;
  for (const auto& slot : s.shop.items) {
    auto item = items_.find(slot.item_id);
    // An item missing from the catalog shows an empty name and floor 0. Only SeedShop() can bring
    // one in, as Save() refuses unknown items.
    int64_t floor = item == items_.end() ? 0 : item->second.sell_floor;
    // Positions are counted afresh from 0, so rows saved at 2 and 7 are read back as 0 and 1. The
    // two limits sent along are the ones Save() enforces.
    items.push_back({{"position", position++},
                     {"itemId", slot.item_id},
                     {"itemName", item == items_.end() ? "" : item->second.name},
                     {"amount", slot.amount},
                     {"currentAmount", slot.current_amount},
                     {"sellPrice", slot.sell_price},
                     {"buyPrice", slot.buy_price},
                     {"configuredSellFloor", floor},
                     {"minimumAllowedSellPrice", floor},
                     {"maximumAllowedBuyPrice", slot.sell_price}});
  }
  const Shop& shop = s.shop;
  return {{"id", id},
          {"name", shop.name},
          {"npcId", shop.npc_id},
          {"currency", shop.currency},
          {"canBuyFromPlayer", shop.can_buy_from_player},
          {"canSellToPlayer", shop.can_sell_to_player},
          {"restockIntervalSeconds", shop.restock_interval_seconds},
          {"revision", RevisionLocked(id, s)},
          {"scope", kScope},
          {"items", std::move(items)}};
}

Reply FakeStoreDesk::List(const RecordedRequest& r) {
  auto query = ParseQuery(r.query);
  if (!query) return Refusal(400, "malformed query");
  for (const auto& [key, value] : *query)
    if (key != "search" && key != "page" && key != "per") return Refusal(400, "malformed query");
  // The cap on the page keeps the offset computed below far from overflow: 2^30 pages of 200 is
  // about 2.1 * 10^11.
  auto page = ParseInt(query->contains("page") ? query->at("page") : "1", 1, 1 << 30);
  auto per = ParseInt(query->contains("per") ? query->at("per") : "50", 1, kMaxPer);
  if (!page || !per) return Refusal(400, "malformed paging");
  std::string search = query->contains("search") ? Lower(query->at("search")) : "";
  std::lock_guard lock(mu_);
  std::vector<int64_t> matches;
  for (const auto& [id, s] : shops_) {
    const Shop& shop = s.shop;
    // The name matches on any part, the currency and the NPC id only in full: "coins" finds the
    // shops that trade in COINS, but "tok" does not find TOKKUL. An empty search matches every
    // shop.
    if (search.empty() || Lower(shop.name).find(search) != std::string::npos ||
        Lower(shop.currency) == search || std::to_string(shop.npc_id) == search)
      matches.push_back(id);
  }
  ordered_json stores = ordered_json::array();
  // Page 2 of 50 starts at match 50. A page past the end gives an empty list, with the total still
  // right.
  for (size_t i = static_cast<size_t>((*page - 1) * *per);
       i < matches.size() && stores.size() < static_cast<size_t>(*per); ++i) {
    const Stored& s = shops_.at(matches[i]);
    stores.push_back({{"id", matches[i]},
                      {"name", s.shop.name},
                      {"npcId", s.shop.npc_id},
                      {"currency", s.shop.currency},
                      {"canBuyFromPlayer", s.shop.can_buy_from_player},
                      {"canSellToPlayer", s.shop.can_sell_to_player},
                      {"restockIntervalSeconds", s.shop.restock_interval_seconds},
                      {"itemCount", s.shop.items.size()},
                      {"revision", RevisionLocked(matches[i], s)}});
  }
  ordered_json reply{{"total", matches.size()},
                     {"page", *page},
                     {"per", *per},
                     {"scope", kScope},
                     {"stores", std::move(stores)}};
  return Ordered(reply);
}

Reply FakeStoreDesk::Get(const RecordedRequest& r) {
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX);
  if (!id) return Refusal(400, "malformed store id");
  std::lock_guard lock(mu_);
  auto it = shops_.find(*id);
  if (it == shops_.end()) return Refusal(404, "shop_not_found");
  return Ordered(DetailLocked(*id, it->second));
}

Reply FakeStoreDesk::Save(const RecordedRequest& r) {
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX);
  if (!id) return Refusal(400, "malformed store id");
  json body = r.Json();
  if (!body.is_object() || !body.contains("expectedRevision") ||
      !body["expectedRevision"].is_string() || !body.contains("name") ||
      !body["name"].is_string() || !body.contains("currency") || !body["currency"].is_string() ||
      !body.contains("canBuyFromPlayer") || !body["canBuyFromPlayer"].is_boolean() ||
      !body.contains("canSellToPlayer") || !body["canSellToPlayer"].is_boolean() ||
      !body.contains("items") || !body["items"].is_array())
    return Refusal(400, "malformed store");
  auto npc = Member(body, "npcId", 0, 65535);
  auto restock = Member(body, "restockIntervalSeconds", 1, 3600);
  if (!npc) return Refusal(400, "npcId must be 0 to 65535");
  if (!restock) return Refusal(400, "restockIntervalSeconds must be 1 to 3600");
  std::string name = body["name"];
  if (name.empty() || name.size() > 80) return Refusal(400, "name must be 1 to 80 characters");
  std::string currency = body["currency"];
  if (std::find(kCurrencies.begin(), kCurrencies.end(), currency) == kCurrencies.end())
    return Refusal(400, "unknown currency");

  std::lock_guard lock(mu_);
  auto it = shops_.find(*id);
  if (it == shops_.end()) return Refusal(404, "shop_not_found");
  Stored& stored = it->second;
  // Checked before the stock rows, so a stale editor gets 409 even when its rows are malformed as
  // well.
  if (body["expectedRevision"] != RevisionLocked(*id, stored))
    return Refusal(409, "shop_revision_changed");

  // The rows in the order of their positions; each position once.
  std::vector<std::pair<int64_t, Slot>> rows;
  std::set<int64_t> positions;
  for (const auto& row : body["items"]) {
    auto position = Member(row, "position", 0, 1 << 20);
    auto item = Member(row, "itemId", 0, INT64_MAX);
    auto amount = Member(row, "amount", 0, kMaxPrice);
    auto sell = Member(row, "sellPrice", 0, kMaxPrice);
    auto buy = Member(row, "buyPrice", -1, kMaxPrice);
    if (!row.is_object() || !position || !item || !amount || !sell || !buy)
      return Refusal(400, "malformed stock row");
    if (!positions.insert(*position).second) return Refusal(400, "duplicate position");
    auto known = items_.find(*item);
    if (known == items_.end()) return Refusal(400, "unknown item " + std::to_string(*item));
    if (*sell < known->second.sell_floor)
      return Refusal(400, "sellPrice of item " + std::to_string(*item) + " is below its floor " +
                              std::to_string(known->second.sell_floor));
    if (*buy > *sell) return Refusal(400, "buyPrice cannot exceed sellPrice");
    // A new item starts with its live stock at the target. A kept one retains its live stock,
    // capped by the new target: with 3 left, a target of 10 gives 3 and a target of 2 gives 2.
    Slot slot{*item, *amount, *amount, *sell, *buy};
    for (const auto& old : stored.shop.items)
      if (old.item_id == *item) slot.current_amount = std::min(old.current_amount, *amount);
    rows.emplace_back(*position, slot);
  }
  // Gaps between positions are allowed. No two are equal, so the order after the sort is fully
  // determined.
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // Must be taken before the name and the serial change, as both are part of the revision.
  std::string previous = RevisionLocked(*id, stored);
  stored.shop.name = name;
  stored.shop.npc_id = *npc;
  stored.shop.currency = currency;
  stored.shop.can_buy_from_player = body["canBuyFromPlayer"];
  stored.shop.can_sell_to_player = body["canSellToPlayer"];
  stored.shop.restock_interval_seconds = *restock;
  stored.shop.items.clear();
  for (auto& row : rows) stored.shop.items.push_back(row.second);
  ++stored.serial;
  ++changes_;
  // Built after the serial was raised, so newRevision equals the revision inside "fresh". The
  // change ids lie above 2^53, where a double no longer holds every integer: the second save gives
  // 9007199254740995, which a client must read as a 64-bit integer.
  ordered_json reply{{"id", *id},
                     {"status", "applied"},
                     {"changeId", int64_t{9007199254740993} + changes_},
                     {"previousRevision", previous},
                     {"newRevision", RevisionLocked(*id, stored)},
                     {"liveMessage", "Applied to the live gameserver and the shop catalog."},
                     {"fresh", DetailLocked(*id, stored)}};
  return Ordered(reply);
}

Reply FakeStoreDesk::Enums(const RecordedRequest&) {
  // The same list that Save() checks against; it is constant, so no lock is needed.
  return JsonReply({{"currencies", kCurrencies}});
}

Reply FakeStoreDesk::ItemDefinition(const RecordedRequest& r) {
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX);
  if (!id) return Refusal(400, "malformed item id");
  std::lock_guard lock(mu_);
  auto it = items_.find(*id);
  if (it == items_.end()) return Refusal(404, "item_not_found");
  return JsonReply(
      {{"id", *id}, {"name", it->second.name}, {"price", it->second.price}, {"scope", kScope}});
}

// Takes no lock itself, because SeedItem() and SeedShop() each do.
void FakeStoreDesk::SeedWorld() {
  const std::pair<const char*, int64_t> items[] = {
      {"Coins", 1},       {"Bronze sword", 26}, {"Iron sword", 91}, {"Steel sword", 325},
      {"Bread", 12},      {"Cooked trout", 20}, {"Lobster", 150},   {"Shark", 300},
      {"Fishing rod", 5}, {"Tinderbox", 1},     {"Hammer", 1},      {"Chisel", 1},
      {"Rope", 18},       {"Pot", 1},           {"Bucket", 2},      {"Bronze pickaxe", 1}};
  int64_t id = 995;
  for (const auto& [name, price] : items) {
    // The floor is half the price, rounded down: 162 for the steel sword at 325, 0 for an item at
    // 1.
    SeedItem(id, name, price, price / 2);
    // Coins get 995 and the rest 1277, 1279 and so on up to 1305. The shops below use these ids as
    // literals, so a new item belongs at the end of the list; one in the middle would shift the
    // ids after it.
    id = id == 995 ? 1277 : id + 2;
  }
  // Live stock starts at the target. The seeded rows keep within the limits of Save(), so a shop
  // can be saved back unchanged.
  auto slot = [](int64_t item, int64_t amount, int64_t sell, int64_t buy) {
    return Slot{item, amount, amount, sell, buy};
  };
  SeedShop(1, Shop{"Lumbridge General Store",
                   506,
                   "COINS",
                   true,
                   true,
                   10,
                   {slot(1293, 5, 1, 0), slot(1295, 3, 1, -1), slot(1283, 2, 12, 6)}});
  SeedShop(2, Shop{"Varrock Swordshop",
                   551,
                   "COINS",
                   true,
                   true,
                   30,
                   {slot(1277, 10, 26, 10), slot(1279, 6, 91, 40), slot(1281, 4, 325, 130)}});
  SeedShop(3, Shop{"Port Sarim Fishing Shop",
                   558,
                   "COINS",
                   false,
                   true,
                   60,
                   {slot(1291, 5, 5, 2), slot(1293, 10, 1, 0)}});
  // The odd one out: no keeper, no stock and another currency.
  SeedShop(4, Shop{"TzHaar Ore and Gem Store", 0, "TOKKUL", false, true, 120, {}});
}

}  // namespace morvi::testing
