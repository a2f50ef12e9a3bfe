/*
 * Guards the launcher's one settings record with a mutex: readers get copies, and changes are made
 * in place under the lock, so none of these methods shows a half-made change.
 */
#include "app/settings.h"

#include "app/paths.h"

namespace morvi {

StoredSettings SettingsStore::Get() const {
  std::lock_guard lock(mu_);
  return record_;
}

RequestIdentity SettingsStore::Identity() const {
  std::lock_guard lock(mu_);
  // Taken under one lock, so the three values belong to the same record.
  return {record_.token, record_.device_hash, record_.install_uuid};
}

std::string SettingsStore::Token() const {
  std::lock_guard lock(mu_);
  return record_.token;
}

void SettingsStore::Replace(StoredSettings settings) {
  std::lock_guard lock(mu_);
  record_ = std::move(settings);
}

StoredSettings SettingsStore::Update(const std::function<void(StoredSettings&)>& change) {
  std::lock_guard lock(mu_);
  change(record_);
  return record_;
}

StoredSettings SettingsStore::UpdateAndSave(const std::function<void(StoredSettings&)>& change) {
  std::lock_guard lock(mu_);
  // The lock is held through the save call too, so saves run in the order of their changes.
  change(record_);
  (void)SaveSettingsFile(record_);
  return record_;
}

Status SettingsStore::Save() {
  std::lock_guard lock(mu_);
  return SaveSettingsFile(record_);
}

SettingsStore& Settings() {
  static SettingsStore store;
  return store;
}

std::string SettingsFilePath() { return JoinPath(LauncherDataDir(), kSettingsFileName); }

// The file format, its migration and the bound methods are in
// settings_file.cpp.

}  // namespace morvi
