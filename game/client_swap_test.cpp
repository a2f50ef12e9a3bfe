#include "game/client_swap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/paths.h"
#include "game/client_install_fixture.h"
#include "game/client_version.h"
#include "game/install_lock.h"

namespace morvi::game::install_test {
namespace {

using SwapTest = InstallTest;

bool Has(const Error& e, std::string_view part) { return e.Text().find(part) != std::string::npos; }

TEST_F(SwapTest, FirstInstallPlacesTheSetWithoutBackup) {
  MakeSet(dir_ / "staged", "1.4.2");
  fs::create_directories(data_);
  ASSERT_TRUE(InstallStagedSet((dir_ / "staged").string(), data_.string()));
  EXPECT_EQ(ValidVersion(data_), "1.4.2");
  EXPECT_FALSE(fs::exists(data_ / kClientBackupDirName));
  EXPECT_FALSE(fs::exists(data_ / kClientHoldDirName));
  EXPECT_TRUE(fs::is_empty(dir_ / "staged"));

  MakeSet(dir_ / "next", "1.4.3");
  ASSERT_TRUE(InstallStagedSet((dir_ / "next").string(), data_.string()));
  EXPECT_EQ(ValidVersion(data_), "1.4.3");
  EXPECT_EQ(ValidVersion(data_ / kClientBackupDirName), "1.4.2");
  EXPECT_FALSE(fs::exists(data_ / kClientBackupInProgressDirName));
}

TEST_F(SwapTest, NothingChangesWhenTheStagedSetIsBadOrTheGameRuns) {
  MakeSet(data_, "1.4.2");
  MakeSet(dir_ / "staged", "1.4.3");
  std::string before = ReadText(data_ / kClientJarName);
  { std::ofstream(dir_ / "staged" / kClientJarName, std::ios::app) << "x"; }
  auto bad = InstallStagedSet((dir_ / "staged").string(), data_.string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(ReadText(data_ / kClientJarName), before);
  EXPECT_FALSE(fs::exists(data_ / kClientBackupDirName));

  MakeSet(dir_ / "staged2", "1.4.3");
  SetGameClientRunning(true);
  auto running = InstallStagedSet((dir_ / "staged2").string(), data_.string());
  SetGameClientRunning(false);
  ASSERT_FALSE(running);
  EXPECT_TRUE(Has(running.error(), "running"));
  EXPECT_EQ(ValidVersion(data_), "1.4.2");
  EXPECT_FALSE(fs::exists(data_ / kClientBackupDirName));
}

TEST_F(SwapTest, FailedThirdPlaceRenameBringsBackTheOldSet) {
  MakeSet(data_, "1.4.2");
  MakeSet(dir_ / "staged", "1.4.3");
  std::string staged = (dir_ / "staged").string();
  int placing = 0;
  auto failed = [&] {
    Scoped<FileOpFaults> third_place_fails(
        FileOpFaults{[&](FileOp op, const std::string& path) -> std::optional<int> {
          if (op == FileOp::kRename && path.starts_with(staged) && ++placing == 3) return EIO;
          return std::nullopt;
        }});
    return InstallStagedSet(staged, data_.string());
  }();
  ASSERT_FALSE(failed);
  EXPECT_EQ(ValidVersion(data_), "1.4.2");
  EXPECT_TRUE(fs::is_directory(data_ / kClientHoldDirName));  // left for the next swap
  EXPECT_TRUE(fs::is_empty(data_ / kClientHoldDirName));

  MakeSet(dir_ / "again", "1.4.3");
  ASSERT_TRUE(InstallStagedSet((dir_ / "again").string(), data_.string()));
  EXPECT_EQ(ValidVersion(data_), "1.4.3");
  EXPECT_FALSE(fs::exists(data_ / kClientHoldDirName));
}

TEST_F(SwapTest, APlacedSetDamagedBeforeItsCheckIsRolledBack) {
  MakeSet(data_, "1.4.2");
  const std::string before = ReadText(data_ / kClientJarName);
  const std::string target = data_.string();
  struct Case {
    const char* name;
    const char* file;  // damaged once every staged file is in place
  };
  const Case cases[] = {{"archive", kClientJarName}, {"manifest", kClientManifestName}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "staged");
    MakeSet(dir_ / "staged", "1.4.3");
    const std::string staged = (dir_ / "staged").string();
    int placed = 0;
    auto failed = [&] {
      Scoped<FileOpFaults> damage(
          FileOpFaults{[&](FileOp op, const std::string& path) -> std::optional<int> {
            if (op == FileOp::kRename && path.starts_with(staged)) ++placed;
            // The folder sync that ends the place phase: every file is in.
            if (op == FileOp::kSync && path == target && placed == kClientSetFiles) {
              std::fstream f(data_ / c.file, std::ios::in | std::ios::out | std::ios::binary);
              f.seekp(40);
              f.put('\x7f');
              placed = 0;
            }
            return std::nullopt;
          }});
      return InstallStagedSet(staged, target);
    }();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(Has(failed.error(), "did not verify once in place")) << failed.error().Text();
    EXPECT_EQ(ValidVersion(data_), "1.4.2");
    EXPECT_EQ(ReadText(data_ / kClientJarName), before);
    EXPECT_EQ(ReadHighestClientVersion(target).value_or("?"), "");  // never recorded
  }
}

TEST_F(SwapTest, LeftoverHoldFolderIsRepairedBeforeTheNextSwap) {
  const char* const* names = ClientSetNames();
  fs::path hold = data_ / kClientHoldDirName;
  struct Case {
    const char* name;
    std::function<void()> leave;  // the state a crash left
    std::string before;           // valid version before the next swap ("" none)
    bool set_aside = false;       // nothing valid can be rebuilt from what is there
  };
  const Case cases[] = {
      {"valid target, empty hold",
       [&] {
         MakeSet(data_, "1.4.2");
         fs::create_directories(hold);
       },
       "1.4.2"},
      {"every previous file parked, two new ones placed",
       [&] {
         MakeSet(hold, "1.4.2");
         MakeSet(dir_ / "new", "1.4.3");
         for (int i = 0; i < 2; ++i) fs::rename(dir_ / "new" / names[i], data_ / names[i]);
       },
       ""},
      {"half parked",
       [&] {
         MakeSet(data_, "1.4.2");
         fs::create_directories(hold);
         for (int i = 0; i < 2; ++i) fs::rename(data_ / names[i], hold / names[i]);
       },
       ""},
      {"a FIFO parked in place of the manifest",
       [&] {
         MakeSet(hold, "1.4.2");
         fs::remove(hold / kClientManifestName);
         ASSERT_EQ(::mkfifo((hold / kClientManifestName).c_str(), 0600), 0);
       },
       "", true},
      {"a first install cut short while placing",
       [&] {
         fs::create_directories(hold);
         MakeSet(dir_ / "new", "1.4.3");
         for (int i = 0; i < 2; ++i) fs::rename(dir_ / "new" / names[i], data_ / names[i]);
       },
       "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::remove_all(dir_ / "new");
    fs::create_directories(data_);
    c.leave();
    EXPECT_EQ(ValidVersion(data_), c.before);
    fs::remove_all(dir_ / "staged");
    MakeSet(dir_ / "staged", "1.5.0");
    auto swapped = InstallStagedSet((dir_ / "staged").string(), data_.string());
    ASSERT_TRUE(swapped) << swapped.error().Text();
    EXPECT_EQ(ValidVersion(data_), "1.5.0");
    EXPECT_FALSE(fs::exists(hold));
    EXPECT_EQ(ValidVersion(data_ / kClientBackupDirName), c.set_aside ? "" : "1.4.2");
    bool set_aside = false;
    for (const auto& e : fs::directory_iterator(data_))
      set_aside |= e.path().filename().string().starts_with(kClientStaleHoldPrefix);
    EXPECT_EQ(set_aside, c.set_aside);
  }

  fs::remove_all(data_);
  MakeSet(data_, "1.4.2");
  { std::ofstream(hold.string()) << "not a folder"; }
  MakeSet(dir_ / "blocked", "1.5.0");
  EXPECT_FALSE(InstallStagedSet((dir_ / "blocked").string(), data_.string()));
  EXPECT_EQ(ValidVersion(data_), "1.4.2");
}

TEST_F(SwapTest, RecoveryFromTheBackup) {
  fs::create_directories(data_);
  auto none = RecoverInterruptedInstall(data_.string());
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_FALSE(*none);

  MakeSet(data_ / kClientBackupDirName, "1.4.2");
  { std::ofstream(data_ / kClientBackupDirName / kClientJarName, std::ios::app) << "x"; }
  auto altered = RecoverInterruptedInstall(data_.string());
  ASSERT_FALSE(altered);
  EXPECT_TRUE(Has(altered.error(), "client archive rejected"));
  EXPECT_EQ(ValidVersion(data_), "");

  fs::remove_all(data_ / kClientBackupDirName);
  MakeSet(data_ / kClientBackupDirName, "1.4.2");
  MakeSet(data_, "1.4.2");
  { std::ofstream(data_ / kClientJarName, std::ios::trunc) << "damaged"; }
  auto restored = RecoverInterruptedInstall(data_.string());
  ASSERT_TRUE(restored) << restored.error().Text();
  EXPECT_TRUE(*restored);
  EXPECT_EQ(ValidVersion(data_), "1.4.2");
  EXPECT_FALSE(fs::exists(data_ / kClientRecoveryDirName));
}

}  // namespace
}  // namespace morvi::game::install_test
