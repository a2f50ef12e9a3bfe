// The bound methods of the shop stores: list, read, save, their enums and
// item names. The backend applies a save to the live game and its catalog,
// checked against the revision the editor read; the launcher forwards the
// requests and returns the records as they come (camelCase keys, 64-bit
// integers exact) and judges no price rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/error.h"
#include "app/core/record_codec.h"

namespace morvi {

class CallContext;
class MethodRegistry;

// One row of the list: a store without its stock, of which only `item_count` gives the size.
struct StoreListEntry {
  // Ids may lie beyond 2^53, where a double loses exactness: 9007199254740993 would turn into
  // 9007199254740992 and name another store.
  int64_t id = 0;
  std::string name;
  int64_t npc_id = 0;
  std::string currency;
  bool can_buy_from_player = false;  // players may sell to the shop
  bool can_sell_to_player = false;   // players may buy from the shop
  int64_t restock_interval_seconds = 0;
  int64_t item_count = 0;
  // Plain text to the launcher, which never parses or compares it; it only has to come back
  // unchanged in a save.
  std::string revision;
};

// `page` and `per` are read from the reply, not copied from the request. They can differ from what
// the caller of StoresList passed, since the paging is normalised before it is sent.
struct StoreList {
  int64_t total = 0;
  int64_t page = 0;
  int64_t per = 0;
  std::string scope;
  std::vector<StoreListEntry> stores;
};

// One slot of the stock as it is read. It is wider than the row a save sends back: the name, the
// live amount and the price limits travel only from the backend to the editor.
struct StoreItemDetail {
  int64_t position = 0;
  int64_t item_id = 0;
  std::string item_name;
  int64_t amount = 0;          // the configured stock target
  int64_t current_amount = 0;  // what the live shop holds now
  int64_t sell_price = 0;      // what a player pays
  int64_t buy_price = 0;       // what the shop pays back; -1: nothing
  int64_t configured_sell_floor = 0;
  int64_t minimum_allowed_sell_price = 0;
  // Optional instead of a plain 0, so that "no limit" stays distinct from a limit of 0.
  std::optional<int64_t> maximum_allowed_buy_price;  // null when the backend names none
};

// The full store, used both as the result of StoresGet and as `fresh` in a save's result, so an
// editor can load either one the same way.
struct StoreDetail {
  int64_t id = 0;
  std::string name;
  int64_t npc_id = 0;
  std::string currency;
  bool can_buy_from_player = false;
  bool can_sell_to_player = false;
  int64_t restock_interval_seconds = 0;
  std::string revision;
  std::string scope;
  std::vector<StoreItemDetail> items;
};

// The part of a slot that goes back in a save. Each field has its namesake in StoreItemDetail, so
// a row can be filled from a slot that was read.
struct StoreItemSavePayloadRow {
  int64_t position = 0;
  int64_t item_id = 0;
  int64_t amount = 0;
  int64_t buy_price = 0;
  int64_t sell_price = 0;
};

// The body of the save request. The store's id is not in it: it goes into the request path from
// the `store_id` argument of StoresSave.
struct StoreSavePayload {
  // Must be the `revision` of the read that the edit started from. If another save came in
  // between, the tests expect the refusal shop_revision_changed and an untouched stock.
  std::string expected_revision;
  std::string name;
  int64_t npc_id = 0;
  std::string currency;
  bool can_buy_from_player = false;
  bool can_sell_to_player = false;
  int64_t restock_interval_seconds = 0;
  // The list replaces the stock and is not merged into it, so a slot left out is dropped. An empty
  // list is sent as an empty array and empties the store.
  std::vector<StoreItemSavePayloadRow> items;  // the whole new stock
};

// Outcome of an accepted save. `fresh` is the store after the save and its revision equals
// `new_revision`, so the next edit can start from it without another read.
struct StoreSaveResult {
  int64_t id = 0;
  std::string status;
  int64_t change_id = 0;
  std::string previous_revision;
  std::string new_revision;
  std::string live_message;
  StoreDetail fresh;
};

struct StoreEnums {
  std::vector<std::string> currencies;
};

struct StoreItemDefinition {
  int64_t id = 0;
  std::string name;
  int64_t price = 0;
  std::string scope;
};

// Page sizes of the store list.
inline constexpr int64_t kStoresMaxPer = 200;
// Also stands in for a size out of range, so asking for 0 or for 201 gives 50 rows.
inline constexpr int64_t kStoresDefaultPer = 50;

// The unnamed pointer serves only to pick the overload by its type; its value is never read. A new
// record needs an overload of its own here, and a new member needs a Field in it, or it is neither
// read nor written.
constexpr auto RecordFields(const StoreListEntry*) {
  using codec::Field;
  using R = StoreListEntry;
  // The names are given in snake case and the key style turns them into the JSON keys: "npc_id"
  // becomes npcId and "can_buy_from_player" becomes canBuyFromPlayer.
  return codec::Fields("store list entry", codec::KeyStyle::kCamelCase, Field("id", &R::id),
                       Field("name", &R::name), Field("npc_id", &R::npc_id),
                       Field("currency", &R::currency),
                       Field("can_buy_from_player", &R::can_buy_from_player),
                       Field("can_sell_to_player", &R::can_sell_to_player),
                       Field("restock_interval_seconds", &R::restock_interval_seconds),
                       Field("item_count", &R::item_count), Field("revision", &R::revision));
}
constexpr auto RecordFields(const StoreList*) {
  using codec::Field;
  using R = StoreList;
  return codec::Fields("store list", codec::KeyStyle::kCamelCase, Field("total", &R::total),
                       Field("page", &R::page), Field("per", &R::per), Field("scope", &R::scope),
                       Field("stores", &R::stores));
}
// The order of the fields is the order of the keys in the output. The tests compare it key by key,
// so moving a field here changes what they see.
constexpr auto RecordFields(const StoreItemDetail*) {
  using codec::Field;
  using R = StoreItemDetail;
  return codec::Fields("store slot", codec::KeyStyle::kCamelCase, Field("position", &R::position),
                       Field("item_id", &R::item_id), Field("item_name", &R::item_name),
                       Field("amount", &R::amount), Field("current_amount", &R::current_amount),
                       Field("sell_price", &R::sell_price), Field("buy_price", &R::buy_price),
                       Field("configured_sell_floor", &R::configured_sell_floor),
                       Field("minimum_allowed_sell_price", &R::minimum_allowed_sell_price),
                       Field("maximum_allowed_buy_price", &R::maximum_allowed_buy_price));
}
constexpr auto RecordFields(const StoreDetail*) {
  using codec::Field;
  using R = StoreDetail;
  return codec::Fields(
      "store", codec::KeyStyle::kCamelCase, Field("id", &R::id), Field("name", &R::name),
      Field("npc_id", &R::npc_id), Field("currency", &R::currency),
      Field("can_buy_from_player", &R::can_buy_from_player),
      Field("can_sell_to_player", &R::can_sell_to_player),
      Field("restock_interval_seconds", &R::restock_interval_seconds),
      Field("revision", &R::revision), Field("scope", &R::scope), Field("items", &R::items));
}
// `buy_price` comes before `sell_price` here, the other way round than in StoreItemDetail. Both
// are plain integers, so a name paired with the wrong member would still compile and swap the two
// prices.
constexpr auto RecordFields(const StoreItemSavePayloadRow*) {
  using codec::Field;
  using R = StoreItemSavePayloadRow;
  return codec::Fields("store slot to save", codec::KeyStyle::kCamelCase,
                       Field("position", &R::position), Field("item_id", &R::item_id),
                       Field("amount", &R::amount), Field("buy_price", &R::buy_price),
                       Field("sell_price", &R::sell_price));
}
// Used in both directions: it reads the interface's argument into the record, then writes the
// record as the request body. A value that does not fit, such as 1.5 for npcId, fails at the first
// step, so nothing is sent.
constexpr auto RecordFields(const StoreSavePayload*) {
  using codec::Field;
  using R = StoreSavePayload;
  return codec::Fields("store to save", codec::KeyStyle::kCamelCase,
                       Field("expected_revision", &R::expected_revision), Field("name", &R::name),
                       Field("npc_id", &R::npc_id), Field("currency", &R::currency),
                       Field("can_buy_from_player", &R::can_buy_from_player),
                       Field("can_sell_to_player", &R::can_sell_to_player),
                       Field("restock_interval_seconds", &R::restock_interval_seconds),
                       Field("items", &R::items));
}
// `fresh` is itself a record and goes through the table of StoreDetail, so a change there also
// changes the result of a save.
constexpr auto RecordFields(const StoreSaveResult*) {
  using codec::Field;
  using R = StoreSaveResult;
  return codec::Fields("store save", codec::KeyStyle::kCamelCase, Field("id", &R::id),
                       Field("status", &R::status), Field("change_id", &R::change_id),
                       Field("previous_revision", &R::previous_revision),
                       Field("new_revision", &R::new_revision),
                       Field("live_message", &R::live_message), Field("fresh", &R::fresh));
}
constexpr auto RecordFields(const StoreEnums*) {
  using codec::Field;
  return codec::Fields("store enums", codec::KeyStyle::kCamelCase,
                       Field("currencies", &StoreEnums::currencies));
}
constexpr auto RecordFields(const StoreItemDefinition*) {
  using codec::Field;
  using R = StoreItemDefinition;
  return codec::Fields("store item", codec::KeyStyle::kCamelCase, Field("id", &R::id),
                       Field("name", &R::name), Field("price", &R::price),
                       Field("scope", &R::scope));
}

// Bound; each needs a session.
Result<StoreList> StoresList(CallContext&, const std::string& search, int64_t page, int64_t per);
// Keep the revision of the result: StoresSave needs it as `expected_revision`.
Result<StoreDetail> StoresGet(CallContext&, int64_t store_id);
Result<StoreSaveResult> StoresSave(CallContext&, int64_t store_id, const StoreSavePayload& payload);
Result<StoreEnums> StoresEnums(CallContext&);
Result<StoreItemDefinition> StoresItemDefinition(CallContext&, int64_t item_id);

void RegisterStoreMethods(MethodRegistry& r);

}  // namespace morvi
