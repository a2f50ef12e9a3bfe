// A stand-in of the operators' world map page, for the fake backend: the
// map on an origin of its own (another loopback port) that answers the map
// view's status request ("loading" with a progress, then "ready"), and a
// third origin the map page frames, which sends statuses of its own that
// the view must ignore. The map page also tries to reach the launcher (its
// bound calls and window messages) and reports what it got to its own
// origin, where a test reads it.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/fake_backend.h"

namespace morvi::testing {

class FakeWorldMap {
 public:
  FakeWorldMap();

  // The map page's address and the third origin's.
  std::string MapUrl() const;
  std::string ForeignUrl() const;
  // What the map page reported, oldest first.
  std::vector<nlohmann::json> Reports() const;
  // How many requests reached the third origin.
  size_t ForeignRequests() const;

 private:
  FakeBackend map_;
  FakeBackend foreign_;
  mutable std::mutex mu_;
  std::vector<nlohmann::json> reports_;
};

}  // namespace morvi::testing
