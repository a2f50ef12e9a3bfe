// Test support: the built-in world of the fake backend, installable on any
// FakeBackend: the human check (verified at once), password sign-in with one
// account (with require_human_check only when the sign-in carries the id of a
// human check it handed out), the current account for a token, sign-out,
// the signed-in hand-off to a site page, device registration, launcher
// status and news. The standalone fake_backend program serves it; tests may
// install it too. The world must outlive the backend's use of it.
#pragma once

#include <memory>
#include <string>

#include "testing/fake_backend.h"

namespace morvi::testing {

struct WorldOptions {
  std::string email = "player@morvi.test";
  std::string password = "morvi-test-password";
  bool require_human_check = false;
};

class Accounts;

class FakeWorld {
 public:
  explicit FakeWorld(const WorldOptions& options);
  ~FakeWorld();
  FakeWorld(const FakeWorld&) = delete;
  FakeWorld& operator=(const FakeWorld&) = delete;

  void Install(FakeBackend& backend);
  // Whether the request carries a session token this world handed out.
  bool Valid(const RecordedRequest& r);
  // The one account's email address.
  const std::string& Email() const;

 private:
  std::unique_ptr<Accounts> accounts_;
};

}  // namespace morvi::testing
