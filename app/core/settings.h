// The launcher's settings record, its file <data>/config.json, and the
// process-wide guarded copy that bound calls and workers share.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "app/core/error.h"

namespace morvi {

struct StoredSettings {
  std::string token;  // in memory only; never written to the file
  std::string username;
  std::string last_tab;
  bool remember_me = true;
  std::string install_uuid;
  std::string device_hash;
  std::string close_action;
  bool privacy_notice_seen = false;
  std::string verify_session;
  int heap_min_mb = 0;
  int heap_max_mb = 0;
  std::string theme_color = "#9B5CF6";
  std::string theme_accent_color = "#D4A34A";
  bool dynamic_accent = false;
  std::string font = "Inter";
  int font_size = 13;
  int font_shadow = 0;
  bool animations = true;
  bool animations_set = true;
  int music_volume = 35;
  int sfx_volume = 80;
  std::string performance_hotkey = "F3";
  bool dev_overlay_details = false;
  bool keyboard_shortcuts = true;
  bool keyboard_shortcuts_set = true;
  std::string viewport_fps = "Fps 30";
  bool model_tweening = false;
  std::string spotify_access_token;
  std::string spotify_refresh_token;
  int64_t spotify_expires_at = 0;
  std::string spotify_display_name;

  int HeapMin() const { return heap_min_mb > 0 ? heap_min_mb : 1024; }
  int HeapMax() const { return heap_max_mb > 0 ? heap_max_mb : 2048; }
};

// What every backend request reads from the record, taken in one snapshot.
struct RequestIdentity {
  std::string token;
  std::string device_hash;
  std::string install_uuid;
};

// The process-wide record. Every read is a consistent copy; every change
// runs under the one record lock, which is never held while a file or the
// keyring is written, so readers never wait behind a slow keyring.
//
// Saving takes the latest record: the keyring step runs only when the token
// or the remember-me flag changed since the last keyring step, one at a
// time, newest state last; file writes are serialised and each takes the
// record as it is when its turn comes, so an older copy never replaces a
// newer one.
class SettingsStore {
 public:
  StoredSettings Get() const;
  RequestIdentity Identity() const;
  std::string Token() const;
  void Replace(StoredSettings settings);
  // Changes the record under the lock and returns the changed copy. Does not
  // save; call Save afterwards, or use UpdateAndSave.
  StoredSettings Update(const std::function<void(StoredSettings&)>& change);
  // Changes the record, then saves the latest record; returns the changed
  // copy. The save's failure is ignored, as every caller does.
  StoredSettings UpdateAndSave(const std::function<void(StoredSettings&)>& change);
  // Saves the latest record; returns the file write's failure.
  Status Save();

 private:
  void SyncCredentials();

  mutable std::mutex mu_;  // guards the fields below up to keyring_mu_
  StoredSettings record_;
  uint64_t credential_version_ = 1;  // bumped when token or remember-me change
  uint64_t credential_claimed_ = 0;  // newest credential state a saver took on

  std::mutex keyring_mu_;  // one keyring step at a time
  std::mutex file_mu_;     // one file write at a time
};

SettingsStore& Settings();

std::string SettingsFilePath();
StoredSettings LoadSettingsFile();
// Stores or clears the keyring entry as the record says, then writes the
// file (temporary file in the same folder, mode 0600, synced, renamed).
Status SaveSettingsFile(const StoredSettings& settings);
// The two halves of SaveSettingsFile.
void SaveSettingsCredentials(bool remember_me, const std::string& token);
Status WriteSettingsFile(const StoredSettings& settings);
// Returns the record's installation id, creating and saving one when empty.
std::string EnsureInstallID(SettingsStore& store);
nlohmann::ordered_json ToLauncherSettings(const StoredSettings& settings);
// The settings that "Reset defaults" restores, with their defaults: the one
// list of them, which the settings view reads from the generated
// js/bindings/settings-defaults.js.
nlohmann::ordered_json SettingsDefaults();
// Applies the keys of SaveSettings to a record, with their conversions and
// limits.
void ApplySettingsChanges(StoredSettings& settings, const nlohmann::json& changes);

// Called after the temporary file is written and synced, just before it is
// renamed into place (tests only); null removes the hook.
void SetSettingsWriteHookForTest(std::function<void(const std::string& temp_path)> hook);

}  // namespace morvi
