/*
 * Checks the settings from the bound methods down to memory, the settings file and the keyring.
 * Each test gets a temporary home, a fake keyring and a default record in the process-wide store.
 * Changes go in through SaveSettings or the store itself, and the tests then compare the places
 * where they should show: the record, the JSON file, the keyring entry and the launcher log. The
 * session token belongs in memory and the keyring, and no save may leave it in the file. The
 * timing tests block the keyring, act while it is busy, and then release it.
 */
#include "app/core/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "app/app.h"
#include "app/core/launcher_log.h"
#include "app/core/random_id.h"
#include "app/season_icon.h"
#include "app/settings_methods.h"
#include "backend/fake_keyring.h"
#include "launch/instance_client.h"
#include "launch/instance_listener.h"
#include "launch/listeners.h"
#include "net/loopback.h"
#include "testing/bounded_wait.h"
#include "testing/files.h"
#include "testing/recording_shell.h"
#include "testing/temp_home.h"

namespace morvi {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Long and distinctive, so that a search for it in the file or the log cannot match by chance.
const std::string kToken = "session-token-0123456789abcdef0123456789";

class SettingsTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ::umask(022);
    // Placed under root_, so the base class has to be set up first; TearDown drops it before the
    // base class for the same reason.
    keyring_ = std::make_unique<testing::FakeKeyring>(root_ / "bin");
    // The store is one object for the whole process, so a record left by an earlier test would
    // otherwise still be there.
    Settings().Replace(StoredSettings{});
  }
  void TearDown() override {
    keyring_.reset();
    TempHomeTest::TearDown();
  }
  fs::path File() const { return DataDir() / "config.json"; }
  // Parsing throws on broken JSON, so a damaged file fails the test that reads it.
  json FileJson() const { return json::parse(testing::ReadFileText(File())); }
  void WriteFile(const std::string& text) const {
    fs::create_directories(DataDir());
    std::ofstream(File(), std::ios::binary) << text;
  }
  std::string Log() const { return testing::ReadFileText(LauncherLogPath()); }

  std::unique_ptr<testing::FakeKeyring> keyring_;
  CallContext call_;
};

TEST_F(SettingsTest, FreshStartWritesTheDefaultsTheIdAndTheIcons) {
  auto shell = std::make_shared<testing::RecordingShell>();
  App app;
  app.Startup(shell);
  app.DomReady();
  const std::string season = CurrentSeason(CurrentZoneTime());
  EXPECT_TRUE(shell->WaitForCall("icon:" + SeasonIconPath(season, "png")));
  app.Shutdown();
  StopInstanceListener();
  SetCurrentShell(nullptr);
  for (const char* s : {"default", "halloween", "winter"})
    for (const char* ext : {"png", "ico"})
      EXPECT_EQ(testing::ReadFileText(SeasonIconPath(s, ext)), ReadEmbeddedAsset(s, ext))
          << s << "." << ext;

  std::string id = Settings().Get().install_uuid;
  // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(EnsureInstallID(Settings()), id) << "a second call made another id";

  // The answer differs from the file on purpose. It says only that an installation id exists, not
  // which, and it fills in the heap sizes and the map address, which the key list below shows are
  // left out of the file while they are unset.
  EXPECT_EQ(LoadConfig(call_), nlohmann::ordered_json::parse(R"({
    "username": "", "remember_me": true, "install_uuid_configured": true,
    "heap_min_mb": 1024, "heap_max_mb": 2048, "theme_color": "#9B5CF6",
    "theme_accent_color": "#D4A34A", "font": "Inter", "font_size": 13, "animations": true,
    "music_volume": 35, "sfx_volume": 80, "performance_hotkey": "F3",
    "keyboard_shortcuts": true, "viewport_fps": "Fps 30", "map_url": "https://map.morvi.gg/"})"));

  EXPECT_EQ(testing::FileMode(DataDir()), 0755);
  EXPECT_EQ(testing::FileMode(File()), 0600);
  std::string text = testing::ReadFileText(File());
  EXPECT_TRUE(text.starts_with("{\n  \"username\": \"\",\n  \"remember_me\": true,\n")) << text;
  EXPECT_TRUE(text.ends_with("}")) << "trailing bytes after the object";
  std::vector<std::string> keys;
  // The ordered type keeps the keys as the file has them; plain json would sort them and hide a
  // change of order.
  const auto parsed = nlohmann::ordered_json::parse(text);
  for (const auto& [k, _] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "username", "remember_me", "install_uuid", "theme_color",
                      "theme_accent_color", "font", "font_size", "animations", "animations_set",
                      "music_volume", "sfx_volume", "performance_hotkey", "keyboard_shortcuts",
                      "keyboard_shortcuts_set", "viewport_fps"}));
  EXPECT_EQ(FileJson()["install_uuid"], id);
  // An unfinished or forgotten temporary file, or a copy set aside as invalid, would have a name
  // that begins like this.
  for (const auto& e : fs::directory_iterator(DataDir()))
    EXPECT_FALSE(e.path().filename().string().starts_with("config.json."))
        << "left behind: " << e.path();
}

// The stand-in keyring's log, one entry per run: the command's first word.
std::vector<std::string> KeyringRuns(const testing::FakeKeyring& keyring) {
  // Cuts each logged line at its first bar. A line without a bar is kept whole, because find then
  // gives npos and substr takes everything.
  std::vector<std::string> runs;
  std::istringstream lines(keyring.Calls());
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) runs.push_back(line.substr(0, line.find('|')));
  return runs;
}

TEST_F(SettingsTest, StartLetsCallsInBeforeTheKeyringAnswers) {
  using Runs = std::vector<std::string>;
  keyring_->SetEntry(kToken);
  keyring_->SetMode("wait");  // the lookup blocks until released
  auto shell = std::make_shared<testing::RecordingShell>();
  App app;
  // Fulfilled by the callback given to Startup, which is how the test learns that calls are let in
  // while Startup itself is still running.
  std::promise<void> opened;
  // Startup does not return until the keyring has answered, so it needs a thread of its own; this
  // one goes on to make calls and to release the keyring.
  std::thread start([&] { app.Startup(shell, [&] { opened.set_value(); }); });
  ASSERT_EQ(opened.get_future().wait_for(std::chrono::seconds(3)), std::future_status::ready)
      << "calls waited for the keyring";
  EXPECT_TRUE(testing::WaitUntil([&] { return !keyring_->Calls().empty(); }))
      << "the keyring was never asked";

  // The keyring is still busy: settings calls and a save that leaves the
  // session alone go through and run no keyring step of their own.
  EXPECT_EQ(LoadConfig(call_)["install_uuid_configured"], true);
  // The font has nothing to do with the session, so this save must neither wait for the running
  // lookup nor start a keyring command.
  EXPECT_TRUE(SaveSettings(call_, json{{"font", "Mono"}}).has_value());
  EXPECT_EQ(FileJson()["font"], "Mono");
  // Only the token's readers wait.
  auto token = std::async(std::launch::async, [] { return Settings().Token(); });
  // A timeout is the wanted result: the reader is held until the lookup ends, and so cannot
  // mistake a token not yet loaded for being signed out.
  EXPECT_EQ(token.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  keyring_->Release();
  EXPECT_EQ(token.get(), kToken);
  start.join();
  // A first start looks the token up once; the installation id's save does
  // not clear the keyring.
  EXPECT_EQ(KeyringRuns(*keyring_), Runs{"lookup"});

  // An exit that leaves the session as it was touches no keyring.
  app.Shutdown();
  // Still the one lookup from the start: an unchanged session gives Shutdown nothing to store or
  // clear.
  EXPECT_EQ(KeyringRuns(*keyring_), Runs{"lookup"});
  SetCurrentShell(nullptr);
  EXPECT_EQ(Log().find("keyring"), std::string::npos) << Log();
}

TEST_F(SettingsTest, ASlowExitLetsANewStartOpenItsOwnWindow) {
  auto shell = std::make_shared<testing::RecordingShell>();
  App app;
  ASSERT_EQ(HandOffToRunningInstance({}), HandOff::kNone);  // this process is the running instance
  app.Startup(shell);
  ASSERT_EQ(HandOffToRunningInstance({}), HandOff::kDelivered)
      << "the listener did not answer while running";
  // Changes the token in memory alone, so that Shutdown has something to store and gets held up in
  // the keyring.
  Settings().Update([](StoredSettings& s) { s.token = kToken; });  // signed in meanwhile
  keyring_->ClearCalls();
  fs::remove(keyring_->dir() / "release");
  keyring_->SetMode("wait");
  // Blocks in the keyring until the release below, hence the separate thread.
  std::thread exiting([&] { app.Shutdown(); });
  EXPECT_TRUE(testing::WaitUntil([&] { return !keyring_->Calls().empty(); }))
      << "the keyring was never asked";
  // The exit is held up by the keyring; its listener is closed already, so a
  // relaunch now is not handed to it.
  const int port = std::stoi(testing::ReadFileText(InstancePortFilePath()));
  // The port file can still be read at this point, so what must be gone is the listener behind the
  // port. A relaunch that reached it would hand over to a process about to end, and no window
  // would open.
  EXPECT_FALSE(ConnectLoopback(port, std::chrono::milliseconds(500)));
  keyring_->Release();
  exiting.join();
  EXPECT_EQ(KeyringRuns(*keyring_), std::vector<std::string>{"store"});
  EXPECT_EQ(keyring_->Entry(), kToken);
  SetCurrentShell(nullptr);
}

TEST_F(SettingsTest, FailingRandomSourceLeavesTheIdEmpty) {
  // The lambda limits the failing source to this one call; the normal source is back before the
  // checks run.
  std::string id = [] {
    Scoped<RandomSource> failing(
        RandomSource{.fill = [](unsigned char*, size_t) { return false; }});
    return EnsureInstallID(Settings());
  }();
  // No id at all is the expected result when there are no random bytes, and the failure shows in
  // the log.
  EXPECT_EQ(id, "");
  EXPECT_EQ(Settings().Get().install_uuid, "");
  EXPECT_NE(Log().find("installation id"), std::string::npos);
}

TEST_F(SettingsTest, SaveSettingsConvertsAndClamps) {
  using Check = std::function<void(const StoredSettings&)>;
  struct Case {
    const char* changes;
    Check check;
  };
  // Each row is one change made to a default record. Numbers out of range move to the nearest
  // limit and fractions are cut, so 12.9 becomes 12. A minimum heap above the maximum comes down
  // to it: 3000 alone becomes 2048, because an unset maximum, stored as 0, counts as 2048, and it
  // stays stored as 0.
  const std::vector<Case> cases = {
      {R"({"heap_min_mb": 100})", [](auto& s) { EXPECT_EQ(s.heap_min_mb, 256); }},
      {R"({"heap_max_mb": 99999})", [](auto& s) { EXPECT_EQ(s.heap_max_mb, 16384); }},
      {R"({"heap_min_mb": 4096, "heap_max_mb": 2048})",
       [](auto& s) { EXPECT_EQ(std::pair(s.heap_min_mb, s.heap_max_mb), std::pair(2048, 2048)); }},
      {R"({"heap_min_mb": 3000})",
       [](auto& s) { EXPECT_EQ(std::pair(s.heap_min_mb, s.heap_max_mb), std::pair(2048, 0)); }},
      {R"({"heap_max_mb": -1e300})",
       [](auto& s) { EXPECT_EQ(std::pair(s.heap_min_mb, s.heap_max_mb), std::pair(256, 256)); }},
      {R"({"font_size": 12.9, "font_shadow": 100.9})",
       [](auto& s) { EXPECT_EQ(std::pair(s.font_size, s.font_shadow), std::pair(12, 100)); }},
      {R"({"font_size": 3, "font_shadow": -0.5})",
       [](auto& s) { EXPECT_EQ(std::pair(s.font_size, s.font_shadow), std::pair(10, 0)); }},
      {R"({"music_volume": -5, "sfx_volume": 250})",
       [](auto& s) { EXPECT_EQ(std::pair(s.music_volume, s.sfx_volume), std::pair(0, 100)); }},
      {R"({"heap_min_mb": "4096", "remember_me": "true", "font": 7})",
       [](auto& s) {
         // Values of the wrong type are ignored, not converted: the text "4096" leaves the heap at
         // 0, which means unset, and the number 7 leaves the font alone.
         EXPECT_EQ(s.heap_min_mb, 0);
         EXPECT_TRUE(s.remember_me);
         EXPECT_EQ(s.font, "Inter");
       }},
      {R"({"close_action": "minimise", "remember_me": false})",
       [](auto& s) {
         EXPECT_EQ(s.close_action, "minimise");
         EXPECT_FALSE(s.remember_me);
       }},
      {R"({"animations": false, "keyboard_shortcuts": false})",
       [](auto& s) {
         EXPECT_FALSE(s.animations);
         EXPECT_FALSE(s.keyboard_shortcuts);
         // The flags record that a choice was made, which is what tells a chosen false from a
         // missing value.
         EXPECT_TRUE(s.animations_set && s.keyboard_shortcuts_set);
       }},
      {R"({"username": "mallory", "install_uuid": "x", "spotify_access_token": "y"})",
       [](auto& s) {
         // The interface cannot set the account name, the installation id or an access token by
         // this route; such keys are passed over without an error.
         EXPECT_EQ(s.username, "");
         EXPECT_EQ(s.install_uuid, "");
         EXPECT_EQ(s.spotify_access_token, "");
       }},
      {R"(["not", "a", "map"])", [](auto& s) { EXPECT_EQ(s.font_size, 13); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes);
    // Starts each row from the defaults, so that a value from the row before cannot make it pass.
    Settings().Replace(StoredSettings{});
    auto answer = SaveSettings(call_, json::parse(c.changes));
    ASSERT_TRUE(answer.has_value()) << answer.error().Text();
    StoredSettings stored = Settings().Get();
    c.check(stored);
    EXPECT_EQ(*answer, ToLauncherSettings(stored)) << "the answer is not the stored record";
    // The same check on the record read back from disk shows that the file carries the corrected
    // values too.
    c.check(LoadSettingsFile());
  }
}

TEST_F(SettingsTest, ChoicesOfFalseAndZeroSurviveARestart) {
  auto answer = SaveSettings(call_, json::parse(R"({"animations": false,
      "keyboard_shortcuts": false, "music_volume": 0, "sfx_volume": 0})"));
  ASSERT_TRUE(answer.has_value());
  for (const char* key : {"animations", "keyboard_shortcuts"}) EXPECT_EQ((*answer)[key], false);
  // Zero is a real volume here and must not be taken for a missing value, which would come back as
  // 35 or 80.
  for (const char* key : {"music_volume", "sfx_volume"}) EXPECT_EQ((*answer)[key], 0);
  StoredSettings s = LoadSettingsFile();
  EXPECT_FALSE(s.animations);
  EXPECT_FALSE(s.keyboard_shortcuts);
  EXPECT_EQ(s.music_volume, 0);
  EXPECT_EQ(s.sfx_volume, 0);

  // Files of earlier versions left a false out and kept only its "set" flag.
  WriteFile(R"({"animations_set": true, "keyboard_shortcuts_set": true})");
  s = LoadSettingsFile();
  EXPECT_FALSE(s.animations);
  EXPECT_FALSE(s.keyboard_shortcuts);
  // With neither a value nor its flag, nothing was chosen, so the default of true holds.
  WriteFile(R"({"username": "bob"})");
  s = LoadSettingsFile();
  EXPECT_TRUE(s.animations);
  EXPECT_TRUE(s.keyboard_shortcuts);
}

TEST_F(SettingsTest, ReadingIsLenientPerKey) {
  using Check = std::function<void(const StoredSettings&)>;
  struct Case {
    const char* file;
    Check check;
  };
  auto defaults = [](const StoredSettings& s) {
    EXPECT_EQ(s.username, "");
    EXPECT_EQ(s.theme_color, "#9B5CF6");
    EXPECT_TRUE(s.remember_me);
  };
  // Text that is not a complete JSON object gives the defaults as a whole, while inside a valid
  // object each bad key falls back alone. Heap sizes have two outcomes: 100 and 99999 move to the
  // limits 256 and 16384, but -5 and 1e10 are dropped to 0, unset. The row with the script address
  // uses a raw string with its own delimiter, because its text contains the characters that would
  // end a plain one.
  const std::vector<Case> cases = {
      {"not json", defaults},
      {"[1, 2]", defaults},
      {R"({"username": "bob", "font)", defaults},  // cut short
      {R"({"username": 5, "font": "Mono", "font_size": "big", "remember_me": 1, "other": 1})",
       [](auto& s) {
         EXPECT_EQ(s.username, "");
         // A good key next to bad ones is still read.
         EXPECT_EQ(s.font, "Mono");
         EXPECT_EQ(s.font_size, 13);
         EXPECT_TRUE(s.remember_me);
       }},
      {R"({"heap_min_mb": 100, "heap_max_mb": 99999})",
       [](auto& s) { EXPECT_EQ(std::pair(s.heap_min_mb, s.heap_max_mb), std::pair(256, 16384)); }},
      {R"({"heap_min_mb": 4096, "heap_max_mb": 2048})",
       [](auto& s) { EXPECT_EQ(std::pair(s.heap_min_mb, s.heap_max_mb), std::pair(2048, 2048)); }},
      {R"({"heap_min_mb": 3000})",
       [](auto& s) { EXPECT_EQ(std::pair(s.HeapMin(), s.HeapMax()), std::pair(2048, 2048)); }},
      {R"({"heap_min_mb": -5, "heap_max_mb": 1e10})",
       [](auto& s) { EXPECT_EQ(std::pair(s.heap_min_mb, s.heap_max_mb), std::pair(0, 0)); }},
      {R"({"heap_max_mb": 9999999999, "spotify_expires_at": 1700000000000})",
       [](auto& s) {
         // 9999999999 is beyond the 32-bit limit of 2147483647 and is read as unset, not cut down
         // to some other number. The expiry time in the same file is larger still and must come
         // through whole, so it needs 64 bits.
         EXPECT_EQ(s.heap_max_mb, 0);
         EXPECT_EQ(s.spotify_expires_at, 1700000000000);
       }},
      // The world map's address: an http(s) page, else ours.
      {R"({"map_url": "http://127.0.0.1:8123/map/"})",
       [](auto& s) { EXPECT_EQ(s.MapAddress(), "http://127.0.0.1:8123/map/"); }},
      {R"j({"map_url": "javascript:alert(1)"})j",
       [](auto& s) { EXPECT_EQ(s.MapAddress(), kDefaultMapAddress); }},
      {R"({"map_url": "morvi://app/index.html"})",
       [](auto& s) { EXPECT_EQ(s.MapAddress(), kDefaultMapAddress); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(c.file);
    c.check(LoadSettingsFile());
  }
}

// The files moved aside as invalid, with their contents.
std::vector<std::pair<std::string, std::string>> InvalidCopies(const fs::path& dir) {
  // Directory order is not specified, so callers may rely on the number of copies, or on the
  // content when there is exactly one.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("config.json.invalid-"))
      out.emplace_back(name, testing::ReadFileText(e.path()));
  }
  return out;
}

TEST_F(SettingsTest, InvalidFileIsKeptAsideNotLost) {
  const std::vector<std::string> files = {
      R"({"username": "bob", "font": "Mono",})",  // a trailing comma
      R"({"username": "bob", "fo)",               // cut short
      "[1, 2]",
  };
  for (const auto& text : files) {
    SCOPED_TRACE(text);
    // Clears the copies made for the text before; otherwise the count of one below would not hold.
    fs::remove_all(DataDir());
    WriteFile(text);
    StoredSettings s = LoadSettingsFile();
    EXPECT_EQ(s.font, "Inter");  // the defaults
    auto copies = InvalidCopies(DataDir());
    ASSERT_EQ(copies.size(), 1u);
    // Eight digits, a hyphen and six digits, with nothing after them: the first copy gets the
    // plain name.
    EXPECT_TRUE(
        std::regex_match(copies[0].first, std::regex(R"(config\.json\.invalid-\d{8}-\d{6})")))
        << copies[0].first;
    EXPECT_EQ(copies[0].second, text);
    // The file was moved, not copied, so the next load does not find the same broken text again.
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_NE(Log().find("settings file"), std::string::npos);
    EXPECT_NE(Log().find("kept as"), std::string::npos);
    // A second invalid file in the same second does not overwrite the first.
    WriteFile(text + " ");
    (void)LoadSettingsFile();
    // Should the clock pass into the next second between the two loads, the names differ anyway
    // and the count is still two.
    EXPECT_EQ(InvalidCopies(DataDir()).size(), 2u);
  }
}

TEST_F(SettingsTest, FifoOrHugeFileGivesTheDefaultsWithoutWaitingOrReadingIt) {
  fs::create_directories(DataDir());
  // Opening a FIFO for reading normally blocks until some process opens it for writing, and
  // nothing here does.
  ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0);
  // Loaded on another thread, so that a load that blocks turns into a failed wait and not a hung
  // test run.
  auto loaded = std::async(std::launch::async, [] { return LoadSettingsFile(); });
  bool finished = loaded.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!finished) {  // let a blocked reader go, so that the failure is reported
    // Opening for both reading and writing does not wait on Linux and gives a blocked reader its
    // other end; closing it then lets the reader see the end of the file. Without this the
    // future's destructor would wait for the load for ever.
    int writer = ::open(File().c_str(), O_RDWR | O_NONBLOCK);
    ::close(writer);
  }
  ASSERT_TRUE(finished);
  EXPECT_EQ(loaded.get().font, "Inter");
  EXPECT_NE(Log().find("not a regular file"), std::string::npos) << Log();

  // A sparse file far beyond any settings file: refused by its size, so
  // memory stays small, and kept aside as invalid.
  fs::remove(File());
  { std::ofstream(File()) << R"({"font": "Mono"})"; }
  // Extends the file to 314572800 bytes of mostly zeros, which take up hardly any disk space.
  fs::resize_file(File(), 300u * 1024 * 1024);
  EXPECT_EQ(LoadSettingsFile().font, "Inter");
  EXPECT_FALSE(fs::exists(File()));
  ASSERT_EQ(InvalidCopies(DataDir()).size(), 1u);
  EXPECT_NE(Log().find("larger than"), std::string::npos) << Log();
}

TEST_F(SettingsTest, FailedSaveIsReportedAndLogged) {
  // A file cannot be renamed over a folder, and the content keeps the folder from being removed as
  // an empty one would be.
  fs::create_directories(File() / "occupied");  // a folder with content in the file's place
  auto answer = SaveSettings(call_, json{{"font", "Mono"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().Text().find("could not write the settings file"), std::string::npos)
      << answer.error().Text();
  // The error code has to survive the text wrapped around it, so that callers can test for the
  // kind of failure.
  EXPECT_TRUE(answer.error().Has(ErrorCode::kIo)) << answer.error().Text();
  std::string log = Log();
  EXPECT_NE(log.find("settings not saved: could not write the settings file"), std::string::npos)
      << log;
  EXPECT_EQ(Settings().Get().font, "Mono");  // the running launcher keeps the change
}

TEST_F(SettingsTest, SaveWritesThroughALinkToItsTarget) {
  const fs::path dotfiles = root_ / "dotfiles";
  fs::create_directories(dotfiles / "morvi");
  std::ofstream(dotfiles / "morvi" / "config.json") << R"({"font": "Old"})";
  fs::create_directories(DataDir());
  // A relative link to a relative link, as dotfiles managers make them.
  fs::create_symlink("morvi/config.json", dotfiles / "current.json");
  // A relative target is resolved from the folder that holds the link, not from the working
  // folder; the two steps up lead from the data folder to root_.
  fs::create_symlink("../../dotfiles/current.json", File());
  Settings().Replace(LoadSettingsFile());
  EXPECT_EQ(Settings().Get().font, "Old");
  auto answer = SaveSettings(call_, json{{"font", "Mono"}});
  ASSERT_TRUE(answer.has_value()) << answer.error().Text();
  // Renaming a new file onto the link's own path would replace the link with a plain file and cut
  // the settings off from the dotfiles folder.
  EXPECT_TRUE(fs::is_symlink(File()));
  EXPECT_TRUE(fs::is_symlink(dotfiles / "current.json"));
  EXPECT_EQ(json::parse(testing::ReadFileText(dotfiles / "morvi" / "config.json"))["font"], "Mono");
  EXPECT_EQ(testing::FileMode(dotfiles / "morvi" / "config.json"), 0600);
  // No temporary file is left beside either.
  size_t entries = 0;
  // Only config.json lives in this folder; the second link is one level up and is not counted.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dotfiles / "morvi")) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(SettingsTest, OldPlainTokenLeavesTheFileAtOnce) {
  struct Case {
    bool remember;
    const char* keyring_mode;
    bool in_memory;
    bool on_keyring;
  };
  // The columns after the keyring's mode say where the token should be once the file is loaded. A
  // remembered token moves to the keyring, a forgotten one goes from everywhere, and with a
  // keyring that fails it stays in memory only.
  const std::vector<Case> cases = {
      {true, "keyring", true, true},
      {false, "keyring", false, false},
      {true, "noisy", true, false},  // kept for this run only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.remember ? "remember, " : "forget, ") + c.keyring_mode);
    // The older entry has to be put in while the keyring works; only then does the case's own mode
    // take over.
    keyring_->SetMode("keyring");
    keyring_->SetEntry("an-older-entry-0123456789abcdef012345");
    keyring_->SetMode(c.keyring_mode);
    // The last check asks whether this case logged anything, so lines from the case before must be
    // gone.
    fs::remove(LauncherLogPath());
    WriteFile(json{{"username", "bob"}, {"remember_me", c.remember}, {"token", kToken}}.dump());

    StoredSettings s = LoadSettingsFile();
    EXPECT_EQ(s.token, c.in_memory ? kToken : "");
    std::string text = testing::ReadFileText(File());
    EXPECT_FALSE(FileJson().contains("token")) << text;
    EXPECT_EQ(text.find(kToken), std::string::npos);
    EXPECT_EQ(FileJson()["username"], c.remember ? "bob" : "");
    // Having an entry is not enough: after a failed store the older one may still be there, so the
    // content is compared as well.
    EXPECT_EQ(keyring_->HasEntry() && keyring_->Entry() == kToken, c.on_keyring);
    if (!c.remember) {
      EXPECT_FALSE(keyring_->HasEntry()) << "the keyring was not cleared";
    }
    EXPECT_EQ(Log().find(kToken), std::string::npos);
    // Only the failing keyring is worth a line; moving or forgetting a token is silent.
    EXPECT_EQ(Log().empty(), std::string(c.keyring_mode) != "noisy");
  }
}

TEST_F(SettingsTest, RememberMeDecidesUsernameAndKeyring) {
  StoredSettings s;
  s.username = "bob";
  s.token = kToken;
  Settings().Replace(s);
  ASSERT_TRUE(Settings().Save().has_value());
  EXPECT_EQ(keyring_->Entry(), kToken);
  EXPECT_EQ(FileJson()["username"], "bob");
  // The file holds no token, so this one can only have come from the keyring.
  StoredSettings restarted = LoadSettingsFile();
  EXPECT_EQ(restarted.token, kToken) << "a remembered sign-in did not survive the restart";

  // Update followed by Save stands for the user turning the choice off: the save clears the
  // keyring entry and writes an empty username, while the running session goes on.
  Settings().Update([](StoredSettings& r) { r.remember_me = false; });
  ASSERT_TRUE(Settings().Save().has_value());
  EXPECT_FALSE(keyring_->HasEntry());
  EXPECT_EQ(FileJson()["username"], "");
  EXPECT_EQ(Settings().Get().username, "bob") << "memory keeps the username";
  EXPECT_EQ(testing::ReadFileText(File()).find(kToken), std::string::npos);
}

TEST_F(SettingsTest, TokenStaysOffDiskWhenTheKeyringFails) {
  for (const char* mode : {"noisy", "absent"}) {
    SCOPED_TRACE(mode);
    fs::remove(LauncherLogPath());
    if (std::string(mode) == "absent") {
      // Points PATH at a folder that does not exist, so the keyring command cannot be found. This
      // mode comes last in the loop because PATH is not put back between rounds.
      setenv("PATH", (root_ / "nothing").c_str(), 1);
    } else {
      keyring_->SetMode(mode);
    }
    StoredSettings s;
    s.username = "bob";
    s.token = kToken;
    Settings().Replace(s);
    // A keyring failure costs the user the remembered sign-in, not the other settings, so it does
    // not count as a failed save.
    EXPECT_TRUE(Settings().Save().has_value()) << "the file must be written all the same";
    EXPECT_EQ(Settings().Token(), kToken);
    EXPECT_EQ(testing::ReadFileText(File()).find(kToken), std::string::npos);
    std::string log = Log();
    EXPECT_NE(log.find("keyring"), std::string::npos);
    // Exactly one line for each failed store: enough to explain it without filling the log.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(log.find(kToken), std::string::npos);
  }
}

TEST_F(SettingsTest, WiderFileModeIsNarrowed) {
  WriteFile("{}");
  fs::permissions(File(), fs::perms(0644));
  ASSERT_TRUE(Settings().Save().has_value());
  // A save must not take over the mode of the file it replaces: 0644 would leave the settings
  // readable by other users.
  EXPECT_EQ(testing::FileMode(File()), 0600);
}

TEST_F(SettingsTest, KilledWriteLeavesTheOldFile) {
  StoredSettings first;
  first.username = "first";
  ASSERT_TRUE(WriteSettingsFile(first).has_value());
  const std::string before = testing::ReadFileText(File());

  // The write is ended with SIGKILL, which no handler can catch, so it has to happen in a child
  // process.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The hook runs when the new content is written but has not yet taken the old file's place,
    // the moment at which a crash would do the most harm.
    Scoped<SettingsFileOptions> killed(
        SettingsFileOptions{.before_rename = [](const std::string&) { ::raise(SIGKILL); }});
    StoredSettings second;
    second.username = "second";
    (void)WriteSettingsFile(second);
    // Reached only if the hook did not fire, and then the parent sees a normal exit and fails.
    // _exit leaves out the exit handlers and static destructors the child has inherited from the
    // test process.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(testing::WaitForChild(pid, &status), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the write was not interrupted";
  // Compared byte for byte, so a partly replaced file would show as well as a wholly replaced one.
  EXPECT_EQ(testing::ReadFileText(File()), before);
  EXPECT_EQ(LoadSettingsFile().username, "first");
}

TEST_F(SettingsTest, ReadersAndSaversDoNotWaitForASlowKeyring) {
  keyring_->SetMode("wait");  // every keyring run blocks until released
  // UpdateAndSave changes the token, so it goes to the keyring and blocks there, as a sign-in
  // would.
  std::thread signing_in([] { Settings().UpdateAndSave([](auto& s) { s.token = kToken; }); });
  EXPECT_TRUE(testing::WaitUntil([&] { return !keyring_->Calls().empty(); }))
      << "the keyring was never asked";

  // The keyring is busy now. Reading, and saving a change that does not touch
  // the session, go through at once: were they to wait, the keyring would
  // reach its time limit and log a failure.
  EXPECT_EQ(Settings().Token(), kToken);
  EXPECT_EQ(LoadConfig(call_)["username"], "");
  EXPECT_TRUE(SaveSettings(call_, json{{"font", "Mono"}}).has_value());
  EXPECT_EQ(FileJson()["font"], "Mono");
  keyring_->Release();
  signing_in.join();

  // An empty log proves that nothing waited long enough for the keyring to reach its time limit.
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(keyring_->Entry(), kToken);
  // The slow save began before the font changed; when it finishes it must not put its older record
  // back into the file.
  EXPECT_EQ(FileJson()["font"], "Mono");
}

TEST_F(SettingsTest, ConcurrentSavesAndReads) {
  constexpr int kWriters = 4, kSaves = 25, kReaders = 3;
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kSaves; ++i) {
        // Each save has a font and a volume of its own: w * 25 + i runs from 0 to 99, inside the
        // volume's range, so no value is changed by clamping.
        json changes = {{"font", "F" + std::to_string(w) + "-" + std::to_string(i)},
                        {"music_volume", (w * kSaves + i) % 101},
                        {"animations", i % 2 == 0}};
        auto answer = SaveSettings(call_, changes);
        EXPECT_TRUE(answer.has_value() && answer->contains("font"));
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      while (!done) {
        auto config = LoadConfig(call_);
        // No writer touches this key, so a different value would mean that a reader saw a damaged
        // record.
        EXPECT_EQ(config["theme_color"], "#9B5CF6");
        (void)Settings().Identity();
      }
    });
  }
  // The writers are the first kWriters entries. They are joined before done is set, so the readers
  // keep reading for as long as anything is being written.
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  done = true;
  for (size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

  // The file holds the newest record, not an older copy that lost a race.
  EXPECT_EQ(ToLauncherSettings(LoadSettingsFile()), ToLauncherSettings(Settings().Get()));
}

}  // namespace
}  // namespace morvi
