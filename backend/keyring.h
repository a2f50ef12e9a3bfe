// The credential store: the session token of a remembered sign-in, kept on
// the desktop keyring through the secret-service command-line tool. One
// short-lived process per operation; the token travels only on its
// standard input.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/credential_store.h"
#include "app/core/error.h"

namespace morvi {

inline constexpr const char* kKeyringCommand = "secret-tool";
inline constexpr const char* kKeyringService = "morvi-launcher";
inline constexpr const char* kKeyringAccount = "session";
inline constexpr const char* kKeyringLabelOption = "--label=Morvi Launcher session";
// The music service's tokens: a second entry of the same service.
inline constexpr const char* kMusicKeyringAccount = "spotify";
inline constexpr const char* kMusicKeyringLabelOption = "--label=Morvi Launcher Spotify";
inline constexpr std::chrono::seconds kKeyringTimeLimit{5};

inline constexpr const char* kKeyringMissingText =
    "The desktop keyring is not available (secret-tool is not installed).";
inline constexpr const char* kKeyringTimeoutText =
    "The desktop keyring did not answer within 5 seconds.";
inline constexpr const char* kKeyringFailedText = "The desktop keyring refused the request";
inline constexpr const char* kSecretSpaceText =
    "The session token has white space at its start or end.";
inline constexpr const char* kSecretLengthText = "The session token must be 32 to 4096 bytes long.";
inline constexpr const char* kSecretControlText =
    "The session token contains a line break or a NUL byte.";

class KeyringStore : public CredentialStore {
 public:
  // The entry with the service attribute kKeyringService and this account.
  explicit KeyringStore(std::string account = kKeyringAccount,
                        std::string label_option = kKeyringLabelOption)
      : account_(std::move(account)), label_option_(std::move(label_option)) {}
  Status Delete() override;
  Result<std::string> Load() override;
  Status Save(const std::string& secret) override;

 private:
  std::vector<std::string> EntryAttributes(std::vector<std::string> head) const;

  std::string account_;
  std::string label_option_;
};

// The keyring store of each slot.
std::shared_ptr<CredentialStore> KeyringStoreFor(CredentialSlot slot);

// Runs the keyring command with `args` and optional standard input. When
// `quiet_exit_is_empty` is set, a non-zero exit without any text on
// standard error is "nothing there": no output and no error.
Result<std::string> RunKeyringCommand(const std::optional<std::string>& input,
                                      const std::vector<std::string>& args,
                                      bool quiet_exit_is_empty = true);

// The secret unchanged, or the first rule it breaks.
Result<std::string> ValidateKeyringSecret(const std::string& secret);

}  // namespace morvi
