// The backend's interface definitions, for the fake backend: JSON
// documents of the game's screen widgets by id, each with its parent,
// type, size and children. The list parses its query (search by id or
// label, parent, type, top-level only, paging); a save replaces the stored
// text with the one sent and answers its size and digest, so the next read
// shows it. It refuses what the service refuses: no session (401), an
// unknown id (404), a body without a "json" text or a text that is not a
// JSON object (400), a bad query (400).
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

class FakeInterfaceDesk : public FakeDesk {
 public:
  // Whether the request carries a valid session.
  using Authorize = std::function<bool(const RecordedRequest&)>;
  explicit FakeInterfaceDesk(Authorize authorize);

  std::vector<FakeRoute> Routes() override;

  // Stores `def` (an object with at least "interfaceId") as the text of
  // its id, formatted as the service stores it.
  void Put(const nlohmann::json& def);
  // A small bank screen: container 3000 (512 × 334) with a title label,
  // a box, an inventory of 4 × 7 slots and a sprite, and a second root.
  void SeedWorld();

  // The stored definition of `id` (null when there is none) and its text.
  nlohmann::json Definition(int64_t id) const;
  size_t SaveCount() const;

 private:
  Reply List(const RecordedRequest& r);
  Reply Show(const RecordedRequest& r);
  Reply Save(const RecordedRequest& r);

  Authorize authorize_;
  mutable std::mutex mu_;
  std::map<int64_t, std::string> texts_;
  size_t saves_ = 0;
};

}  // namespace morvi::testing
