// The credential store: the session token of a remembered sign-in, kept on
// the desktop keyring through the secret-service command-line tool. One
// short-lived process per operation; the token travels only on its
// standard input.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/core/credential_store.h"
#include "app/core/error.h"

namespace morvi {

inline constexpr const char* kKeyringCommand = "secret-tool";
inline constexpr const char* kKeyringService = "morvi-launcher";
inline constexpr const char* kKeyringAccount = "session";
inline constexpr const char* kKeyringLabelOption = "--label=Morvi Launcher session";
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
  Status Delete() override;
  Result<std::string> Load() override;
  Status Save(const std::string& secret) override;
};

// Runs the keyring command with `args` and optional standard input. When
// `quiet_exit_is_empty` is set, a non-zero exit without any text on
// standard error is "nothing there": no output and no error.
Result<std::string> RunKeyringCommand(const std::optional<std::string>& input,
                                      const std::vector<std::string>& args,
                                      bool quiet_exit_is_empty = true);

// The secret unchanged, or the first rule it breaks.
Result<std::string> ValidateKeyringSecret(const std::string& secret);

}  // namespace morvi
