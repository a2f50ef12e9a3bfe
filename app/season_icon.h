// The seasonal application icon: the window icon, the six icon files in the
// launcher folder and the launcher's icon in the user's icon theme follow
// the season of the local date.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/core/error.h"
#include "app/core/shell_context.h"

namespace morvi {

inline constexpr const char* kLauncherWindowTitle = "Morvi Launcher";
inline constexpr const char* kThemeIconFileName = "morvi.png";
inline constexpr const char* kIconCacheCommand = "gtk-update-icon-cache";
inline constexpr const char* kSystemZoneFile = "/etc/localtime";

// A moment as the wall clock of one zone shows it.
struct ZoneTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::string zone;  // the zone's identifier, for messages
};

// The current time in the user's zone: TZ when it names a zone that loads,
// else the system's zone file, else the process's local zone. Looked up
// afresh on every call.
ZoneTime CurrentZoneTime();
// The same rule for a given moment (seconds since the epoch), TZ value and
// zone file.
ZoneTime ZoneTimeAt(int64_t unix_seconds, const char* tz, const std::string& zone_file);

// "default" (1 January - 31 August), "halloween" (1 September - the day
// before the third Monday of November) or "winter" (from then to 31
// December).
std::string CurrentSeason(const ZoneTime& time);
// The day of November that is its third Monday (15-21).
int ThirdMondayOfNovember(int year);

// The bytes of the embedded icon <name>.<extension>. A missing icon is a
// build fault: the program stops with a message naming it.
std::string ReadEmbeddedAsset(const std::string& name, const std::string& extension);
// <launcher data folder>/icons/<name>.<extension>.
std::string SeasonIconPath(const std::string& name, const std::string& extension);
// Writes `bytes` (mode 0644 when created) unless the file already holds
// exactly them.
Status WriteFileIfChanged(const std::string& path, const std::string& bytes);
// Writes the PNG and ICO of every season into `folder` (mode 0755).
Status InstallSeasonIcons(const std::string& folder);
// Asks the shell to show the season's PNG file as the launcher window's
// icon; the change itself happens later on the main loop.
Status SetWindowIconFromFile(ShellContext& shell, const std::string& season);
// The user's data home: XDG_DATA_HOME when set, else ~/.local/share.
Result<std::string> DataHome();
// Puts the season's PNG into the user's hicolor theme and refreshes the
// theme's icon cache when the refresh command is on PATH.
Status InstallThemeIcon(const std::string& season);

// One check of the watcher: applies `season` when it differs from
// `last_applied`, which it updates once every step succeeded. Failures are
// written to the launcher log.
void ApplySeason(ShellContext& shell, const std::string& season, std::string& last_applied);

// Starts the watcher that keeps the window icon, the icon files and the
// theme icon on the current season (first check at once, then every 30
// seconds); returns the function that stops it and waits for it to end.
std::function<void()> StartSeasonWatcher(std::shared_ptr<ShellContext> shell);

// The PNG bytes of the current season's application icon, from the
// embedded interface.
std::string CurrentSeasonIconPng();

}  // namespace morvi
