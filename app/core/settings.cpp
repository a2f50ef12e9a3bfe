#include "app/core/settings.h"

#include "app/core/paths.h"

namespace morvi {

StoredSettings SettingsStore::Get() const {
  std::lock_guard lock(mu_);
  return record_;
}

void SettingsStore::AwaitCredentials(std::unique_lock<std::mutex>& lock) const {
  loaded_cv_.wait(lock, [this] { return !credentials_pending_; });
}

RequestIdentity SettingsStore::Identity() const {
  std::lock_guard lock(mu_);
  return {record_.token, record_.device_hash, record_.install_uuid};
}

std::string SettingsStore::Token() const {
  std::unique_lock lock(mu_);
  AwaitCredentials(lock);
  return record_.token;
}

std::string SettingsStore::PreviousToken() const {
  std::lock_guard lock(mu_);
  return previous_token_;
}

void SettingsStore::Replace(StoredSettings settings) {
  std::lock_guard lock(mu_);
  if (!record_.token.empty() && record_.token != settings.token) previous_token_ = record_.token;
  record_ = std::move(settings);
  ++credential_version_;
  ++token_version_;
  credentials_pending_ = false;
  loaded_cv_.notify_all();
}

void SettingsStore::BeginLoad(StoredSettings from_file) {
  std::lock_guard lock(mu_);
  record_ = std::move(from_file);
  ++token_version_;
  credential_claimed_ = ++credential_version_;  // nothing to bring to the keyring
  credentials_pending_ = true;
}

void SettingsStore::LoadCredentials(
    const std::function<std::string(const StoredSettings&)>& lookup) {
  std::lock_guard keyring(keyring_mu_);
  StoredSettings record;
  uint64_t token_version = 0;
  {
    std::lock_guard lock(mu_);
    record = record_;
    token_version = token_version_;
  }
  std::string token = lookup(record);
  std::lock_guard lock(mu_);
  // A sign-in or sign-out during the lookup has the last word.
  if (token_version_ == token_version && record_.token != token) {
    if (!record_.token.empty()) previous_token_ = record_.token;
    record_.token = std::move(token);
    ++token_version_;
  }
  credentials_pending_ = false;
  loaded_cv_.notify_all();
}

StoredSettings SettingsStore::Update(const std::function<void(StoredSettings&)>& change) {
  std::lock_guard lock(mu_);
  const bool remember = record_.remember_me;
  const std::string token = record_.token;
  change(record_);
  if (record_.token != token) {
    ++token_version_;
    if (!token.empty()) previous_token_ = token;
  }
  if (record_.remember_me != remember || record_.token != token) ++credential_version_;
  return record_;
}

StoredSettings SettingsStore::UpdateAndSave(const std::function<void(StoredSettings&)>& change) {
  StoredSettings changed = Update(change);
  (void)Save();
  return changed;
}

void SettingsStore::SyncCredentials() {
  uint64_t mine = 0;
  {
    std::unique_lock lock(mu_);
    if (credential_claimed_ >= credential_version_) return;  // done or under way
    // A change during the start's lookup is brought to the keyring once the
    // lookup has ended, so it never acts on a token not yet read.
    AwaitCredentials(lock);
    if (credential_claimed_ >= credential_version_) return;
    mine = credential_version_;
    credential_claimed_ = mine;
  }
  // Keyring steps run one at a time and each takes the newest state, so the
  // last one to run leaves the keyring as the record says.
  std::lock_guard keyring(keyring_mu_);
  bool remember = false;
  std::string token;
  {
    std::lock_guard lock(mu_);
    if (credential_claimed_ != mine) return;  // a newer saver has taken over
    remember = record_.remember_me;
    token = record_.token;
  }
  SaveSettingsCredentials(remember, token);
}

Status SettingsStore::Save() {
  SyncCredentials();
  std::lock_guard file(file_mu_);
  // The copy is taken under the file lock: whichever write runs last
  // writes the newest record.
  return WriteSettingsFile(Get());
}

SettingsStore& Settings() {
  static SettingsStore store;
  return store;
}

std::string SettingsFilePath() { return JoinPath(LauncherDataDir(), kSettingsFileName); }

// The file format, its migration and the bound methods are in
// settings_file.cpp.

}  // namespace morvi
