// The settings file: its form, lenient reading, safe writing, the move of an
// older file's plain token to the credential store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "app/core/credential_store.h"
#include "app/core/file_util.h"
#include "app/core/launcher_log.h"
#include "app/core/paths.h"
#include "app/core/random_id.h"
#include "app/core/settings.h"
#include "app/core/text_util.h"

namespace morvi {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

const StoredSettings kDefaultSettings{};

constexpr int kHeapLowest = 256;
constexpr int kHeapHighest = 16384;

constexpr const char* kKeyringMoveFailedText = "could not move the saved session to the keyring: ";
constexpr const char* kKeyringSaveFailedText = "could not keep the session on the keyring: ";
constexpr const char* kInstallIdFailedText = "could not create an installation id: ";
// A settings file is a few kilobytes; a longer one is not ours.
constexpr size_t kSettingsFileMaxBytes = size_t{1024} * 1024;
// How many links a settings file may sit behind.
constexpr int kMaxLinkHops = 16;

std::mutex g_write_mu;  // one writer of the file at a time in this process

// --- reading -------------------------------------------------------------

void Take(const json& obj, const char* key, std::string& field) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_string()) field = it->get<std::string>();
}

void Take(const json& obj, const char* key, bool& field) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_boolean()) field = it->get<bool>();
}

template <class Int>
void Take(const json& obj, const char* key, Int& field) {
  auto it = obj.find(key);
  if (it == obj.end()) return;
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v <= static_cast<uint64_t>(std::numeric_limits<Int>::max())) field = static_cast<Int>(v);
  } else if (it->is_number_integer()) {
    auto v = it->get<int64_t>();
    if (v >= std::numeric_limits<Int>::lowest() && v <= std::numeric_limits<Int>::max())
      field = static_cast<Int>(v);
  }
}

// A flag that earlier versions left out of the file when false: with its
// "set" flag stored and the flag itself absent, the stored choice was false.
void TakeChoice(const json& obj, const char* key, const char* set_key, bool& field) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    auto set = obj.find(set_key);
    if (set != obj.end() && set->is_boolean() && set->get<bool>()) field = false;
    return;
  }
  if (it->is_boolean()) field = it->get<bool>();
}

void Decode(const json& obj, StoredSettings& s) {
  Take(obj, "username", s.username);
  Take(obj, "last_tab", s.last_tab);
  Take(obj, "remember_me", s.remember_me);
  Take(obj, "install_uuid", s.install_uuid);
  Take(obj, "device_hash", s.device_hash);
  Take(obj, "close_action", s.close_action);
  Take(obj, "privacy_notice_seen", s.privacy_notice_seen);
  Take(obj, "verify_session", s.verify_session);
  Take(obj, "heap_min_mb", s.heap_min_mb);
  Take(obj, "heap_max_mb", s.heap_max_mb);
  Take(obj, "theme_color", s.theme_color);
  Take(obj, "theme_accent_color", s.theme_accent_color);
  Take(obj, "dynamic_accent", s.dynamic_accent);
  Take(obj, "font", s.font);
  Take(obj, "font_size", s.font_size);
  Take(obj, "font_shadow", s.font_shadow);
  TakeChoice(obj, "animations", "animations_set", s.animations);
  Take(obj, "animations_set", s.animations_set);
  Take(obj, "music_volume", s.music_volume);
  Take(obj, "sfx_volume", s.sfx_volume);
  Take(obj, "performance_hotkey", s.performance_hotkey);
  Take(obj, "dev_overlay_details", s.dev_overlay_details);
  TakeChoice(obj, "keyboard_shortcuts", "keyboard_shortcuts_set", s.keyboard_shortcuts);
  Take(obj, "keyboard_shortcuts_set", s.keyboard_shortcuts_set);
  Take(obj, "viewport_fps", s.viewport_fps);
  Take(obj, "model_tweening", s.model_tweening);
  Take(obj, "spotify_access_token", s.spotify_access_token);
  Take(obj, "spotify_refresh_token", s.spotify_refresh_token);
  Take(obj, "spotify_expires_at", s.spotify_expires_at);
  Take(obj, "spotify_display_name", s.spotify_display_name);
  Take(obj, "map_url", s.map_url);
}

int ClampHeap(int mb) { return std::clamp(mb, kHeapLowest, kHeapHighest); }

// The minimum never exceeds the maximum; the maximum is never raised.
void KeepHeapOrdered(StoredSettings& s) {
  if (s.HeapMax() < s.HeapMin()) s.heap_min_mb = s.HeapMax();
}

// Heap values from the file get the limits that SaveSettings applies; 0 or
// less stays "unset".
void NormaliseHeap(StoredSettings& s) {
  for (int* v : {&s.heap_min_mb, &s.heap_max_mb}) *v = *v > 0 ? ClampHeap(*v) : 0;
  KeepHeapOrdered(s);
}

// --- writing -------------------------------------------------------------

template <class T>
void Put(ordered_json& j, const char* key, const T& v, bool omit_zero) {
  if (omit_zero && v == T{}) return;
  j[key] = v;
}

// The file's form: table order, zero values omitted except where a zero is
// a real choice (animations, keyboard shortcuts, volumes); never the token,
// nor the music service's tokens (they live on the keyring, music/).
ordered_json Encode(const StoredSettings& s) {
  ordered_json j = ordered_json::object();
  Put(j, "username", s.username, false);
  Put(j, "last_tab", s.last_tab, true);
  Put(j, "remember_me", s.remember_me, false);
  Put(j, "install_uuid", s.install_uuid, true);
  Put(j, "device_hash", s.device_hash, true);
  Put(j, "close_action", s.close_action, true);
  Put(j, "privacy_notice_seen", s.privacy_notice_seen, true);
  Put(j, "verify_session", s.verify_session, true);
  Put(j, "heap_min_mb", s.heap_min_mb, true);
  Put(j, "heap_max_mb", s.heap_max_mb, true);
  Put(j, "theme_color", s.theme_color, true);
  Put(j, "theme_accent_color", s.theme_accent_color, true);
  Put(j, "dynamic_accent", s.dynamic_accent, true);
  Put(j, "font", s.font, true);
  Put(j, "font_size", s.font_size, true);
  Put(j, "font_shadow", s.font_shadow, true);
  Put(j, "animations", s.animations, false);
  Put(j, "animations_set", s.animations_set, true);
  Put(j, "music_volume", s.music_volume, false);
  Put(j, "sfx_volume", s.sfx_volume, false);
  Put(j, "performance_hotkey", s.performance_hotkey, true);
  Put(j, "dev_overlay_details", s.dev_overlay_details, true);
  Put(j, "keyboard_shortcuts", s.keyboard_shortcuts, false);
  Put(j, "keyboard_shortcuts_set", s.keyboard_shortcuts_set, true);
  Put(j, "viewport_fps", s.viewport_fps, true);
  Put(j, "model_tweening", s.model_tweening, true);
  Put(j, "spotify_expires_at", s.spotify_expires_at, true);
  Put(j, "spotify_display_name", s.spotify_display_name, true);
  Put(j, "map_url", s.map_url, true);
  return j;
}

// Where a write of `path` must land: the file itself, or, when `path` is a
// symbolic link (a dotfiles manager's), the file the links lead to, so
// the link stays and its target gets the new settings.
Result<std::string> WriteTarget(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0) return Fail(std::string("could not follow the link: ") + ErrorText(errno));
    if (static_cast<size_t>(n) >= target.size())
      return Fail("could not follow the link: it changed while read");
    target.resize(static_cast<size_t>(n));
    at = !target.empty() && target[0] == '/' ? target : JoinPath(ParentPath(at), target);
  }
  return Fail("could not follow the link: too many levels of links");
}

Status WriteFileReplacing(const std::string& link_path, const std::string& bytes) {
  auto target = WriteTarget(link_path);
  if (!target) return Fail("could not write the settings file", target.error());
  auto options = Current<SettingsFileOptions>();
  if (auto st = ReplaceFile(*target, bytes, 0600, options->before_rename); !st)
    return Fail("could not write the settings file", st.error());
  return {};
}

}  // namespace

void SaveSettingsCredentials(bool remember_me, const std::string& token) {
  if (remember_me && !token.empty()) {
    if (auto st = Credentials()->Save(token); !st)
      AppendLauncherLog(kKeyringSaveFailedText + st.error().Text());
    return;
  }
  (void)Credentials()->Delete();
}

Status WriteSettingsFile(const StoredSettings& settings) {
  StoredSettings copy = settings;
  if (!copy.remember_me) copy.username.clear();
  std::string bytes = Encode(copy).dump(2, ' ', false, json::error_handler_t::replace);
  std::lock_guard lock(g_write_mu);
  (void)MakeDirs(LauncherDataDir());
  return WriteFileReplacing(SettingsFilePath(), bytes);
}

Status SaveSettingsFile(const StoredSettings& settings) {
  SaveSettingsCredentials(settings.remember_me, settings.token);
  return WriteSettingsFile(settings);
}

namespace {

// An unreadable file is kept for its owner under a dated name beside it,
// so that the defaults written next never replace a hand-edited file.
void MoveInvalidAside(const std::string& path, const std::string& why) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  (void)std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string aside = path + ".invalid-" + stamp;
  for (int n = 2; ::access(aside.c_str(), F_OK) == 0 && n < 100; ++n)
    aside = path + ".invalid-" + stamp + "-" + std::to_string(n);
  if (::rename(path.c_str(), aside.c_str()) == 0) {
    AppendLauncherLog("settings file " + path + " is invalid (" + why + "); kept as " + aside +
                      ", using the defaults");
  } else {
    AppendLauncherLog("settings file " + path + " is invalid (" + why +
                      ") and could not be moved aside (" + ErrorText(errno) +
                      "); using the defaults");
  }
}

// The file's JSON object; null when there is none to use (missing, not a
// regular file, too large or not an object), with the reason logged for
// all but a missing file.
json ReadSettingsDocument() {
  const std::string path = SettingsFilePath();
  ReadProblem problem = ReadProblem::kNone;
  auto bytes = ReadRegularFile(path, kSettingsFileMaxBytes, &problem);
  if (!bytes) {
    switch (problem) {
      case ReadProblem::kMissing:
        break;
      case ReadProblem::kTooLarge:
        MoveInvalidAside(path, "larger than " + std::to_string(kSettingsFileMaxBytes) + " bytes");
        break;
      default:
        AppendLauncherLog(bytes.error().Text() + "; using the default settings");
        break;
    }
    return json();
  }
  json doc = json::parse(*bytes, nullptr, false);
  if (!doc.is_object()) {
    MoveInvalidAside(path, doc.is_discarded() ? "not valid JSON" : "not a JSON object");
    return json();
  }
  return doc;
}

}  // namespace

StoredSettings ReadSettingsFile(std::string* plain_token) {
  StoredSettings s = kDefaultSettings;
  json doc = ReadSettingsDocument();
  const bool readable = doc.is_object();
  if (readable) Decode(doc, s);
  NormaliseHeap(s);

  // Older files kept the session token in the clear under "token".
  const bool old_form = readable && doc.contains("token");
  plain_token->clear();
  if (old_form && doc["token"].is_string()) *plain_token = doc["token"].get<std::string>();
  // The plain token leaves the file at once, whether or not it is kept.
  if (old_form) (void)WriteSettingsFile(s);
  return s;
}

std::string LoadSettingsCredentials(bool remember_me, const std::string& plain_token) {
  if (!remember_me) {
    (void)Credentials()->Delete();
    return "";
  }
  if (plain_token.empty()) return Credentials()->Load().value_or("");
  if (auto st = Credentials()->Save(plain_token); !st)
    AppendLauncherLog(kKeyringMoveFailedText + st.error().Text());
  return plain_token;
}

StoredSettings LoadSettingsFile() {
  std::string plain;
  StoredSettings s = ReadSettingsFile(&plain);
  s.token = LoadSettingsCredentials(s.remember_me, plain);
  return s;
}

std::string EnsureInstallID(SettingsStore& store) {
  if (std::string id = store.Get().install_uuid; !id.empty()) return id;
  auto fresh = NewInstallID();
  if (!fresh) {
    AppendLauncherLog(kInstallIdFailedText + fresh.error().Text());
    return "";
  }
  return store
      .UpdateAndSave([&](StoredSettings& s) {
        if (s.install_uuid.empty()) s.install_uuid = *fresh;
      })
      .install_uuid;
}

nlohmann::ordered_json ToLauncherSettings(const StoredSettings& s) {
  ordered_json j = ordered_json::object();
  j["username"] = s.username;
  j["remember_me"] = s.remember_me;
  j["install_uuid_configured"] = !s.install_uuid.empty();
  Put(j, "close_action", s.close_action, true);
  Put(j, "heap_min_mb", s.HeapMin(), true);
  Put(j, "heap_max_mb", s.HeapMax(), true);
  Put(j, "theme_color", s.theme_color, true);
  Put(j, "theme_accent_color", s.theme_accent_color, true);
  Put(j, "dynamic_accent", s.dynamic_accent, true);
  Put(j, "font", s.font, true);
  Put(j, "font_size", s.font_size, true);
  Put(j, "font_shadow", s.font_shadow, true);
  // The interface reads a missing key as the default, so a false or a zero
  // that the user chose is always sent.
  Put(j, "animations", s.animations, false);
  Put(j, "music_volume", s.music_volume, false);
  Put(j, "sfx_volume", s.sfx_volume, false);
  Put(j, "performance_hotkey", s.performance_hotkey, true);
  Put(j, "dev_overlay_details", s.dev_overlay_details, true);
  Put(j, "keyboard_shortcuts", s.keyboard_shortcuts, false);
  Put(j, "viewport_fps", s.viewport_fps, true);
  Put(j, "model_tweening", s.model_tweening, true);
  j["map_url"] = s.MapAddress();
  return j;
}

std::string StoredSettings::MapAddress() const {
  return WebOrigin(map_url).empty() ? kDefaultMapAddress : map_url;
}

namespace {

void SetText(const json& changes, const char* key, std::string& field) {
  auto it = changes.find(key);
  if (it != changes.end() && it->is_string()) field = it->get<std::string>();
}

bool SetFlag(const json& changes, const char* key, bool& field) {
  auto it = changes.find(key);
  if (it == changes.end() || !it->is_boolean()) return false;
  field = it->get<bool>();
  return true;
}

// Truncated toward zero, then held within [lo, hi].
void SetNumber(const json& changes, const char* key, int& field, int lo, int hi) {
  auto it = changes.find(key);
  if (it == changes.end() || !it->is_number()) return;
  double v = std::trunc(it->get<double>());
  field = static_cast<int>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
}

}  // namespace

nlohmann::ordered_json SettingsDefaults() {
  // The values are the record's own defaults (StoredSettings).
  const StoredSettings d{};
  return ordered_json{{"theme_color", d.theme_color},
                      {"theme_accent_color", d.theme_accent_color},
                      {"dynamic_accent", d.dynamic_accent},
                      {"font", d.font},
                      {"font_size", d.font_size},
                      {"font_shadow", d.font_shadow},
                      {"animations", d.animations},
                      {"music_volume", d.music_volume},
                      {"sfx_volume", d.sfx_volume},
                      {"close_action", d.close_action},
                      {"remember_me", d.remember_me},
                      {"heap_min_mb", d.HeapMin()},
                      {"heap_max_mb", d.HeapMax()},
                      {"performance_hotkey", d.performance_hotkey},
                      {"dev_overlay_details", d.dev_overlay_details},
                      {"keyboard_shortcuts", d.keyboard_shortcuts},
                      {"viewport_fps", d.viewport_fps},
                      {"model_tweening", d.model_tweening}};
}

void ApplySettingsChanges(StoredSettings& s, const json& changes) {
  if (!changes.is_object()) return;
  SetFlag(changes, "remember_me", s.remember_me);
  SetText(changes, "close_action", s.close_action);
  SetNumber(changes, "heap_min_mb", s.heap_min_mb, kHeapLowest, kHeapHighest);
  SetNumber(changes, "heap_max_mb", s.heap_max_mb, kHeapLowest, kHeapHighest);
  KeepHeapOrdered(s);
  SetText(changes, "theme_color", s.theme_color);
  SetText(changes, "theme_accent_color", s.theme_accent_color);
  SetFlag(changes, "dynamic_accent", s.dynamic_accent);
  SetText(changes, "font", s.font);
  SetNumber(changes, "font_size", s.font_size, 10, 20);
  SetNumber(changes, "font_shadow", s.font_shadow, 0, 100);
  if (SetFlag(changes, "animations", s.animations)) s.animations_set = true;
  SetNumber(changes, "music_volume", s.music_volume, 0, 100);
  SetNumber(changes, "sfx_volume", s.sfx_volume, 0, 100);
  SetText(changes, "performance_hotkey", s.performance_hotkey);
  SetFlag(changes, "dev_overlay_details", s.dev_overlay_details);
  if (SetFlag(changes, "keyboard_shortcuts", s.keyboard_shortcuts)) s.keyboard_shortcuts_set = true;
  SetText(changes, "viewport_fps", s.viewport_fps);
  SetFlag(changes, "model_tweening", s.model_tweening);
}

}  // namespace morvi
