/*
 * Checks the ordering of dotted version numbers, and the install lock as seen by threads, by
 * nested callers on one thread and by other launchers. A second launcher is imitated inside the
 * test process by opening the lock file again, because flock belongs to the open file description
 * and not to the process. The fixture only names a data folder and does not create it, so taking
 * the lock has to.
 */
#include "game/install_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "game/client_install.h"

namespace morvi::game {
namespace {

namespace fs = std::filesystem;

TEST(VersionTest, ComparesComponentsAsIntegers) {
  struct Case {
    const char* a;
    const char* b;
    int order;
    bool comparable;
  };
  // The long runs of nines do not fit in 64 bits, so a comparison through machine integers would
  // fail that row. Versions made only of zeros count as not comparable, like malformed ones, and
  // then the order must be 0.
  const Case cases[] = {
      {"1.4.10", "1.4.2", 1, true},
      {"1.9.9", "2.0", -1, true},  // numbers decide, not how many there are
      {"1.9.9.9", "2.0.0", -1, true},
      {"1.0", "1.0.0", 0, true},  // a missing component counts as 0
      {"1.0.1", "1.0", 1, true},
      {"2", "1.99.99", 1, true},
      {"1.4", "1.04", 0, true},
      {"1.2.3", "1.2.3", 0, true},
      {"2.0", "10.0", -1, true},
      {"1.99999999999999999999999", "1.99999999999999999999998", 1, true},
      {"0.0.0", "1.0", 0, false},
      {"0", "1", 0, false},
      {"1..2", "1.2", 0, false},
      {"1.2-beta", "1.2", 0, false},
      {"v1.2", "1.2", 0, false},
      {"", "1.2", 0, false},
      {"1.2.", "1.2", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    VersionOrder got = CompareVersions(c.a, c.b);
    EXPECT_EQ(got.comparable, c.comparable);
    EXPECT_EQ(got.order, c.order);
    if (c.comparable) {
      EXPECT_EQ(CompareVersions(c.b, c.a).order, -c.order);
    }
  }
  // Components stay decimal strings with their leading zeros removed, which is why "1.4" equals
  // "1.04" above.
  EXPECT_EQ(ParseVersionNumber("007.0010").components, (std::vector<std::string>{"7", "10"}));
}

class InstallLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("morvi-lock-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(InstallLockTest, ConcurrentHoldersNeverOverlap) {
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto lock = ClientInstallLock::Acquire(dir_.string());
        ASSERT_TRUE(lock) << lock.error().Text();
        // The depth goes to 2 here. `again` is destroyed first and only lowers it to 1; the end of
        // `lock` then frees both locks.
        auto again = ClientInstallLock::Acquire(dir_.string());  // the holder may nest
        ASSERT_TRUE(again);
        int now = ++inside;
        int seen = most.load();
        // Raises `most` to `now` unless a larger value is already stored; a failed exchange
        // reloads `seen`, so the loop ends once `now` is no longer greater.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Yielding while inside gives the other threads a chance to show an overlap.
        std::this_thread::yield();
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
}

TEST_F(InstallLockTest, HoldsTheFileLockAgainstOtherProcesses) {
  {
    auto lock = ClientInstallLock::Acquire(dir_.string());  // creates the folder
    ASSERT_TRUE(lock) << lock.error().Text();
    int fd = ::open((dir_ / kInstallLockFileName).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);  // another open file: another launcher
    ::close(fd);
  }
  // The lock file stays behind after the release, so it can be opened without O_CREAT.
  int fd = ::open((dir_ / kInstallLockFileName).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);

  fs::remove(dir_ / kInstallLockFileName);
  ASSERT_EQ(::mkfifo((dir_ / kInstallLockFileName).c_str(), 0600), 0);
  // Opening the FIFO succeeds, so the refusal comes from the S_ISREG check that follows.
  auto refused = ClientInstallLock::Acquire(dir_.string());  // fails without blocking
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("not a regular file"), std::string::npos);
}

TEST_F(InstallLockTest, ABoundedWaitGivesUpWhileAnUpdateHoldsTheLock) {
  const auto wait = std::chrono::milliseconds(200);
  auto expect_in_progress = [&] {
    auto start = std::chrono::steady_clock::now();
    auto lock = ClientInstallLock::AcquireWithin(dir_.string(), wait);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(lock);
    EXPECT_TRUE(lock.error().Has(ErrorCode::kTimedOut));
    EXPECT_EQ(lock.error().Text(), "an update is in progress");
    // The lower bound catches giving up early; the loose upper one only catches a wait without
    // end.
    EXPECT_GE(took, wait);
    EXPECT_LT(took, std::chrono::seconds(5));
  };
  {
    // Another thread of this launcher.
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
      auto lock = ClientInstallLock::Acquire(dir_.string());
      held = true;
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // This wait runs out on the process lock, before the file lock is tried.
    expect_in_progress();
    done = true;
    holder.join();
  }
  {
    // Another launcher: its own open file of the lock.
    int fd = ::open((dir_ / kInstallLockFileName).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // The process lock is free this time, so the wait is spent polling flock every 20 ms until the
    // deadline.
    expect_in_progress();
    ::close(fd);
  }
  // Succeeds only if the timed-out attempt above also gave the process lock back.
  auto free = ClientInstallLock::AcquireWithin(dir_.string(), wait);
  ASSERT_TRUE(free) << free.error().Text();
  auto nested = ClientInstallLock::AcquireWithin(dir_.string(), wait);  // the holder nests
  EXPECT_TRUE(nested);
}

}  // namespace
}  // namespace morvi::game
