// The launcher's settings record, its file <data>/config.json, and the
// process-wide guarded copy that bound calls and workers share.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "app/core/error.h"
#include "app/core/instance.h"

namespace morvi {

// The operators' public world map, shown in a frame of the map view.
inline constexpr const char* kDefaultMapAddress = "https://map.morvi.gg/";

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
  // The music service's tokens: in memory only, kept on the keyring by
  // music/; an older file's copy is read once to move it there.
  std::string spotify_access_token;
  std::string spotify_refresh_token;
  int64_t spotify_expires_at = 0;
  std::string spotify_display_name;
  std::string map_url;  // the world map page; kDefaultMapAddress when unset or not http(s)

  int HeapMin() const { return heap_min_mb > 0 ? heap_min_mb : 1024; }
  int HeapMax() const { return heap_max_mb > 0 ? heap_max_mb : 2048; }
  std::string MapAddress() const;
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
// or the remember-me flag changed since the keyring last matched the record,
// one at a time, newest state last; file writes are serialised and each
// takes the record as it is when its turn comes, so an older copy never
// replaces a newer one.
//
// At start the file's record is put in place first (BeginLoad) and the
// session token follows from the keyring (LoadCredentials). Until then only
// the readers of the token wait; everything else goes on.
class SettingsStore {
 public:
  // The record; its token is "" while the keyring lookup of the start is
  // still under way.
  StoredSettings Get() const;
  RequestIdentity Identity() const;
  // The session token; waits for the keyring lookup of the start.
  std::string Token() const;
  // The session token this process held before the current one ("" when
  // it held none): support texts lose it too. Kept in memory only.
  std::string PreviousToken() const;
  // Puts a record in place; the next save runs the keyring step.
  void Replace(StoredSettings settings);
  // Puts the record read from the file in place. The keyring holds what it
  // says, so a save that leaves the session alone runs no keyring step.
  // Token readers wait until LoadCredentials.
  void BeginLoad(StoredSettings from_file);
  // Runs `lookup` (the keyring step of the start, given the record) and
  // makes its answer the session token, unless a sign-in or sign-out set
  // the token meanwhile. Releases the waiting token readers.
  void LoadCredentials(const std::function<std::string(const StoredSettings&)>& lookup);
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
  void AwaitCredentials(std::unique_lock<std::mutex>& lock) const;

  mutable std::mutex mu_;  // guards the fields below up to keyring_mu_
  mutable std::condition_variable loaded_cv_;
  StoredSettings record_;
  std::string previous_token_;
  bool credentials_pending_ = false;  // the start's keyring lookup is under way
  uint64_t token_version_ = 0;        // bumped when the token changes
  uint64_t credential_version_ = 1;   // bumped when token or remember-me change
  uint64_t credential_claimed_ = 0;   // newest credential state a saver took on

  std::mutex keyring_mu_;  // one keyring step at a time
  std::mutex file_mu_;     // one file write at a time
};

SettingsStore& Settings();

std::string SettingsFilePath();
// Reads the file and, from the keyring, the session token.
StoredSettings LoadSettingsFile();
// The two halves of LoadSettingsFile. ReadSettingsFile reads the file only;
// a plain token left by an older version comes back in `plain_token` and
// leaves the file at once. LoadSettingsCredentials is the keyring step: the
// stored token (or the plain one, moved to the keyring) when remember-me is
// set; otherwise it clears the keyring and returns "".
StoredSettings ReadSettingsFile(std::string* plain_token);
std::string LoadSettingsCredentials(bool remember_me, const std::string& plain_token);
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

// How the settings file is written. `before_rename`, when set, is called
// after the temporary file is written and synced, just before it is renamed
// into place (a fault a test installs with Scoped<SettingsFileOptions>).
struct SettingsFileOptions {
  std::function<void(const std::string& temp_path)> before_rename;
};

}  // namespace morvi
