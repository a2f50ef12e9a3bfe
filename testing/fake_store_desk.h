// The backend's shop catalog, for the fake backend: shops with their header
// and stock, each with a revision that every save replaces, the item
// catalog that stock rows name, and the enumerations. A save applies only
// when it names the stored revision (409 "shop_revision_changed"
// otherwise, and nothing changes) and only a stock the live game would
// take: a name of 1 to 80 characters, a restock interval of 1 to 3,600 s,
// a known currency, known items, a purchase price at or above the item's
// floor and a sell-back price of -1 or at most the purchase price (400
// with the reason otherwise). Live stock is kept for the items a save
// keeps and starts at the target for new ones. It refuses what the service
// refuses: no session (401), no shop permission (403), an unknown shop or
// item (404), a malformed query or body (400).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake_desk.h"

namespace morvi::testing {

class FakeStoreDesk : public FakeDesk {
 public:
  // The permissions of the account the request belongs to, or nothing when
  // it carries no valid session.
  using Authorize = std::function<std::optional<std::vector<std::string>>(const RecordedRequest&)>;
  explicit FakeStoreDesk(Authorize authorize);

  std::vector<FakeRoute> Routes() override;

  struct Slot {
    int64_t item_id = 0;
    int64_t amount = 0;
    int64_t current_amount = 0;
    int64_t sell_price = 0;
    int64_t buy_price = 0;
  };
  struct Shop {
    std::string name;
    int64_t npc_id = 0;
    std::string currency = "COINS";
    bool can_buy_from_player = false;
    bool can_sell_to_player = true;
    int64_t restock_interval_seconds = 10;
    std::vector<Slot> items;
  };
  // An item that stock may name: its name, base price and the lowest
  // purchase price a shop may ask.
  void SeedItem(int64_t id, std::string name, int64_t price, int64_t sell_floor = 0);
  void SeedShop(int64_t id, Shop shop);
  // A change made elsewhere (the website, another launcher): a new revision.
  void ChangeElsewhere(int64_t id, const std::string& name);

  std::optional<Shop> ShopNow(int64_t id) const;
  std::string Revision(int64_t id) const;
  size_t Saves() const;

  // A small world: items and shops to search and edit.
  void SeedWorld();

 private:
  struct Item {
    std::string name;
    int64_t price = 0;
    int64_t sell_floor = 0;
  };
  struct Stored {
    Shop shop;
    int64_t serial = 1;
  };

  std::optional<Reply> Refuse(const RecordedRequest& r) const;
  Reply List(const RecordedRequest& r);
  Reply Get(const RecordedRequest& r);
  Reply Save(const RecordedRequest& r);
  Reply Enums(const RecordedRequest& r);
  Reply ItemDefinition(const RecordedRequest& r);

  nlohmann::ordered_json DetailLocked(int64_t id, const Stored& s) const;
  std::string RevisionLocked(int64_t id, const Stored& s) const;

  Authorize authorize_;
  mutable std::mutex mu_;
  std::map<int64_t, Item> items_;
  std::map<int64_t, Stored> shops_;
  int64_t changes_ = 0;
};

}  // namespace morvi::testing
