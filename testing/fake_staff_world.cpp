/*
 * Fills the three fake desks with one small world in which the content desk's definitions share
 * ids with shops and drop tables. A fixed list of items and NPCs comes first, under ids counted
 * from 1. The store and drop desks then seed their own worlds, and the loops read these back to
 * define the items they mention, so both SeedWorld() calls must come before the loops. Shopkeepers
 * come last, from a table of names.
 */
#include "testing/fake_staff_world.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace morvi::testing {
namespace {

using nlohmann::json;

// The stats are remainders of the id, so an id gives the same stats in every run: item 1205 weighs
// 0.5 (1205 % 7 is 1, halved) and has melee accuracy 0, defence 1 and strength 5.
json ItemDefinition(const std::string& name, int64_t id, int64_t price) {
  return {{"name", name},
          {"examine", "A " + name + "."},
          {"price", price},
          {"weight", static_cast<double>(id % 7) / 2},
          {"meleeAccuracy", id % 5},
          {"rangedAccuracy", 0},
          {"magicAccuracy", 0},
          {"meleeDefence", id % 4},
          {"rangedDefence", 0},
          {"magicDefence", 0},
          {"meleeStrength", id % 6},
          {"rangedStrength", 0},
          {"magicStrength", 0},
          {"prayer", 0}};
}

// NPC 506 gets combat level 80 and health 109 (506 % 40 is 26), size 3 and no aggression. The
// combat type override is null unless the id divides by 5.
json NpcDefinition(const std::string& name, int64_t id) {
  return {{"name", name},
          {"combatLevel", 2 + 3 * (id % 40)},
          {"health", 5 + 4 * (id % 40)},
          {"size", 1 + id % 3},
          {"combatTypeOverride", id % 5 == 0 ? json(id % 7) : json(nullptr)},
          {"aggressive", id % 4 == 0}};
}

// The items of the drop tables that no shop knows.
const std::map<int64_t, std::string>& DropItemNames() {
  static const std::map<int64_t, std::string> names = {
      {526, "Bones"},          {985, "Tooth half of key"}, {987, "Loop half of key"},
      {1205, "Bronze dagger"}, {1623, "Uncut sapphire"},   {1739, "Cowhide"},
      {2132, "Raw beef"}};
  return names;
}

// The shopkeepers, by the NPC id their shop names.
const std::map<int64_t, std::string>& ShopkeeperNames() {
  // A shop holds only the id of its keeper, so a shop seeded with another keeper needs an entry
  // here to get a named NPC.
  static const std::map<int64_t, std::string> names = {
      {506, "Shop assistant"}, {551, "Sword shopkeeper"}, {558, "Fishing shopkeeper"}};
  return names;
}

}  // namespace

void SeedStaffWorld(FakeContentDesk& content, FakeStoreDesk& stores, FakeDropDesk& drops) {
  // A small world to search, with names to find.
  const char* const items[] = {
      "Bronze sword", "Iron sword",    "Steel sword",  "Mithril sword", "Rune sword",
      "Bronze axe",   "Iron axe",      "Steel axe",    "Wooden shield", "Oak shortbow",
      "Willow bow",   "Leather boots", "Leather body", "Iron helm",     "Steel platebody",
      "Bread",        "Cooked trout",  "Lobster",      "Shark",         "Fishing rod",
      "Tinderbox",    "Hammer",        "Chisel",       "Rope",          "Gold ring"};
  int64_t id = 1;
  for (const char* name : items) {
    content.SeedDefinition("item", id, ItemDefinition(name, id, 10 * id));
    ++id;
  }
  const char* const npcs[] = {"Goblin",      "Guard",        "Banker",       "Cow",
                              "Chicken",     "Giant rat",    "Man",          "Woman",
                              "Dark wizard", "Hill giant",   "Skeleton",     "Zombie",
                              "Shopkeeper",  "Fishing spot", "Cook",         "Al-Kharid warrior",
                              "Barbarian",   "Black knight", "White knight", "Imp",
                              "Guard dog",   "Giant spider", "Lesser demon", "Moss giant",
                              "Ice warrior"};
  id = 1;
  for (const char* name : npcs) {
    content.SeedDefinition("npc", id, NpcDefinition(name, id));
    ++id;
  }

  stores.SeedWorld();
  drops.SeedWorld();
  // What the shops stock, under the shops' names for it.
  for (int64_t shop : stores.ShopIds()) {
    const auto now = stores.ShopNow(shop);
    for (const auto& slot : now->items) {
      auto name = stores.ItemName(slot.item_id);
      content.SeedDefinition("item", slot.item_id,
                             ItemDefinition(name ? *name : "Item", slot.item_id, slot.sell_price));
    }
  }
  // What the drop tables name, under the shops' name where a shop has one.
  for (int64_t owner : drops.LiveOwners()) {
    const json table = drops.LiveTable(owner);
    for (const auto& rule : table["rules"]) {
      // A rule whose item_id is null or otherwise not an integer names no item, so it gets no
      // definition.
      if (!rule["item_id"].is_number_integer()) continue;
      const int64_t item = rule["item_id"].get<int64_t>();
      auto name = stores.ItemName(item);
      auto known = DropItemNames().find(item);
      // The store desk's name wins; the local table only fills in when the store desk has none.
      if (!name && known != DropItemNames().end()) name = known->second;
      // The test rejects the name "Item", so a drop item that neither source can name shows up
      // there.
      content.SeedDefinition("item", item, ItemDefinition(name ? *name : "Item", item, 1));
    }
  }
  for (const auto& [npc, name] : ShopkeeperNames())
    content.SeedDefinition("npc", npc, NpcDefinition(name, npc));
}

}  // namespace morvi::testing
