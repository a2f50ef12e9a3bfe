// A stand-in of the operators' world map page, for the fake backend: the
// map on an origin of its own (another loopback port) that answers the map
// view's status request ("loading" with a progress, then "ready"), and a
// third origin the map page frames, which sends statuses of its own that
// the view must ignore. Like the operators' map, the page draws the region
// tiles around the town at (3200, 3200) on plane 0 from its own origin, and
// is ready only once they have loaded ("error" when one fails); it asks the
// tile source for their ground. The map page also tries to reach the
// launcher (its bound calls and window messages) and reports what it got to
// its own origin, where a test reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake_backend.h"

namespace morvi::testing {

class FakeWorldMap {
 public:
  // The PNG of a region (its id is column << 8 | row) on a plane; nothing
  // for a region the world does not have.
  using TileSource = std::function<std::optional<std::string>(int64_t region, int64_t plane)>;
  explicit FakeWorldMap(TileSource tiles);

  // The map page's address and the third origin's.
  std::string MapUrl() const;
  std::string ForeignUrl() const;
  // What the map page reported, oldest first.
  std::vector<nlohmann::json> Reports() const;
  // How many requests reached the third origin.
  size_t ForeignRequests() const;
  // The tile requests the map page made, oldest first: {plane, region,
  // status}.
  std::vector<nlohmann::json> Tiles() const;

 private:
  TileSource source_;
  FakeBackend map_;
  FakeBackend foreign_;
  mutable std::mutex mu_;
  std::vector<nlohmann::json> reports_;
  std::vector<nlohmann::json> tiles_;
};

}  // namespace morvi::testing
