/*
 * Works out the season from the local date and keeps three places showing its icon: the launcher's
 * icon files, the window and the user's icon theme. StartSeasonWatcher runs ApplySeason on a
 * periodic worker; ApplySeason does nothing while the season is unchanged, and otherwise takes the
 * three steps in a fixed order, since the window step hands the shell the path of a file the first
 * step writes. The images come from resources compiled into the program. A failed step goes to the
 * launcher log and leaves the season unapplied, so the next check tries again.
 */
#include "app/season_icon.h"

#include <gio/gio.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "app/core/child_process.h"
#include "app/core/file_util.h"
#include "app/core/launcher_log.h"
#include "app/core/paths.h"
#include "app/core/worker.h"

namespace morvi {

namespace {

constexpr const char* kEmbeddedIconPrefix = "/morvi/frontend/assets/icons/";
// Lets the refresh accept a theme folder without an index.theme file, which a per-user hicolor
// folder often lacks.
constexpr const char* kIconCacheFirstOption = "--ignore-theme-index";
constexpr auto kWatchInterval = std::chrono::seconds(30);
// Bounds how long a hung refresh can hold up the watcher's thread, and with it the stop function
// that waits for that thread.
constexpr auto kRefreshTimeLimit = std::chrono::seconds(30);
constexpr const char* kSeasons[] = {"default", "halloween", "winter"};
constexpr const char* kExtensions[] = {"png", "ico"};

constexpr const char* kIconsFailedText = "could not write the season icons: ";
constexpr const char* kWindowIconFailedText = "could not set the season's window icon: ";
constexpr const char* kThemeIconFailedText = "could not install the season's theme icon: ";

// Sunday = 0.
int Weekday(int year, int month, int day) {
  static constexpr std::array<int, 12> kOffsets = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as months of the year before, so that a leap day falls at the end
  // of the counted year. For 1 November 2025 the sum is 2025 + 506 - 20 + 5 + 2 + 1 = 2519, and
  // 2519 % 7 = 6, a Saturday.
  if (month < 3) year -= 1;
  int w = (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
  return w < 0 ? w + 7 : w;
}

}  // namespace

int ThirdMondayOfNovember(int year) {
  int w = Weekday(year, 11, 1);
  // The 15th has the weekday of the 1st, and the third Monday lies 0 to 6 days after it. In 2025 w
  // is 6, so (1 - 6 + 7) % 7 = 2 gives the 17th; the + 7 keeps the remainder from going negative.
  return 15 + ((1 - w + 7) % 7);
}

std::string CurrentSeason(const ZoneTime& t) {
  if (t.month <= 8) return "default";
  if (t.month == 12) return "winter";
  if (t.month == 11 && t.day >= ThirdMondayOfNovember(t.year)) return "winter";
  return "halloween";
}

ZoneTime ZoneTimeAt(int64_t unix_seconds, const char* tz, const std::string& zone_file) {
  // GLib's zone cache has its own lock, but one that thread checkers cannot
  // see; one lock of ours keeps every use visibly ordered.
  static std::mutex zone_mu;
  std::lock_guard lock(zone_mu);
  GTimeZone* zone = nullptr;
  // An identifier that does not load gives null here, not UTC, so the next choice gets its turn.
  if (tz && *tz) zone = g_time_zone_new_identifier(tz);
  // An absolute path names a zone-information file; the zone is built from
  // its contents.
  if (!zone && !zone_file.empty() && zone_file.front() == '/')
    zone = g_time_zone_new_identifier(zone_file.c_str());
  if (!zone) zone = g_time_zone_new_local();
  GDateTime* utc = g_date_time_new_from_unix_utc(unix_seconds);
  GDateTime* local = utc ? g_date_time_to_timezone(utc, zone) : nullptr;
  ZoneTime out;
  // A moment GLib cannot represent leaves the date at ZoneTime's defaults.
  if (local) {
    out.year = g_date_time_get_year(local);
    out.month = g_date_time_get_month(local);
    out.day = g_date_time_get_day_of_month(local);
    out.hour = g_date_time_get_hour(local);
    out.minute = g_date_time_get_minute(local);
    out.second = g_date_time_get_second(local);
  }
  out.zone = g_time_zone_get_identifier(zone);
  if (local) g_date_time_unref(local);
  if (utc) g_date_time_unref(utc);
  g_time_zone_unref(zone);
  return out;
}

ZoneTime CurrentZoneTime() {
  const char* tz = std::getenv("TZ");  // NOLINT(concurrency-mt-unsafe): read-only
  return ZoneTimeAt(static_cast<int64_t>(std::time(nullptr)), tz, kSystemZoneFile);
}

std::string ReadEmbeddedAsset(const std::string& name, const std::string& extension) {
  std::string path = kEmbeddedIconPrefix + name + "." + extension;
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) {
    (void)std::fprintf(stderr, "morvi: the embedded %s icon of the season \"%s\" is missing (%s)\n",
                       extension.c_str(), name.c_str(), path.c_str());
    std::abort();
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Copied out, because the data belongs to the GBytes released next.
  std::string out(data, size);
  g_bytes_unref(bytes);
  return out;
}

std::string SeasonIconPath(const std::string& name, const std::string& extension) {
  return JoinPath(JoinPath(LauncherDataDir(), kIconsDirName), name + "." + extension);
}

Status WriteFileIfChanged(const std::string& path, const std::string& bytes) {
  // A file that cannot be read counts as different and is written anew.
  if (auto current = ReadWholeFile(path); current && *current == bytes) return {};
  return WriteWholeFile(path, bytes);
}

Status InstallSeasonIcons(const std::string& folder) {
  if (auto st = MakeDirs(folder); !st) return st;
  for (const char* season : kSeasons) {
    for (const char* ext : kExtensions) {
      auto st = WriteFileIfChanged(JoinPath(folder, std::string(season) + "." + ext),
                                   ReadEmbeddedAsset(season, ext));
      if (!st) return st;
    }
  }
  return {};
}

Status SetWindowIconFromFile(ShellContext& shell, const std::string& season) {
  std::string path = SeasonIconPath(season, "png");
  // Only the launcher's own window takes the icon.
  if (shell.WindowTitle() != kLauncherWindowTitle) return {};
  return shell.SetWindowIcon(path);
}

Result<std::string> DataHome() {
  const char* data = std::getenv("XDG_DATA_HOME");  // NOLINT(concurrency-mt-unsafe)
  if (data && *data) return std::string(data);
  const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
  if (!home || !*home) return Fail("the home folder is not known");
  return JoinPath(home, ".local/share");
}

Status InstallThemeIcon(const std::string& season) {
  auto data = DataHome();
  if (!data) return Fail(data.error());
  std::string theme = JoinPath(*data, "icons/hicolor");
  std::string apps = JoinPath(theme, "512x512/apps");
  if (auto st = MakeDirs(apps); !st) return st;
  if (auto st =
          WriteFileIfChanged(JoinPath(apps, kThemeIconFileName), ReadEmbeddedAsset(season, "png"));
      !st)
    return st;
  std::string refresh = FindProgramInPath(kIconCacheCommand);
  // A desktop without the command still has the icon, so this is success.
  if (refresh.empty()) return {};
  // The refresh is a courtesy to the desktop: how it ends does not matter.
  (void)RunChild(refresh, {kIconCacheFirstOption, "--force", theme}, std::nullopt,
                 kRefreshTimeLimit);
  return {};
}

void ApplySeason(ShellContext& shell, const std::string& season, std::string& last_applied) {
  if (season == last_applied) return;
  if (auto st = InstallSeasonIcons(JoinPath(LauncherDataDir(), kIconsDirName)); !st)
    return AppendLauncherLog(kIconsFailedText + st.error().Text());
  if (auto st = SetWindowIconFromFile(shell, season); !st)
    return AppendLauncherLog(kWindowIconFailedText + st.error().Text());
  if (auto st = InstallThemeIcon(season); !st)
    return AppendLauncherLog(kThemeIconFailedText + st.error().Text());
  // Reached only when all steps succeeded; after a failure the old value stays and the next check
  // repeats them, with files already right left alone.
  last_applied = season;
}

std::function<void()> StartSeasonWatcher(std::shared_ptr<ShellContext> shell) {
  if (!shell) return [] {};
  // Starts empty, which equals no season, so the first check applies the icons.
  auto last_applied = std::make_shared<std::string>();
  auto worker =
      StartPeriodic("season watcher", kWatchInterval, [shell, last_applied](std::stop_token) {
        ApplySeason(*shell, CurrentSeason(CurrentZoneTime()), *last_applied);
      });
  if (!worker) {
    AppendLauncherLog(worker.error().Text());
    return [] {};
  }
  // std::function needs a callable it can copy; copies of this one share the one worker.
  auto owned = std::make_shared<Worker>(std::move(*worker));
  return [owned] { owned->Join(); };
}

std::string CurrentSeasonIconPng() {
  return ReadEmbeddedAsset(CurrentSeason(CurrentZoneTime()), "png");
}

}  // namespace morvi
