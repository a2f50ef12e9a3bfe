#include "backend/keyring.h"

#include "app/core/child_process.h"
#include "app/core/text_util.h"

namespace morvi {

namespace {

constexpr size_t kSecretMinBytes = 32;
constexpr size_t kSecretMaxBytes = 4096;

}  // namespace

std::vector<std::string> KeyringStore::EntryAttributes(std::vector<std::string> head) const {
  for (const std::string& a :
       {std::string("service"), std::string(kKeyringService), std::string("account"), account_})
    head.push_back(a);
  return head;
}

std::shared_ptr<CredentialStore> KeyringStoreFor(CredentialSlot slot) {
  if (slot == CredentialSlot::kMusic)
    return std::make_shared<KeyringStore>(kMusicKeyringAccount, kMusicKeyringLabelOption);
  return std::make_shared<KeyringStore>();
}

Result<std::string> RunKeyringCommand(const std::optional<std::string>& input,
                                      const std::vector<std::string>& args,
                                      bool quiet_exit_is_empty) {
  std::string path = FindProgramInPath(kKeyringCommand);
  if (path.empty()) return Fail(kKeyringMissingText);
  ChildResult r = RunChild(path, args, input, kKeyringTimeLimit);
  if (r.timed_out) return Fail(kKeyringTimeoutText);
  if (r.Succeeded()) return std::move(r.out);
  // "Nothing stored" and "nothing to clear" end this way.
  if (quiet_exit_is_empty && r.started && r.exited && r.err.empty()) return std::string();
  // The message never carries the program's own output: it is not ours to
  // show, and a store's could echo what it was given.
  return Fail(kKeyringFailedText, Error(r.Describe()));
}

Result<std::string> ValidateKeyringSecret(const std::string& secret) {
  if (TrimSpace(secret).size() != secret.size()) return Fail(kSecretSpaceText);
  if (secret.size() < kSecretMinBytes || secret.size() > kSecretMaxBytes)
    return Fail(kSecretLengthText);
  if (secret.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return Fail(kSecretControlText);
  return secret;
}

Result<std::string> KeyringStore::Load() {
  auto out = RunKeyringCommand(std::nullopt, EntryAttributes({"lookup"}));
  if (!out) return Fail(out.error());
  std::string token(TrimSpace(*out));
  if (token.empty()) return std::string();
  return ValidateKeyringSecret(token);
}

Status KeyringStore::Save(const std::string& secret) {
  auto valid = ValidateKeyringSecret(secret);
  if (!valid) return Fail(valid.error());
  // A store that fails without a word has still not stored anything.
  auto out = RunKeyringCommand(secret, EntryAttributes({"store", label_option_}),
                               /*quiet_exit_is_empty=*/false);
  if (!out) return Fail(out.error());
  return {};
}

Status KeyringStore::Delete() {
  auto out = RunKeyringCommand(std::nullopt, EntryAttributes({"clear"}));
  if (!out) return Fail(out.error());
  return {};
}

}  // namespace morvi
