#include "testing/fake_staff_world.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvi::testing {
namespace {

using nlohmann::json;

// The staff world's ids refer to each other: whatever a shop or a drop
// table names is there to open in the item and NPC editors, by the same
// name.
TEST(StaffWorldTest, EveryIdAShopOrADropTableNamesIsADefinition) {
  FakeContentDesk content([](const RecordedRequest&) { return std::optional<std::string>(); });
  FakeStoreDesk stores(
      [](const RecordedRequest&) { return std::optional<std::vector<std::string>>(); });
  FakeDropDesk drops([](const RecordedRequest&) { return std::optional<FakeDropDesk::Caller>(); });
  SeedStaffWorld(content, stores, drops);

  ASSERT_FALSE(stores.ShopIds().empty());
  for (int64_t shop : stores.ShopIds()) {
    const auto now = stores.ShopNow(shop);
    if (now->npc_id != 0) {
      EXPECT_FALSE(content.LiveDefinition("npc", now->npc_id).is_null()) << now->name;
    }
    for (const auto& slot : now->items) {
      const json item = content.LiveDefinition("item", slot.item_id);
      ASSERT_FALSE(item.is_null()) << now->name << " item " << slot.item_id;
      EXPECT_EQ(item["name"], *stores.ItemName(slot.item_id));
    }
  }
  size_t rules = 0;
  ASSERT_FALSE(drops.LiveOwners().empty());
  for (int64_t owner : drops.LiveOwners()) {
    const json table = drops.LiveTable(owner);
    // A negative owner is a system table, not an NPC.
    if (owner > 0) {
      const json npc = content.LiveDefinition("npc", owner);
      ASSERT_FALSE(npc.is_null()) << table["owner_name"];
      EXPECT_EQ(npc["name"], table["owner_name"]);
    }
    for (const auto& rule : table["rules"]) {
      if (!rule["item_id"].is_number_integer()) continue;
      const json item = content.LiveDefinition("item", rule["item_id"].get<int64_t>());
      ASSERT_FALSE(item.is_null()) << table["owner_name"] << " item " << rule["item_id"];
      EXPECT_NE(item["name"], "Item") << rule["item_id"];
      ++rules;
    }
  }
  EXPECT_GT(rules, 0u);
}

}  // namespace
}  // namespace morvi::testing
