// Where the secrets of the launcher are kept: the session token of a
// remembered sign-in, and the music service's tokens. The settings store and
// the music service use the installed stores; the desktop keyring
// (backend/keyring.h) is installed at start-up. Until one is installed every
// operation fails, so a secret is never kept anywhere by accident.
#pragma once

#include <memory>
#include <string>

#include "app/core/error.h"

namespace morvi {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Status Delete() = 0;
  // The stored token, or "" when none is stored.
  virtual Result<std::string> Load() = 0;
  virtual Status Save(const std::string& secret) = 0;
};

// Which secret a store keeps.
enum class CredentialSlot { kSession, kMusic };

// The installed store (never null).
std::shared_ptr<CredentialStore> Credentials(CredentialSlot slot = CredentialSlot::kSession);
// Installs `store` (null restores the failing stand-in) and returns the one
// it replaces.
std::shared_ptr<CredentialStore> InstallCredentialStore(
    std::shared_ptr<CredentialStore> store, CredentialSlot slot = CredentialSlot::kSession);

}  // namespace morvi
