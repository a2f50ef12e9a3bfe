/*
 * Checks the season rule, the embedded images and the watcher's steps against real files in a
 * temporary home. The date and zone tests pass in fixed moments, so they do not depend on today's
 * date. The file tests share a fixture that gives them a program folder of their own, where a
 * script takes the place of the icon-cache command, and a recording shell notes the window icon
 * requests. Modification times set far in the past show whether a file was written again.
 */
#include "app/season_icon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/core/launcher_log.h"
#include "app/core/paths.h"
#include "testing/files.h"
#include "testing/recording_shell.h"
#include "testing/scoped_path.h"
#include "testing/temp_home.h"
#include "testing/without_threads.h"

namespace morvi {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kSeasons = {"default", "halloween", "winter"};

TEST(SeasonTest, DateTable) {
  struct Case {
    int year, month, day;
    const char* season;
  };
  // Dates come in pairs on both sides of a change: in 2025 the 16th of November is still halloween
  // and the 17th, the third Monday, is winter. 2027 and 2022 are the extremes, with the 15th and
  // the 21st.
  const std::vector<Case> cases = {
      {2025, 1, 1, "default"},     {2025, 8, 31, "default"},    {2025, 9, 1, "halloween"},
      {2025, 10, 31, "halloween"}, {2025, 11, 16, "halloween"}, {2025, 11, 17, "winter"},
      {2027, 11, 14, "halloween"}, {2027, 11, 15, "winter"},    {2026, 11, 15, "halloween"},
      {2026, 11, 16, "winter"},    {2022, 11, 20, "halloween"}, {2022, 11, 21, "winter"},
      {2025, 12, 1, "winter"},     {2025, 12, 31, "winter"},
  };
  for (const auto& c : cases) {
    ZoneTime t;
    t.year = c.year;
    t.month = c.month;
    t.day = c.day;
    EXPECT_EQ(CurrentSeason(t), c.season) << c.year << "-" << c.month << "-" << c.day;
  }
  // 1 November on every weekday.
  const std::vector<std::pair<int, int>> third_mondays = {
      {2022, 21}, {2023, 20}, {2024, 18}, {2025, 17}, {2026, 16}, {2027, 15}, {2029, 19}};
  // Together the years reach each possible day, 15 to 21, once.
  for (auto [year, day] : third_mondays) EXPECT_EQ(ThirdMondayOfNovember(year), day) << year;
}

TEST(SeasonTest, ZoneHandling) {
  const std::string kiritimati = "/usr/share/zoneinfo/Pacific/Kiritimati";  // UTC+14
  if (!fs::exists(kiritimati)) GTEST_SKIP() << "no time-zone data";
  // At this moment it is 10:00 on 1 September in Kiritimati and 13:00 on 31 August in Los Angeles,
  // so the season tells which zone was used.
  const int64_t end_of_august = 1756670400;        // 2025-08-31 20:00 UTC
  // Here it is 02:00 on Monday the 17th in Kiritimati and 04:00 on Sunday the 16th in Los Angeles.
  const int64_t before_third_monday = 1763294400;  // 2025-11-16 12:00 UTC
  struct Case {
    int64_t at;
    const char* tz;
    std::string zone_file;
    const char* season;
  };
  const std::vector<Case> cases = {
      {end_of_august, "Pacific/Kiritimati", "/nonexistent", "halloween"},
      {end_of_august, "America/Los_Angeles", kiritimati, "default"},
      {end_of_august, "No/SuchZone", kiritimati, "halloween"},  // the zone file is used
      {end_of_august, "", kiritimati, "halloween"},
      {end_of_august, nullptr, kiritimati, "halloween"},
      {before_third_monday, "Pacific/Kiritimati", "", "winter"},
      {before_third_monday, "America/Los_Angeles", "", "halloween"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz ? c.tz : "(unset)");
    EXPECT_EQ(CurrentSeason(ZoneTimeAt(c.at, c.tz, c.zone_file)), c.season);
  }
  // Neither loads: the process's own zone.
  ZoneTime t = ZoneTimeAt(end_of_august, "No/SuchZone", "/nonexistent");
  // localtime_r reads the process's zone without GLib, which makes it an independent check.
  std::time_t at = end_of_august;
  std::tm local{};
  localtime_r(&at, &local);
  EXPECT_EQ(t.day, local.tm_mday);
  EXPECT_EQ(t.hour, local.tm_hour);
}

TEST(SeasonTest, EmbeddedIconsAreRealImages) {
  for (const auto& season : kSeasons) {
    std::string png = ReadEmbeddedAsset(season, "png");
    std::string ico = ReadEmbeddedAsset(season, "ico");
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << season;
    // The explicit length is needed: built from the bare literal, the string would end at its
    // first zero byte.
    EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4)) << season;
    // Byte 4 is the low byte of the ICO's image count; the cast keeps counts above 127 from
    // reading as negative where char is signed.
    EXPECT_GE(static_cast<unsigned char>(ico[4]), 5) << season << ": too few sizes in the ICO";
  }
  EXPECT_EQ(CurrentSeasonIconPng(), ReadEmbeddedAsset(CurrentSeason(CurrentZoneTime()), "png"));
}

class SeasonFilesTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ::umask(022);
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    path_.emplace(bin_.string());
  }
  void TearDown() override {
    path_.reset();
    TempHomeTest::TearDown();
  }
  // A stand-in icon-cache refresh command that records its arguments.
  void InstallRefreshStandIn() {
    // The script ends each argument with a bar, so a whole command line can be compared as one
    // string and an extra or missing argument shows.
    fs::path script = bin_ / kIconCacheCommand;
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done >"
                          << (root_ / "refresh-args").string() << "\n";
    fs::permissions(script, fs::perms(0755));
  }
  static void MakeOld(const fs::path& p) {
    // Both times, access and modification, get the same fixed value; a rewrite then shows even if
    // it happens within the clock's resolution of the first write.
    struct utimbuf old {
      946684800, 946684800
    };
    ASSERT_EQ(::utime(p.c_str(), &old), 0);
  }

  fs::path bin_;
  std::optional<testing::ScopedPath> path_;
};

TEST_F(SeasonFilesTest, InstallsTheSixIconsAndASecondCheckWritesNothing) {
  fs::path folder = DataDir() / "icons";
  ASSERT_TRUE(InstallSeasonIcons(folder.string()).has_value());
  EXPECT_EQ(testing::FileMode(folder), 0755);
  // Filled season by season, PNG before ICO: index 2 is the halloween PNG and index 3 the
  // halloween ICO.
  std::vector<fs::path> files;
  for (const auto& season : kSeasons) {
    for (const char* ext : {"png", "ico"}) {
      fs::path f = folder / (season + "." + ext);
      EXPECT_EQ(testing::ReadFileText(f), ReadEmbeddedAsset(season, ext)) << f;
      EXPECT_EQ(testing::FileMode(f), 0644) << f;
      EXPECT_EQ(f.string(), SeasonIconPath(season, ext));
      MakeOld(f);
      files.push_back(f);
    }
  }
  const auto old_time = fs::last_write_time(files[0]);

  ASSERT_TRUE(InstallSeasonIcons(folder.string()).has_value());
  for (const auto& f : files) EXPECT_EQ(fs::last_write_time(f), old_time) << f << " was rewritten";

  // A damaged icon is put right, and only that one.
  std::ofstream(files[3], std::ios::binary | std::ios::trunc) << "garbage";
  // The damage itself changed the time, so the file is aged again to let the repair show.
  MakeOld(files[3]);
  ASSERT_TRUE(InstallSeasonIcons(folder.string()).has_value());
  EXPECT_EQ(testing::ReadFileText(files[3]), ReadEmbeddedAsset("halloween", "ico"));
  EXPECT_NE(fs::last_write_time(files[3]), old_time);
  EXPECT_EQ(fs::last_write_time(files[2]), old_time);
}

TEST_F(SeasonFilesTest, ThemeIconAndTheRefreshCommand) {
  InstallRefreshStandIn();
  ASSERT_TRUE(InstallThemeIcon("winter").has_value());
  fs::path theme = root_ / "data" / "icons" / "hicolor";
  fs::path icon = theme / "512x512" / "apps" / kThemeIconFileName;
  EXPECT_EQ(testing::ReadFileText(icon), ReadEmbeddedAsset("winter", "png"));
  EXPECT_EQ(testing::FileMode(icon), 0644);
  EXPECT_EQ(testing::FileMode(theme / "512x512"), 0755);
  EXPECT_EQ(testing::ReadFileText(root_ / "refresh-args"),
            "--ignore-theme-index|--force|" + theme.string() + "|");

  // Without the refresh command the icon is still written, and nothing is
  // logged.
  fs::remove(bin_ / kIconCacheCommand);
  // Another season than before, so finding its bytes proves that this call wrote the file.
  ASSERT_TRUE(InstallThemeIcon("default").has_value());
  EXPECT_EQ(testing::ReadFileText(icon), ReadEmbeddedAsset("default", "png"));
  EXPECT_FALSE(fs::exists(LauncherLogPath()));
}

TEST_F(SeasonFilesTest, DataHome) {
  struct Case {
    const char* xdg;  // null: unset
    std::string want;
  };
  const std::vector<Case> cases = {
      {"/elsewhere/data", "/elsewhere/data"},
      {"", (home_ / ".local/share").string()},
      {nullptr, (home_ / ".local/share").string()},
  };
  for (const auto& c : cases) {
    if (c.xdg) {
      setenv("XDG_DATA_HOME", c.xdg, 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    auto got = DataHome();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

// Its title is not the launcher's, so SetWindowIconFromFile succeeds without asking for an icon.
class OtherWindowShell : public testing::RecordingShell {
 public:
  std::string WindowTitle() override { return "Some other window"; }
};

TEST_F(SeasonFilesTest, FailedStepIsLoggedAndRetried) {
  testing::RecordingShell shell;
  fs::create_directories(DataDir());
  // MakeDirs cannot make the folder over a plain file, so the first step fails and the window step
  // is not reached.
  std::ofstream(DataDir() / "icons") << "a file where the folder belongs";
  std::string last;
  ApplySeason(shell, "winter", last);
  EXPECT_EQ(last, "");
  EXPECT_TRUE(shell.calls().empty());
  EXPECT_NE(testing::ReadFileText(LauncherLogPath()).find("season icons"), std::string::npos);

  fs::remove(DataDir() / "icons");
  ApplySeason(shell, "winter", last);
  EXPECT_EQ(last, "winter");
  EXPECT_EQ(shell.calls(), std::vector<std::string>{"icon:" + SeasonIconPath("winter", "png")});
  ApplySeason(shell, "winter", last);  // applied already: nothing again
  EXPECT_EQ(shell.calls().size(), 1u);

  OtherWindowShell other;
  std::string other_last;
  ApplySeason(other, "halloween", other_last);
  EXPECT_TRUE(other.calls().empty()) << "another window's icon was changed";
  // The skipped window step counts as success, so the season is still marked as applied.
  EXPECT_EQ(other_last, "halloween");
}

TEST_F(SeasonFilesTest, WatcherChecksAtOnceAndStops) {
  auto shell = std::make_shared<testing::RecordingShell>();
  auto stop = StartSeasonWatcher(shell);
  std::string season = CurrentSeason(CurrentZoneTime());
  EXPECT_TRUE(shell->WaitForCall("icon:" + SeasonIconPath(season, "png")));
  // Waits for the round under way to end. The window request comes before the theme icon is
  // written, so without this the last check could look too early.
  stop();
  for (const auto& s : kSeasons) EXPECT_TRUE(fs::exists(SeasonIconPath(s, "ico")));
  EXPECT_EQ(testing::ReadFileText(root_ / "data/icons/hicolor/512x512/apps" / kThemeIconFileName),
            ReadEmbeddedAsset(season, "png"));
}

TEST_F(SeasonFilesTest, WatcherWithoutAThreadIsLoggedAndStopsAtOnce) {
  auto shell = std::make_shared<testing::RecordingShell>();
  // No thread can be started inside the call, which takes StartSeasonWatcher down its failure path
  // and gives back a stop function that does nothing.
  auto stop = testing::WithoutThreads([&] { return StartSeasonWatcher(shell); });
  stop();  // returns: nothing runs that it would wait for
  EXPECT_NE(testing::ReadFileText(LauncherLogPath()).find("season watcher: could not start"),
            std::string::npos);
}

}  // namespace
}  // namespace morvi
